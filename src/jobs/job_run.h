#pragma once

#include "jobs/job_request.h"
#include "platform/thread_end.h"
#include "utils/download_worker.h"

#include <QObject>
#include <QString>

#include <memory>

class QThread;

namespace engine {
class Engine;
}

// One job as it runs: its worker, made for the request, on a thread of its
// own that this run alone owns, started and the worker's run queued on it
// (after the page's reading, when the reading ahead had the thread running
// already). It tells what the worker says, and ends the thread, waited for,
// when it goes.
class JobRun : public QObject
{
    Q_OBJECT

public:
    JobRun(const JobRequest &request, std::shared_ptr<engine::Engine> engine, platform::OwnedThread thread,
           QObject *parent = nullptr);
    ~JobRun() override;

    QThread *thread() const { return m_thread.get(); }
    DownloadWorker *worker() const { return m_worker; }

signals:
    void progress(int percent);
    void status(const QString &text);
    void ended(const JobOutcome &outcome);

private:
    platform::OwnedThread m_thread;
    DownloadWorker *m_worker = nullptr; // lives on m_thread, deleted as it ends
};
