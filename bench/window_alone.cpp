// The program's window and nothing else of its start-up: no engine care,
// no salvage, no engine made before it is asked for. Beside the program and
// the empty window, it tells what the window's own widgets cost from what
// the rest of the start-up adds.
#include "download.h"
#include "engine/ytdlp/ytdlp_engine.h"

#include <QApplication>

int main(int argc, char *argv[])
{
    QApplication application(argc, argv);
    Menu_telechargement window([] {
        return std::make_shared<engine::YtDlpEngine>(QStringLiteral("yt-dlp"), engine::YtDlpEngine::WarmUp::On);
    });
    window.show();
    return application.exec();
}
