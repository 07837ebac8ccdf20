#include "jobs/job_run.h"

#include "utils/download_musique.h"
#include "utils/download_video.h"

#include <QThread>

#include <utility>

using platform::OwnedThread;

JobRun::JobRun(const JobRequest &request, std::shared_ptr<engine::Engine> engine, OwnedThread thread, QObject *parent)
    : QObject(parent), m_thread(std::move(thread))
{
    // Made here, on the caller's thread, then moved: the video worker's
    // constructor cleans the URL and writes its trace lines at once.
    if (request.type == JobRequest::Type::Video)
        m_worker = new DownloadVideoWorker(request.url, request.single_video, std::move(engine));
    else
        m_worker = new DownloadAudioWorker(request.url, std::move(engine));
    m_worker->moveToThread(m_thread.get());
    // The worker goes with its thread: deferred deletions are run as it ends.
    connect(m_thread.get(), &QThread::finished, m_worker, &QObject::deleteLater);
    connect(m_worker, &DownloadWorker::progress_changed, this, &JobRun::progress);
    connect(m_worker, &DownloadWorker::update_status, this, &JobRun::status);
    connect(m_worker, &DownloadWorker::finished, this, &JobRun::ended);
    // Queued either way: after what the thread has queued already (the
    // page read ahead), or as soon as it starts.
    if (!m_thread->isRunning())
        m_thread->start();
    QMetaObject::invokeMethod(m_worker, &DownloadWorker::run, Qt::QueuedConnection);
}

JobRun::~JobRun()
{
    // Nobody is left to read what it still says.
    disconnect(m_worker, nullptr, this, nullptr);
    m_thread.reset();
}
