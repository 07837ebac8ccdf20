/*
 * Ends a thread by asking its event loop to quit, waiting, then deleting it.
 */
#include "platform/thread_end.h"

#include <QThread>

namespace platform {

void ThreadEnd::operator()(QThread *thread) const
{
    thread->quit();
    // Blocks without a time limit: destroying a QThread that still runs aborts the program.
    thread->wait();
    if (deletion == ThreadDeletion::Later)
        thread->deleteLater();
    else
        delete thread;
}

} // namespace platform
