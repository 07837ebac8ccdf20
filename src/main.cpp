#include "download.h"
#include "engine/cookies.h"
#include "engine/files/session_files.h"
#include "engine/playlist/saved_items.h"
#include "engine/ytdlp/ytdlp_engine.h"
#include "engine_install/engine_folder.h"
#include "engine_install/own_engine_care.h"
#include "platform/executable_folder.h"
#include "platform/process_end.h"
#include "utils/download_worker.h"
#include "window/qt_translations.h"

#include <QApplication>
#include <QNetworkProxyFactory>

using platform::executable_folder;

namespace {

// Where the program's files are: its folder, the FFmpeg folder beside it,
// our yt-dlp helper.
struct Places
{
    QString base;
    QString tools;
    QString helper;
};

EngineFactory job_engines(const Places &places)
{
    return [helper = places.helper, tools = places.tools] {
        // Chosen again for every job: an engine installed meanwhile is the next job's.
        const engine_install::EngineChoice choice = engine_install::choose_engine(tools);
        // The release stays in place as long as the engine may run it.
        const std::shared_ptr<engine::YtDlpEngine> made = std::make_shared<engine::YtDlpEngine>(
            choice.yt_dlp, engine::YtDlpEngine::WarmUp::On, helper, choice.deno);
        made->set_program_release(choice.program_release);
        return std::shared_ptr<engine::YtDlpEngine>(made.get(), [made, in_use = choice.in_use](auto *) {});
    };
}

void keep_engine_current(Menu_telechargement &window, const Places &places)
{
    // What updates no program still uses left: releases replaced, files of a killed update.
    engine_install::remove_leftovers();
    // The engine's own updates go through the proxy the user's environment
    // names (http_proxy, https_proxy, no_proxy), as yt-dlp's transfers do.
    QNetworkProxyFactory::setUseSystemConfiguration(true);
    engine_install::Releases releases = engine_install::default_releases(places.base);
    releases.check_helper = places.helper;
    window.take_engine_care(
        new engine_install::OwnEngineCare(releases, engine_install::engine_folder(),
                                          [tools = places.tools] { return engine_install::choose_engine(tools); }));
}

} // namespace

int main(int argc, char *argv[])
{
    const QString base_folder = executable_folder(argc > 0 ? argv[0] : nullptr);
    const Places places{base_folder, ffmpeg_folder(base_folder), engine::helper_script_beside(base_folder)};
    prepend_to_path(places.tools);
    int code = 0;
    {
        QApplication application(argc, argv);
        QGuiApplication::setDesktopFileName(QStringLiteral("fr.telechargeur.Telechargeur"));
        install_qt_translations(application);
        // What jobs of a run that crashed left behind, their finished items moved in.
        const QString kept = engine::deliver_abandoned_items(download_location());
        engine::remove_abandoned_session_folders();
        Menu_telechargement window(job_engines(places));
        keep_engine_current(window, places);
        window.show();
        window.tell_at_start(kept);
        code = application.exec();
    }
    // The window has ended its jobs, their threads and processes with them.
    return platform::end_process(code);
}
