#pragma once

#include <QAbstractNativeEventFilter>
#include <QObject>

#include <functional>

class QWidget;

// A window that a modal one blocks (the popup of a job) is sent the window
// manager's close requests all the same, and Qt drops them without a word.
// This watch sees them first and hands them to `asked`, later, on the
// event loop.
class BlockedClose : public QObject, public QAbstractNativeEventFilter
{
    Q_OBJECT

public:
    BlockedClose(QWidget *window, std::function<void()> asked);
    ~BlockedClose() override;

    bool nativeEventFilter(const QByteArray &type, void *message, qintptr *result) override;

private:
    QWidget *m_window;
    std::function<void()> m_asked;
    quint32 m_delete_atom = 0; // X11's WM_DELETE_WINDOW, where X11 is used
};

namespace close_request {
// What the window system calls a request to close, read once.
quint32 prepare();
// Whether `message` of `type` asks window `window` to close.
bool is_close_request(const QByteArray &type, void *message, quintptr window, quint32 prepared);
} // namespace close_request
