#include "engine_install/engine_folder.h"

#include "engine/files/owned_folder.h"
#include "platform/file_use.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLockFile>
#include <QStandardPaths>

namespace engine_install {
namespace {

QString executable_in(const QString &folder, const QString &name)
{
    if (folder.isEmpty())
        return {};
    const QFileInfo file(QDir(folder).filePath(name));
    return file.isFile() && file.isExecutable() ? file.absoluteFilePath() : QString();
}

QString stamp(const QString &folder)
{
    return QDir(folder).filePath(QStringLiteral(".derniere-verification"));
}

// The folder of the release that jobs start, resolved: a job keeps to it
// even when an update switches `actuel` meanwhile.
QString current_release_folder(const QString &folder)
{
    if (folder.isEmpty())
        return {};
    return QFileInfo(QDir(folder).filePath(QStringLiteral("actuel"))).canonicalFilePath();
}

QString use_lock(const QString &release_folder)
{
    return QDir(release_folder).filePath(QStringLiteral(".utilisation"));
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
    choice.yt_dlp = executable_in(ffmpeg_folder, QStringLiteral("yt-dlp"));
    if (choice.yt_dlp.isEmpty()) {
        const QString release = current_release_folder(folder);
        choice.yt_dlp = executable_in(release, QStringLiteral("yt-dlp"));
        if (!choice.yt_dlp.isEmpty())
            choice.in_use = FileUse::take(use_lock(release), FileUse::Mode::Shared);
    }
    if (choice.yt_dlp.isEmpty())
        choice.yt_dlp = QStringLiteral("yt-dlp");
    choice.deno = executable_in(folder, QStringLiteral("deno"));
    return choice;
}

bool own_engine_installed(const QString &folder)
{
    return !executable_in(current_release_folder(folder), QStringLiteral("yt-dlp")).isEmpty();
}

QString update_lock_path(const QString &folder)
{
    return QDir(folder).filePath(QStringLiteral(".verrou"));
}

void remove_leftovers(const QString &folder)
{
    if (folder.isEmpty() || !QFileInfo(folder).isDir())
        return;
    // An update that runs meanwhile may have put its release in place but
    // not switched `actuel` to it yet: it cleans up itself when done.
    QLockFile update(update_lock_path(folder));
    update.setStaleLockTime(0);
    if (!update.tryLock(0))
        return;
    engine::remove_abandoned_folders(folder, staging_pattern());
    const QString current = current_release_folder(folder);
    const QDir versions(QDir(folder).filePath(QStringLiteral("versions")));
    for (const QFileInfo &release : versions.entryInfoList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::NoSymLinks)) {
        if (release.canonicalFilePath() == current)
            continue;
        // Taken alone only once no running program has it in use.
        const std::unique_ptr<FileUse> alone = FileUse::take(use_lock(release.filePath()), FileUse::Mode::Alone);
        if (alone)
            QDir(release.filePath()).removeRecursively();
    }
}

bool check_due(const QString &folder, const QDateTime &now)
{
    if (!own_engine_installed(folder))
        return false;
    const QFileInfo last(stamp(folder));
    if (!last.exists())
        return true;
    const QDateTime when = last.lastModified().toUTC();
    // A clock set back makes the stamp lie in the future: look again.
    return when > now || when.secsTo(now) >= 24 * 3600;
}

void note_check(const QString &folder)
{
    QFile file(stamp(folder));
    if (file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        file.setFileTime(QDateTime::currentDateTimeUtc(), QFileDevice::FileModificationTime);
}

Releases default_releases(const QString &base_folder)
{
    Releases releases;
    const auto address = [](const char *variable, const char *fallback) {
        QString text = qEnvironmentVariable(variable);
        if (text.isEmpty())
            text = QString::fromLatin1(fallback);
        if (!text.endsWith(QLatin1Char('/')))
            text += QLatin1Char('/');
        return QUrl(text);
    };
    releases.yt_dlp
        = address("TELECHARGEUR_YTDLP_RELEASES", "https://github.com/yt-dlp/yt-dlp/releases/latest/download/");
    releases.deno = address("TELECHARGEUR_DENO_RELEASES", "https://github.com/denoland/deno/releases/latest/download/");
    releases.key_file = qEnvironmentVariable("TELECHARGEUR_RELEASE_KEY");
    if (qEnvironmentVariableIsSet("TELECHARGEUR_RELEASE_FINGERPRINT"))
        releases.key_fingerprint = qgetenv("TELECHARGEUR_RELEASE_FINGERPRINT").trimmed().toUpper();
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

bool trusted_address(const QUrl &url)
{
    return url.scheme() == QLatin1String("https")
        || (url.scheme() == QLatin1String("http") && url.host() == QLatin1String("127.0.0.1"));
}

} // namespace engine_install
