#include "utils/message_box.h"

#include <QMessageBox>

namespace message_box {
namespace {

Handler &current_handler()
{
    static Handler handler;
    return handler;
}

} // namespace

void set_handler(Handler handler)
{
    current_handler() = std::move(handler);
}

void show(QWidget *parent, Kind kind, const QString &title, const QString &text, const QString &informative)
{
    if (const Handler &handler = current_handler()) {
        handler(parent, kind, title, text, informative);
        return;
    }
    QMessageBox box(kind == Kind::Information ? QMessageBox::Information : QMessageBox::Warning, title, text,
                    QMessageBox::Ok, parent);
    box.setInformativeText(informative);
    box.exec();
}

} // namespace message_box
