#include "download.h"
#include "engine/ytdlp_engine.h"
#include "platform/executable_folder.h"

#include <QApplication>

int main(int argc, char *argv[])
{
    prepend_to_path(ffmpeg_folder(executable_folder(argc > 0 ? argv[0] : nullptr)));
    QApplication application(argc, argv);
    QGuiApplication::setDesktopFileName(QStringLiteral("fr.telechargeur.Telechargeur"));
    install_qt_translations(application);
    Menu_telechargement window([] {
        return std::make_shared<engine::YtDlpEngine>(QStringLiteral("yt-dlp"), engine::YtDlpEngine::WarmUp::On);
    });
    window.show();
    return application.exec();
}
