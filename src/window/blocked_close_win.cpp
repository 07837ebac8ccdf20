// Windows: WM_CLOSE, as the title bar's button and Alt+F4 send it.
#include "window/blocked_close.h"

#include <windows.h>

namespace close_request {

quint32 prepare()
{
    return 0;
}

bool is_close_request(const QByteArray &type, void *message, quintptr window, quint32 /*prepared*/)
{
    if (type != "windows_generic_MSG")
        return false;
    const MSG *msg = static_cast<const MSG *>(message);
    return msg->message == WM_CLOSE && quintptr(msg->hwnd) == window;
}

} // namespace close_request
