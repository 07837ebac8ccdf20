/*
 * Gives tests their engines: a factory that makes a new one at each call, and folders of linked
 * programs that can stand in for PATH.
 */
#include "test_engines.h"

#include "engine/ytdlp/ytdlp_engine.h"
#include "engine/ytdlp/ytdlp_version.h"

#include <QDir>
#include <QFile>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <map>

std::function<std::shared_ptr<engine::Engine>()> real_engine_factory()
{
    return [] { return std::make_shared<engine::YtDlpEngine>(); };
}

QString engine_helper_script()
{
    return QStringLiteral(ENGINE_HELPER);
}

FreshVersions::FreshVersions()
{
    engine::forget_known_versions();
}

FreshVersions::~FreshVersions()
{
    engine::forget_known_versions();
}

QString fake_engine_folder()
{
    return QStringLiteral(FAKE_YTDLP_DIR);
}

QString folder_of(const QStringList &programs)
{
    // Keyed by the list in its order; PATH is searched only the first time a list is asked for.
    // Being static, the folders last until the process exits, when QTemporaryDir removes them.
    static std::map<QStringList, std::unique_ptr<QTemporaryDir>> folders;
    std::unique_ptr<QTemporaryDir> &folder = folders[programs];
    if (!folder) {
        folder = std::make_unique<QTemporaryDir>();
        for (const QString &program : programs) {
            const QString found = QStandardPaths::findExecutable(program);
            if (!found.isEmpty())
                QFile::link(found, folder->filePath(program));
        }
    }
    return folder->path();
}

QString engine_without_ffmpeg_folder()
{
    return folder_of({QStringLiteral("yt-dlp")});
}
