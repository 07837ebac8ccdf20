#include "engine_install/engine_folder.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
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

} // namespace

QString engine_folder()
{
    // Qt takes XDG_DATA_HOME, else ~/.local/share.
    return QDir(QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation))
        .filePath(QStringLiteral("telechargeur/moteur"));
}

EngineChoice choose_engine(const QString &ffmpeg_folder, const QString &folder)
{
    EngineChoice choice;
    choice.yt_dlp = executable_in(ffmpeg_folder, QStringLiteral("yt-dlp"));
    if (choice.yt_dlp.isEmpty())
        choice.yt_dlp = executable_in(folder, QStringLiteral("yt-dlp"));
    if (choice.yt_dlp.isEmpty())
        choice.yt_dlp = QStringLiteral("yt-dlp");
    choice.deno = executable_in(folder, QStringLiteral("deno"));
    return choice;
}

bool own_engine_installed(const QString &folder)
{
    return !executable_in(folder, QStringLiteral("yt-dlp")).isEmpty();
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

} // namespace engine_install
