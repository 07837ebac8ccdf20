/*
 * Keeps the state of the engine folder in small files: `actuel` for the release in use, one record
 * for the previous release and one for the release set aside, a stamp for the last look, and a
 * lock for updates. choose_engine() takes a shared lock on the release it picks, and
 * remove_leftovers() deletes a release only after taking that same lock alone. The previous
 * release's record ties an update to the way back: it is written before the switch, marked once
 * YouTube was served, and dropped by return_to_previous() after switching back.
 */
#include "engine_install/engine_folder.h"

#include "engine/files/owned_folder.h"
#include "engine_install/current_release.h"
#include "engine_install/release_tree.h"
#include "platform/file_use.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonObject>
#include <QLockFile>
#include <QSaveFile>
#include <QStandardPaths>
#include <QTimeZone>

using platform::FileUse;

namespace engine_install {
namespace {

QString executable_in(const QString &folder, const QString &name)
{
    // QDir takes an empty path as the working directory, where a file of that name must not be
    // picked up.
    if (folder.isEmpty())
        return {};
    const QFileInfo file(QDir(folder).filePath(name));
    return file.isFile() && file.isExecutable() ? file.absoluteFilePath() : QString();
}

QString stamp(const QString &folder)
{
    return QDir(folder).filePath(QStringLiteral(".derniere-verification"));
}

// The lock file lies inside the release, so each release is locked apart from the others and the
// file goes when its release does.
QString use_lock(const QString &release_folder)
{
    return QDir(release_folder).filePath(QStringLiteral(".utilisation"));
}

QString previous_record(const QString &folder)
{
    return QDir(folder).filePath(QStringLiteral("precedente.json"));
}

QString set_aside_record(const QString &folder)
{
    return QDir(folder).filePath(QStringLiteral("ecartee.json"));
}

// The previous release's record as written, its folder resolved; whether it
// is still kept is the caller's to judge.
std::optional<PreviousRelease> recorded_previous(const QString &folder)
{
    const QJsonObject fields = read_record(previous_record(folder));
    const QString name = fields.value(QLatin1String("release")).toString();
    // Only a folder of `versions/`, never a path elsewhere.
    if (name.isEmpty() || name.contains(QLatin1Char('/')) || name.startsWith(QLatin1Char('.')))
        return std::nullopt;
    const QString release_folder = QDir(folder).filePath(QStringLiteral("versions/") + name);
    // A link there could lead the way back anywhere.
    const QFileInfo release_info(release_folder);
    // Both sides are resolved before they are compared: an engine folder reached through a link
    // still passes, while a release that resolves to another place does not.
    const QString versions = QFileInfo(QDir(folder).filePath(QStringLiteral("versions"))).canonicalFilePath();
    if (release_info.isSymLink() || versions.isEmpty()
        || QFileInfo(release_info.canonicalFilePath()).path() != versions)
        return std::nullopt;
    std::optional<InstalledRelease> release = read_release_record(release_info.canonicalFilePath());
    if (!release)
        return std::nullopt;
    // A record without `replaced_at` reads as 0, the start of 1970, and so counts as long expired.
    return PreviousRelease{
        *release,
        QDateTime::fromSecsSinceEpoch(qint64(fields.value(QLatin1String("replaced_at")).toDouble()), QTimeZone::utc()),
        fields.value(QLatin1String("proven")).toBool()};
}

// Seven days are 604800 seconds: a release replaced 604799 seconds ago is still kept, one replaced
// 604800 seconds ago is not.
bool still_kept(const PreviousRelease &previous, const QDateTime &now)
{
    // A clock set back keeps it too.
    return previous.replaced_at.secsTo(now) < qint64(previous_kept_days) * 24 * 3600;
}

} // namespace

QString staging_pattern()
{
    return QStringLiteral(".mise-a-jour-XXXXXX");
}

QString engine_folder()
{
    // Qt takes XDG_DATA_HOME, else ~/.local/share.
    return QDir(QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation))
        .filePath(QStringLiteral("telechargeur/moteur"));
}

