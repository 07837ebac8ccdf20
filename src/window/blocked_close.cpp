/*
 * Filters native messages while another window is modal, queuing one callback for each close
 * request aimed at the watched window.
 */
#include "window/blocked_close.h"

#include <QGuiApplication>
#include <QMetaObject>
#include <QWidget>
#include <QWindow>

#include <utility>

BlockedClose::BlockedClose(QWidget *window, std::function<void()> asked)
    : QObject(window), m_window(window), m_asked(std::move(asked)), m_delete_atom(close_request::prepare())
{
    QCoreApplication::instance()->installNativeEventFilter(this);
}

BlockedClose::~BlockedClose()
{
    QCoreApplication::instance()->removeNativeEventFilter(this);
}

bool BlockedClose::nativeEventFilter(const QByteArray &type, void *message, qintptr * /*result*/)
{
    const QWindow *modal = QGuiApplication::modalWindow();
    // The handle is tested before winId() is called below, since that call would create a native
    // window where none exists yet.
    if (!modal || modal == m_window->windowHandle() || !m_window->windowHandle())
        return false; // Qt hands this one on itself
    if (!close_request::is_close_request(type, message, quintptr(m_window->winId()), m_delete_atom))
        return false;
    // Not from inside the window system's dispatch: a box may follow.
    QMetaObject::invokeMethod(
        this, [this] { m_asked(); }, Qt::QueuedConnection);
    // False even after a match, so the message still goes on to Qt's own handling.
    return false;
}
