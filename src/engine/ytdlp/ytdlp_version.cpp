/*
 * Turns yt-dlp version strings into dates and compares them with a table of dated YouTube changes,
 * to tell what a release can do and whether it is too old. Every yes or no answer goes through
 * release_date(), so an unreadable version yields false. Separately, a process-wide store keeps
 * the version text of each executable: identify() gives the key, and a text is handed back only
 * while path, modification time and size all still match.
 */
#include "engine/ytdlp/ytdlp_version.h"

#include <QDateTime>
#include <QFileInfo>
#include <QHash>
#include <QMutex>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTimeZone>

#include <algorithm>

namespace engine {

namespace {

// Beyond this, a failing YouTube job most likely needs a newer engine.
constexpr qint64 outdated_after_days = 90;

// What today's YouTube asks of yt-dlp, and the first release that gives it.
// The newest fact decides which releases still read YouTube.
struct DatedFact
{
    QDate since;
    const char *why;
};
const DatedFact js_challenges{QDate(2025, 11, 12),
                              "YouTube's JavaScript challenges: the EJS solver and --js-runtimes arrive"};
const DatedFact android_vr_refused{
    QDate(2026, 8, 19),
    "YouTube refuses every android_vr format with 403 since 2026-08-17: this release "
    "takes that client out of its defaults, logged-out jobs go through visionos and web"};
// Copies the two facts above, so it has to stay below them: objects in one file are initialised in
// the order they are written.
const DatedFact youtube_facts[] = {js_challenges, android_vr_refused};

const QDate first_with_js_runtimes = js_challenges.since;

PerExecutable &known_versions()
{
    static PerExecutable known;
    return known;
}

} // namespace

std::optional<QDate> release_date(const QString &version)
{
    static const QRegularExpression shape(QStringLiteral("^(\\d{4})\\.(\\d{2})\\.(\\d{2})(?:\\.\\d+)?$"));
    const QRegularExpressionMatch match = shape.match(version.trimmed());
    if (!match.hasMatch())
        return std::nullopt;
    // The pattern checks digits only: "2025.13.40" matches it and is turned down here as no real
    // date.
    const QDate date(match.captured(1).toInt(), match.captured(2).toInt(), match.captured(3).toInt());
    if (!date.isValid())
        return std::nullopt;
    return date;
}

std::optional<QDateTime> release_moment(const QString &version)
{
    const std::optional<QDate> date = release_date(version);
    if (!date)
        return std::nullopt;
    QTime time(0, 0);
    // Whatever follows the third dot: "233141" gives 23:31:41, while "1" or nothing is not six
    // characters long and leaves midnight.
    const QString after = version.trimmed().section(QLatin1Char('.'), 3);
    if (after.size() == 6) {
        time = QTime(after.left(2).toInt(), after.mid(2, 2).toInt(), after.right(2).toInt());
        if (!time.isValid())
            return std::nullopt;
    }
    return QDateTime(*date, time, QTimeZone::utc());
}

bool knows_js_runtimes(const QString &version)
{
    const std::optional<QDate> released = release_date(version);
    return released && *released >= first_with_js_runtimes;
}

QDate oldest_for_youtube()
{
    // A null QDate sorts before every valid one, so the first fact always replaces it, and the
    // table needs no order.
    QDate oldest;
    for (const DatedFact &fact : youtube_facts)
        oldest = std::max(oldest, fact.since);
    return oldest;
}

bool reads_youtube(const QString &version)
{
    const std::optional<QDate> released = release_date(version);
    return released && *released >= oldest_for_youtube();
}

bool outdated(const QString &version, const QDate &today)
{
    const std::optional<QDate> released = release_date(version);
    // Exactly 90 days still passes: a release of 2026-08-20 is outdated from 2026-11-19, its 91st
    // day.
    return released && (*released < oldest_for_youtube() || released->daysTo(today) > outdated_after_days);
}

EngineIdentity identify(const QString &program)
{
    EngineIdentity identity;
    const QString found = QStandardPaths::findExecutable(program);
    if (found.isEmpty())
        return identity;
    const QFileInfo file(found);
    identity.path = file.absoluteFilePath();
    // Time and size are those of a symbolic link's target, so an update behind an unchanged link
    // still changes the identity.
    identity.modified_ms = file.lastModified().toMSecsSinceEpoch();
    identity.size = file.size();
    return identity;
}

std::optional<QString> PerExecutable::find(const EngineIdentity &identity) const
{
    const QMutexLocker lock(&m_mutex);
    const auto entry = m_by_path.constFind(identity.path);
    if (entry == m_by_path.constEnd() || entry->first != identity)
        return std::nullopt;
    return entry->second;
}

void PerExecutable::remember(const EngineIdentity &identity, const QString &text)
{
    const QMutexLocker lock(&m_mutex);
    // Keyed by path alone, so a replaced executable's entry is overwritten instead of piling up
    // beside the new one.
    m_by_path.insert(identity.path, {identity, text});
}

void PerExecutable::forget()
{
    const QMutexLocker lock(&m_mutex);
    m_by_path.clear();
}

std::optional<QString> known_version(const EngineIdentity &identity)
{
    return known_versions().find(identity);
}

void remember_version(const EngineIdentity &identity, const QString &version)
{
    known_versions().remember(identity, version);
}

void forget_known_versions()
{
    known_versions().forget();
}

} // namespace engine
