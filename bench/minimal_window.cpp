// The floor for start-up, idle CPU and memory: an empty Qt window.
#include <QApplication>
#include <QWidget>

int main(int argc, char *argv[])
{
    QApplication application(argc, argv);
    QWidget window;
    window.setWindowTitle(QStringLiteral("Fenêtre minimale"));
    window.resize(600, 400);
    window.show();
    return application.exec();
}
