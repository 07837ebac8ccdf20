#include "download.h"
#include "engine/ytdlp_engine.h"
#include "platform/executable_folder.h"

#include <QApplication>

int main(int argc, char *argv[])
{
    const QString base_folder = executable_folder(argc > 0 ? argv[0] : nullptr);
    prepend_to_path(ffmpeg_folder(base_folder));
    QApplication application(argc, argv);
    QGuiApplication::setDesktopFileName(QStringLiteral("fr.telechargeur.Telechargeur"));
    install_qt_translations(application);
    const QString helper = engine_helper_script(base_folder);
    Menu_telechargement window([helper] {
        return std::make_shared<engine::YtDlpEngine>(QStringLiteral("yt-dlp"), engine::YtDlpEngine::WarmUp::On, helper);
    });
    window.show();
    return application.exec();
}
