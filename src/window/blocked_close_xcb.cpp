// X11: the ICCCM's WM_DELETE_WINDOW, as a window manager's close button sends it.
#include "window/blocked_close.h"

#include <QGuiApplication>

#include <xcb/xcb.h>

#include <cstdlib>

namespace close_request {

quint32 prepare()
{
    // Not on Wayland, nor offscreen, which may answer as X11 without a display.
    const auto *x11 = qApp->nativeInterface<QNativeInterface::QX11Application>();
    if (!x11 || QGuiApplication::platformName() != QLatin1String("xcb") || !x11->connection())
        return 0;
    xcb_connection_t *connection = x11->connection();
    const char name[] = "WM_DELETE_WINDOW";
    xcb_intern_atom_reply_t *reply
        = xcb_intern_atom_reply(connection, xcb_intern_atom(connection, 0, sizeof name - 1, name), nullptr);
    if (!reply)
        return 0;
    const quint32 atom = reply->atom;
    std::free(reply);
    return atom;
}

bool is_close_request(const QByteArray &type, void *message, quintptr window, quint32 prepared)
{
    if (prepared == 0 || type != "xcb_generic_event_t")
        return false;
    const auto *event = static_cast<const xcb_generic_event_t *>(message);
    if ((event->response_type & 0x7f) != XCB_CLIENT_MESSAGE)
        return false;
    const auto *client = static_cast<const xcb_client_message_event_t *>(message);
    return client->format == 32 && client->window == window && client->data.data32[0] == prepared;
}

} // namespace close_request
