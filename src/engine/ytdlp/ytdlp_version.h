#pragma once

#include <QDate>
#include <QDateTime>
#include <QHash>
#include <QMutex>
#include <QString>

#include <optional>
#include <utility>

// What the program knows of the yt-dlp it runs: its release, and what that
// release can be asked.
namespace engine {

// yt-dlp's version is its release date, "2023.03.04"; nightly and patch
// releases add a number after it.
std::optional<QDate> release_date(const QString &version);

// When the release was built, to compare releases across yt-dlp's stable
// and nightly channels: a nightly build's "2026.12.16.233141" is 23:31:41
// that day, a stable release's "2026.12.16" (or a patch release's
// "2026.12.16.1") the day's start. So a nightly build is newer than the
// stable release of its day and older than the next day's.
std::optional<QDateTime> release_moment(const QString &version);

// Whether this release knows `--js-runtimes` (2025.11.12 and later); an
// older one, or a version that cannot be read, would exit with status 2.
bool knows_js_runtimes(const QString &version);

// The first release that reads today's YouTube, from a table of dated facts:
// YouTube's JavaScript challenges (2025.11.12), then the refusal of the
// android_vr client (2026.08.19).
QDate oldest_for_youtube();
// Whether this release is that one or newer; false when the version cannot
// be read.
bool reads_youtube(const QString &version);

// Whether this release is too old for YouTube: older than 90 days, or older
// than the first that reads today's YouTube. False when the version cannot
// be read.
bool outdated(const QString &version, const QDate &today = QDate::currentDate());

// One executable as found on disk: a new release put in its place is
// another engine, even at the same path.
struct EngineIdentity
{
    QString path; // absolute; empty when the program is not found
    qint64 modified_ms = 0;
    qint64 size = 0;

    bool operator==(const EngineIdentity &other) const
    {
        return path == other.path && modified_ms == other.modified_ms && size == other.size;
    }
    bool operator!=(const EngineIdentity &other) const { return !(*this == other); }
};

// The executable that running `program` would start, as PATH finds it now.
EngineIdentity identify(const QString &program);

// A text remembered for each executable (what it printed), as long as the
// file is the same: one put in its place is asked again. Thread-safe.
class PerExecutable
{
public:
    std::optional<QString> find(const EngineIdentity &identity) const;
    void remember(const EngineIdentity &identity, const QString &text);
    void forget();

private:
    mutable QMutex m_mutex;
    QHash<QString, std::pair<EngineIdentity, QString>> m_by_path;
};

// The version read from `--version` of this executable, if it was read in
// this process ("" when it could not be read). Thread-safe.
std::optional<QString> known_version(const EngineIdentity &identity);
void remember_version(const EngineIdentity &identity, const QString &version);
// Forgets every version read (tests, whose stand-in engine changes answer).
void forget_known_versions();

} // namespace engine
