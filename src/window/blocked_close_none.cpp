// Where the window system's close requests are not read (Wayland's go
// through Qt alone): Qt's own handling stands.
#include "window/blocked_close.h"

namespace close_request {

quint32 prepare()
{
    return 0;
}

bool is_close_request(const QByteArray & /*type*/, void * /*message*/, quintptr /*window*/, quint32 /*prepared*/)
{
    return false;
}

} // namespace close_request