std::optional<InstalledRelease> installed_release(const QString &folder)
{
    return read_release_record(current_release_folder(folder));
}

EngineChoice choose_engine(const QString &ffmpeg_folder, const QString &folder)
{
    EngineChoice choice;
    choice.yt_dlp = executable_in(ffmpeg_folder, launcher_name());
    if (choice.yt_dlp.isEmpty()) {
        // `actuel` is resolved once, and both the launcher and the lock use that result. Were it
        // read twice, a switch in between could make the job lock one release and run another.
        const QString release = current_release_folder(folder);
        choice.yt_dlp = executable_in(release, launcher_name());
        if (!choice.yt_dlp.isEmpty()) {
            choice.in_use = FileUse::take(use_lock(release), FileUse::Mode::Shared);
            choice.program_release = true;
        }
    }
    if (choice.yt_dlp.isEmpty())
        choice.yt_dlp = QStringLiteral("yt-dlp");
    // Deno lies in the engine folder itself, not in a release, so it is handed over even when the
    // yt-dlp chosen came from beside the program or from PATH.
    if (fetches_deno())
        choice.deno = executable_in(folder, QStringLiteral("deno"));
    return choice;
}

// The launcher must be there and executable: an `actuel` that names a folder without one counts as
// no engine.
bool own_engine_installed(const QString &folder)
{
    return !executable_in(current_release_folder(folder), launcher_name()).isEmpty();
}

QString update_lock_path(const QString &folder)
{
    return QDir(folder).filePath(QStringLiteral(".verrou"));
}

void remove_leftovers(const QString &folder, const QDateTime &now)
{
    if (folder.isEmpty() || !QFileInfo(folder).isDir())
        return;
    // An update that runs meanwhile may have put its release in place but
    // not switched `actuel` to it yet: it cleans up itself when done.
    QLockFile update(update_lock_path(folder));
    // Qt by default calls a lock stale after 30 seconds, and an update may hold it far longer;
    // with 0, age alone never breaks it.
    update.setStaleLockTime(0);
    if (!update.tryLock(0))
        return;
    engine::remove_abandoned_folders(folder, staging_pattern());
    const QString current = current_release_folder(folder);
    const std::optional<PreviousRelease> previous = recorded_previous(folder);
    const QString kept = previous && still_kept(*previous, now) ? previous->release.folder : QString();
    // The record goes before the folder it names. A kill in between then leaves an unrecorded
    // folder for the next pass to remove, not a record of a folder half gone.
    if (previous && kept.isEmpty())
        QFile::remove(previous_record(folder));
    const QDir versions(QDir(folder).filePath(QStringLiteral("versions")));
    for (const QFileInfo &release : versions.entryInfoList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::NoSymLinks)) {
        // An empty `current` or `kept` spares nothing by accident, since a folder that exists has
        // a canonical path that is not empty.
        if (release.canonicalFilePath() == current || release.canonicalFilePath() == kept)
            continue;
        // Taken alone only once no running program has it in use.
        const std::unique_ptr<FileUse> alone = FileUse::take(use_lock(release.filePath()), FileUse::Mode::Alone);
        if (alone)
            QDir(release.filePath()).removeRecursively();
    }
}

// The record alone does not prove a way back. It names the release in use when an update was
// killed between writing it and switching `actuel`, or when a return was killed between switching
// and removing it; both cases give none here.
std::optional<PreviousRelease> previous_release(const QString &folder, const QDateTime &now)
{
    std::optional<PreviousRelease> previous = recorded_previous(folder);
    if (!previous || !still_kept(*previous, now) || previous->release.folder == current_release_folder(folder)
        || !QFileInfo(QDir(previous->release.folder).filePath(launcher_name())).isExecutable())
        return std::nullopt;
    return previous;
}

