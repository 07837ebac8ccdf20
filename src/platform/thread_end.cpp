/*
 * Waits for the thread to finish before deleting it, because destroying a QThread that still runs
 * aborts the program.
 */
#include "platform/thread_end.h"

#include <QThread>

void end_thread(QThread *&thread, ThreadDeletion deletion)
{
    if (!thread)
        return;
    thread->quit();
    thread->wait();
    if (deletion == ThreadDeletion::Later)
        thread->deleteLater();
    else
        delete thread;
    thread = nullptr;
}
