/*
 * Spaces out page reads by means of a file of read times shared between jobs and runs.
 * count_page() adds a time to the file, recent() reads back those of the last hour,
 * wait_before_next() turns them into a delay, and pause() sleeps until that delay is zero. pause()
 * counts nothing itself: a page enters the budget only through count_page().
 */
#include "engine/playlist/pacing.h"

#include "engine/playlist/saved_items.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QLockFile>
#include <QSaveFile>
#include <QThread>

#include <algorithm>

namespace engine {

namespace {

constexpr qint64 hour_ms = 3600 * 1000;
constexpr qint64 tick_ms = 1000;

} // namespace

Pacing::Pacing(QString folder, PacingBudget budget, Clock clock, Sleep sleep)
    : m_folder(std::move(folder)), m_budget(budget), m_clock(std::move(clock)), m_sleep(std::move(sleep))
{
    if (!m_clock)
        m_clock = [] { return QDateTime::currentMSecsSinceEpoch(); };
    if (!m_sleep)
        m_sleep = [](qint64 milliseconds) { QThread::msleep(static_cast<unsigned long>(milliseconds)); };
}

QString Pacing::path() const
{
    return QDir(m_folder).filePath(QStringLiteral("pages-lues.txt"));
}

// One time in milliseconds per line. A file that cannot be opened counts as no reads, so nothing
// waits; lines that are no number, such as the empty one after the last newline, are dropped.
QList<qint64> Pacing::recent() const
{
    QList<qint64> times;
    QFile file(path());
    if (!file.open(QIODevice::ReadOnly))
        return times;
    const qint64 now = m_clock();
    for (const QByteArray &line : file.readAll().split('\n')) {
        bool number = false;
        const qint64 at = line.trimmed().toLongLong(&number);
        // A read ahead of the clock was counted before the clock was set
        // back: it tells nothing of the last hour.
        if (number && at > now - hour_ms && at <= now)
            times << at;
    }
    // wait_before_next() relies on this order, which the file may lack after the clock was set
    // back.
    std::sort(times.begin(), times.end());
    return times;
}

int Pacing::pages_in_last_hour() const
{
    return int(recent().size());
}

qint64 Pacing::wait_before_next() const
{
    const QList<qint64> times = recent();
    const qsizetype count = times.size();
    if (times.isEmpty() || count < m_budget.threshold || m_budget.per_hour <= 0)
        return 0;
    const qint64 now = m_clock();
    // Evenly spaced, and never more than the budget within any hour.
    qint64 wait = times.last() + hour_ms / m_budget.per_hour - now;
    // With 250 an hour, reads are 14.4 s apart. At 252 reads counted, the one at index 2 must also
    // turn an hour old: 249 then remain, and the next page makes 250.
    if (count >= m_budget.per_hour)
        wait = std::max(wait, times.at(count - m_budget.per_hour) + hour_ms - now);
    // Within the hour every read counted has left it.
    return std::clamp<qint64>(wait, 0, hour_ms);
}

void Pacing::count_page() const
{
    // Held from the read to the commit, or two jobs counting at once would lose one of the reads.
    // Without the lock the page goes uncounted.
    const std::unique_ptr<QLockFile> lock = state_lock(m_folder, QStringLiteral("pages-lues.verrou"));
    if (!lock)
        return;
    // Only the hour's reads are kept: the file stays small.
    QList<qint64> times = recent();
    times << m_clock();
    QByteArray content;
    for (const qint64 at : times)
        content += QByteArray::number(at) + '\n';
    // The old file stays whole until commit() replaces it, so recent(), which takes no lock when
    // pausing, does not meet a half-written one.
    QSaveFile file(path());
    if (file.open(QIODevice::WriteOnly) && file.write(content) == content.size())
        file.commit();
}

bool Pacing::pause(const std::function<void(qint64 left)> &tick, const std::function<bool()> &stopped) const
{
    // The wait is worked out afresh after each step of a second at most, since other jobs may have
    // counted pages meanwhile.
    for (qint64 left = wait_before_next(); left > 0; left = wait_before_next()) {
        if (stopped())
            return false;
        tick(left);
        // Short steps: a stop is seen at once.
        for (qint64 slept = 0; slept < std::min(left, tick_ms); slept += 50) {
            if (stopped())
                return false;
            m_sleep(std::min<qint64>(50, left - slept));
        }
    }
    return !stopped();
}

QString pause_text(qint64 milliseconds_left)
{
    // Rounded up, so that the last millisecond still shows 1 s: 200000 gives 3 min 20 s, 60000
    // gives 1 min.
    const qint64 seconds = (milliseconds_left + 999) / 1000;
    QString left;
    if (seconds >= 60)
        left = seconds % 60 ? QStringLiteral("%1 min %2 s").arg(seconds / 60).arg(seconds % 60)
                            : QStringLiteral("%1 min").arg(seconds / 60);
    else
        left = QStringLiteral("%1 s").arg(seconds);
    return QStringLiteral("Pause pour rester sous la limite de YouTube : reprise dans %1").arg(left);
}

} // namespace engine
