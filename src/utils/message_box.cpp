/*
 * Shows a modal message box, or passes the request to a replacement handler when one is set.
 * set_handler() and show() share a single static handler without a lock.
 */
#include "utils/message_box.h"

#include <QMessageBox>
#include <QPushButton>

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

bool show(QWidget *parent, Kind kind, const QString &title, const QString &text, const QString &informative,
          const QString &action)
{
    if (const Handler &handler = current_handler())
        return handler(parent, kind, title, text, informative, action);
    QMessageBox box(kind == Kind::Information ? QMessageBox::Information : QMessageBox::Warning, title, text,
                    QMessageBox::Ok, parent);
    box.setInformativeText(informative);
    // Without an action this stays null and the result is false whatever closes the box, even if
    // clickedButton() is null too.
    const QPushButton *chosen = action.isEmpty() ? nullptr : box.addButton(action, QMessageBox::AcceptRole);
    box.exec();
    return chosen && box.clickedButton() == chosen;
}

} // namespace message_box
