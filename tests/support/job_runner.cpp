/*
 * Runs a worker on a fresh thread while the caller waits in a local event loop, and gathers its
 * signals into a JobResult until it finishes or the time is up.
 */
#include "job_runner.h"

#include <QEventLoop>
#include <QThread>
#include <QTimer>

JobResult run_on_thread(DownloadWorker &worker, int timeout_ms, const std::function<void(QThread &)> &before_start)
{
    JobResult result;
    QThread thread;
    thread.setObjectName(QStringLiteral("test-job"));
    worker.moveToThread(&thread);
    QEventLoop loop;
    QObject::connect(&thread, &QThread::started, &worker, &DownloadWorker::run);
    // With the loop as receiver, these lambdas run on the calling thread, so result needs no lock.
    QObject::connect(&worker, &DownloadWorker::update_status, &loop,
                     [&](const QString &text) { result.statuses << text; });
    QObject::connect(&worker, &DownloadWorker::progress_changed, &loop, [&](int value) { result.progress << value; });
    QObject::connect(&worker, &DownloadWorker::finished, &loop, [&](const JobOutcome &outcome) {
        result.message = outcome.message;
        result.cause = outcome.cause;
        result.advice = outcome.advice;
        result.success = outcome.success;
        result.finished = true;
        loop.quit();
    });
    // On a timeout, finished stays false.
    QTimer::singleShot(timeout_ms, &loop, &QEventLoop::quit);
    if (before_start)
        before_start(thread);
    thread.start();
    loop.exec();
    thread.quit();
    // Has no time limit: it returns once the worker's run() has.
    thread.wait();
    return result;
}