namespace {

QByteArray file_bytes(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Puts back what `path` held (empty: nothing) once a switch failed.
void put_back(const QString &path, const QByteArray &earlier)
{
    if (earlier.isEmpty()) {
        QFile::remove(path);
        return;
    }
    // QSaveFile writes beside the target until commit() renames it, so a short write leaves the
    // present file as it is.
    QSaveFile file(path);
    if (file.open(QIODevice::WriteOnly) && file.write(earlier) == earlier.size())
        file.commit();
}

} // namespace

// Stores the folder's name alone, because recorded_previous() looks it up under `versions/` and
// refuses a name that holds a slash. `proven` starts false: the release about to take over has
// served nothing yet, and note_youtube_success() sets it later.
std::optional<QByteArray> note_previous_release(const QString &folder, const QString &release_folder,
                                                const QDateTime &when)
{
    const QByteArray earlier = file_bytes(previous_record(folder));
    if (!write_record(previous_record(folder),
                      {{QStringLiteral("release"), QFileInfo(release_folder).fileName()},
                       {QStringLiteral("replaced_at"), double(when.toSecsSinceEpoch())},
                       {QStringLiteral("proven"), false}}))
        return std::nullopt;
    return earlier;
}

void undo_previous_release(const QString &folder, const QByteArray &earlier)
{
    put_back(previous_record(folder), earlier);
}

void note_youtube_success(const QString &folder)
{
    // Under the folder's lock, as every writer of its records: an update
    // or a way back in another window may be rewriting it.
    QLockFile update(update_lock_path(folder));
    update.setStaleLockTime(0);
    if (!update.tryLock(2000))
        return; // the mark waits for the next success
    QJsonObject fields = read_record(previous_record(folder));
    // Without a record there is no update to clear, and once the mark is set later successes write
    // nothing.
    if (fields.isEmpty() || fields.value(QLatin1String("proven")).toBool())
        return;
    fields.insert(QStringLiteral("proven"), true);
    write_record(previous_record(folder), fields);
}

// Waits up to two seconds for the lock, then reports an update in progress. Before the switch each
// failure leaves `actuel` as it was, and a failed switch also puts the set-aside record back.
QString return_to_previous(const QString &folder)
{
    QLockFile update(update_lock_path(folder));
    update.setStaleLockTime(0);
    if (!update.tryLock(2000))
        return QStringLiteral("une mise à jour du moteur est en cours ; réessayez quand elle sera finie.");
    const std::optional<PreviousRelease> previous = previous_release(folder);
    // The sum of the release in use is needed below: without it, nothing could keep the next
    // update from installing that release again.
    const std::optional<InstalledRelease> left = installed_release(folder);
    if (!previous || !left)
        return QStringLiteral("la version précédente du moteur n'est plus là.");
    const QDir dir(folder);
    const QString current = dir.filePath(QStringLiteral("actuel"));
    const QString cannot = QStringLiteral("impossible de remplacer %1.").arg(QDir::toNativeSeparators(current));
    // The release left is set aside before the switch, so that a kill
    // right after it never lets an update bring it back. Its record goes
    // with it: what was verified of it then still holds.
    const QByteArray earlier = file_bytes(set_aside_record(folder));
    if (!write_record(set_aside_record(folder),
                      {{QStringLiteral("sha256"), QString::fromLatin1(left->sha256)},
                       {QStringLiteral("version"), left->version}}))
        return cannot;
    if (!point_current(folder, QFileInfo(previous->release.folder).fileName(),
                       dir.filePath(QStringLiteral(".actuel-precedente")))) {
        put_back(set_aside_record(folder), earlier);
        return cannot;
    }
    // The way back is used up. With its record gone, previous_release() finds nothing until an
    // update writes a new one.
    QFile::remove(previous_record(folder));
    return {};
}

// Missing fields read as empty texts, and an empty sum means that no release was set aside.
SetAsideRelease set_aside_release(const QString &folder)
{
    const QJsonObject fields = read_record(set_aside_record(folder));
    return {fields.value(QLatin1String("sha256")).toString().toLatin1(),
            fields.value(QLatin1String("version")).toString()};
}

bool check_due(const QString &folder, const QDateTime &now)
{
    if (!own_engine_installed(folder))
        return false;
    const QFileInfo last(stamp(folder));
    if (!last.exists())
        return true;
    // At exactly 24 hours, 86400 seconds, the look is due again; one second earlier it is not.
    const QDateTime when = last.lastModified().toUTC();
    // A clock set back makes the stamp lie in the future: look again.
    return when > now || when.secsTo(now) >= 24 * 3600;
}

void note_check(const QString &folder)
{
    QFile file(stamp(folder));
    // The file stays empty: its modification time is the whole record, so it is set outright and
    // check_due() reads it back.
    if (file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        file.setFileTime(QDateTime::currentDateTimeUtc(), QFileDevice::FileModificationTime);
}

namespace {

// What a build for the tests reads from the environment in place of
// `fallback`; the program users run reads nothing there.
QString for_tests(const char *variable, const QString &fallback)
{
#if defined(TELECHARGEUR_TESTING)
    if (qEnvironmentVariableIsSet(variable))
        return qEnvironmentVariable(variable);
#else
    static_cast<void>(variable);
#endif
    return fallback;
}

} // namespace

Releases default_releases(const QString &base_folder)
{
    Releases releases;
    const auto address = [](const char *variable, const char *fallback) {
        QString text = for_tests(variable, QString());
        // In a build for the tests, a variable that is set to nothing comes back empty, and it too
        // gets the usual address.
        if (text.isEmpty())
            text = QString::fromLatin1(fallback);
        // QUrl::resolved() replaces what follows the last slash. Without a final one, a file name
        // resolved against `…/latest/download` would take the place of `download`.
        if (!text.endsWith(QLatin1Char('/')))
            text += QLatin1Char('/');
        return QUrl(text);
    };
    releases.yt_dlp
        = address("TELECHARGEUR_YTDLP_RELEASES", "https://github.com/yt-dlp/yt-dlp/releases/latest/download/");
    releases.yt_dlp_nightly = address("TELECHARGEUR_YTDLP_NIGHTLY_RELEASES",
                                      "https://github.com/yt-dlp/yt-dlp-nightly-builds/releases/latest/download/");
    releases.deno = address("TELECHARGEUR_DENO_RELEASES", "https://github.com/denoland/deno/releases/latest/download/");
    releases.key_file = for_tests("TELECHARGEUR_RELEASE_KEY", QString());
    releases.key_fingerprint
        = for_tests("TELECHARGEUR_RELEASE_FINGERPRINT", QString::fromLatin1(releases.key_fingerprint))
              .trimmed()
              .toUpper()
              .toLatin1();
    // The first candidate found wins, the one beside the program before that of an installed
    // layout. When neither exists the path stays empty, and EngineUpdate::look() refuses the
    // update.
    if (releases.key_file.isEmpty()) {
        const QDir base(base_folder);
        for (const QString &candidate : {base.filePath(QStringLiteral("yt-dlp-release-key.asc")),
                                         base.filePath(QStringLiteral("../share/telechargeur/yt-dlp-release-key.asc"))})
            if (QFileInfo::exists(candidate)) {
                releases.key_file = QDir::cleanPath(candidate);
                break;
            }
    }
    return releases;
}

// The host is compared as text, so plain HTTP to the name localhost is refused, while the port
// makes no difference.
bool trusted_address(const QUrl &url)
{
    return url.scheme() == QLatin1String("https")
        || (url.scheme() == QLatin1String("http") && url.host() == QLatin1String("127.0.0.1"));
}

} // namespace engine_install
