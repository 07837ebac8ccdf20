#pragma once

#include <QList>
#include <QString>

#include <functional>

// Keeps a long playlist under YouTube's limit for a connection without an
// account (about 300 videos an hour): the item pages read in the last hour
// are counted across jobs and runs, in a file of the user's state folder.
// Under `threshold` nothing waits, so playlists of ordinary size are not
// slowed at all; past it, pages are spaced so that no more than `per_hour`
// are read in any hour.
namespace engine {

struct PacingBudget
{
    int threshold = 200;
    int per_hour = 250;
};

class Pacing
{
public:
    // Milliseconds on the wall clock, which runs across program runs.
    using Clock = std::function<qint64()>;
    using Sleep = std::function<void(qint64 milliseconds)>;

    // `folder` holds the count; the clock and the sleep are the system's
    // unless a test hands in its own.
    explicit Pacing(QString folder, PacingBudget budget = {}, Clock clock = {}, Sleep sleep = {});

    const PacingBudget &budget() const { return m_budget; }
    int pages_in_last_hour() const;
    // How long to wait before the next page is read: 0 under the threshold.
    qint64 wait_before_next() const;
    // A page is read now.
    void count_page() const;
    // Waits until the next page may be read, telling `tick` the time left
    // at each second. Returns false as soon as `stopped` says so.
    bool pause(const std::function<void(qint64 left)> &tick, const std::function<bool()> &stopped) const;

private:
    QList<qint64> recent() const; // the hour's reads, oldest first
    QString path() const;

    QString m_folder;
    PacingBudget m_budget;
    Clock m_clock;
    Sleep m_sleep;
};

// The popup's line during a pause: « Pause pour rester sous la limite de
// YouTube : reprise dans 3 min 20 s ».
QString pause_text(qint64 milliseconds_left);

} // namespace engine
