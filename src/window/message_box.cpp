#include "window/message_box.h"

#include <QFileDialog>
#include <QInputDialog>
#include <QMessageBox>
#include <QPushButton>

#include <utility>

namespace message_box {
namespace {

template <typename T> T &current()
{
    static T handler;
    return handler;
}

} // namespace

Handler set_handler(Handler handler)
{
    return std::exchange(current<Handler>(), std::move(handler));
}

ChoiceHandler set_choice_handler(ChoiceHandler handler)
{
    return std::exchange(current<ChoiceHandler>(), std::move(handler));
}

FileHandler set_file_handler(FileHandler handler)
{
    return std::exchange(current<FileHandler>(), std::move(handler));
}

int show(QWidget *parent, Kind kind, const QString &title, const QString &text, const QString &informative,
         const QStringList &actions)
{
    if (const Handler &handler = current<Handler>())
        return handler(parent, kind, title, text, informative, actions);
    QMessageBox box(kind == Kind::Information ? QMessageBox::Information : QMessageBox::Warning, title, text,
                    QMessageBox::Ok, parent);
    box.setInformativeText(informative);
    QList<const QAbstractButton *> buttons;
    for (const QString &action : actions)
        buttons << box.addButton(action, QMessageBox::AcceptRole);
    box.setDefaultButton(QMessageBox::Ok);
    box.exec();
    return int(buttons.indexOf(box.clickedButton()));
}

int choose(QWidget *parent, const QString &title, const QString &label, const QStringList &items)
{
    if (const ChoiceHandler &handler = current<ChoiceHandler>())
        return handler(parent, title, label, items);
    bool chosen = false;
    const QString item = QInputDialog::getItem(parent, title, label, items, 0, false, &chosen);
    return chosen ? int(items.indexOf(item)) : -1;
}

QString open_file(QWidget *parent, const QString &title, const QString &filter)
{
    if (const FileHandler &handler = current<FileHandler>())
        return handler(parent, title, filter);
    return QFileDialog::getOpenFileName(parent, title, QString(), filter);
}

} // namespace message_box
