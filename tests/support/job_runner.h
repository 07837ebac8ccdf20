#pragma once

#include "utils/download_worker.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <functional>

class QThread;

// What a worker said over a job run as the program runs it: moved to a
// thread of its own, started by the thread's started signal.
struct JobResult
{
    QStringList statuses;
    QList<int> progress;
    QString message;
    QString cause;
    QString advice;
    bool success = false;
    bool finished = false;
};

// `before_start`, when given, sees the job's thread before it starts.
JobResult run_on_thread(DownloadWorker &worker, int timeout_ms = 120000,
                        const std::function<void(QThread &)> &before_start = {});
