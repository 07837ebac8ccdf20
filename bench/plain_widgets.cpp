// The widgets the program's window shows at its start, built from Qt alone
// (no library of ours, nothing started beside them): the floor for a window
// that shows these texts, this field and this button, between the empty
// window and the program's.
#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>
#include <QWidget>

int main(int argc, char *argv[])
{
    QApplication application(argc, argv);
    QWidget window;
    window.setWindowTitle(QStringLiteral("Widgets seuls"));
    window.setGeometry(100, 100, 600, 400);
    auto *layout = new QVBoxLayout(&window);
    layout->addWidget(new QLabel(QStringLiteral("Sélectionnez une option :"), &window));
    auto *choice = new QComboBox(&window);
    choice->addItems(
        {QStringLiteral("Que voulez vous télécharger?"), QStringLiteral("Musique"), QStringLiteral("Vidéo")});
    auto *input = new QLineEdit(&window);
    input->setAlignment(Qt::AlignCenter);
    input->setClearButtonEnabled(true);
    input->setStyleSheet(QStringLiteral("font-size: 14px; padding: 5px;"));
    auto *button = new QPushButton(QStringLiteral("Valider"), &window);
    button->setMinimumWidth(200);
    button->setStyleSheet(QStringLiteral("QPushButton { background: qlineargradient(x1:0, y1:0, x2:1, y2:0, "
                                         "stop:0.00 #ff0000, stop:0.17 #ffa500, stop:0.33 #ffff00, stop:0.50 #00ff00, "
                                         "stop:0.67 #00ffff, stop:0.83 #0000ff, stop:1.00 #8b00ff); "
                                         "color: white; border: none; "
                                         "border-radius: 10px; padding: 10px 20px; font-weight: bold; "
                                         "font-size: 14px; }"));
    for (QWidget *control : {static_cast<QWidget *>(choice), static_cast<QWidget *>(input)}) {
        control->setMinimumSize(200, 30);
        control->setMaximumSize(300, 40);
    }
    layout->addWidget(choice);
    layout->addWidget(input);
    layout->addWidget(button);
    layout->setAlignment(Qt::AlignCenter);
    window.show();
    return application.exec();
}
