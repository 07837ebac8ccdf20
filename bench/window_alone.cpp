// The program's window and nothing else of its start-up: no engine, no
// engine care, no salvage. Beside the program and the empty window, it
// tells what the window's own widgets cost from what the rest of the
// start-up adds.
#include "download.h"

#include <QApplication>

int main(int argc, char *argv[])
{
    QApplication application(argc, argv);
    Menu_telechargement window([] { return std::shared_ptr<engine::Engine>(); });
    window.show();
    return application.exec();
}
