#include "utils/message_box.h"

#include <QMessageBox>

#include <utility>

namespace message_box {
namespace {

Handler &current_handler()
{
    static Handler handler;
    return handler;
}

} // namespace

Handler set_handler(Handler handler)
{
    return std::exchange(current_handler(), std::move(handler));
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
