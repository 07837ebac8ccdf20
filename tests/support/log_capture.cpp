/*
 * Records Qt's log messages by way of a static pointer, since the message handler is a plain
 * function without an object.
 */
#include "log_capture.h"

namespace {

LogCapture *&current()
{
    static LogCapture *capture = nullptr;
    return capture;
}

} // namespace

LogCapture::LogCapture()
{
    current() = this;
    m_previous = qInstallMessageHandler(&LogCapture::handle);
}

LogCapture::~LogCapture()
{
    qInstallMessageHandler(m_previous);
    current() = nullptr;
}

QStringList LogCapture::lines() const
{
    const QMutexLocker lock(&m_mutex);
    return m_lines;
}

void LogCapture::handle(QtMsgType type, const QMessageLogContext &context, const QString &text)
{
    LogCapture *self = current();
    {
        // Released before the earlier handler runs, so lines() need not wait for it.
        const QMutexLocker lock(&self->m_mutex);
        self->m_lines << text;
    }
    self->m_previous(type, context, text);
}
