/*
 * Runs one EngineUpdate at a time on a worker thread and turns its end into signals for the
 * window. A non-null m_thread means an update is running: begin() sets it, and on_finished() or
 * stop() clears it. m_followed decides whether the outcome is told to the window or only logged.
 */
#include "engine_install/engine_updater.h"

#include "engine_install/engine_update.h"
#include "platform/thread_end.h"

#include <QThread>

namespace engine_install {

EngineUpdater::EngineUpdater(Releases releases, QString folder, QObject *parent)
    : QObject(parent), m_releases(std::move(releases)), m_folder(std::move(folder))
{}

EngineUpdater::~EngineUpdater()
{
    stop();
}

void EngineUpdater::start(bool nightly)
{
    if (!m_thread) {
        // A background look follows the channel in use, so only a request for that channel can
        // take it over below; a nightly request during a run changes nothing.
        begin(true, nightly);
    } else if (!m_followed && !nightly) {
        m_followed = true;
        follow();
    }
}

void EngineUpdater::look_if_due()
{
    if (m_thread || !check_due(m_folder))
        return;
    // Noted at once: a look that fails is not tried again at every key.
    note_check(m_folder);
    begin(false);
}

void EngineUpdater::begin(bool shown, bool nightly)
{
    m_followed = shown;
    m_thread.reset(new QThread);
    m_thread->setObjectName(QStringLiteral("engine-update"));
    m_update = std::make_unique<EngineUpdate>(
        m_releases, m_folder, nightly ? EngineUpdate::Follow::Nightly : EngineUpdate::Follow::ChannelInUse);
    // Moved before the connections are used, so that run() executes on the worker while
    // on_finished() is queued to this object's thread. The update has no parent, which
    // moveToThread() requires.
    m_update->moveToThread(m_thread.get());
    connect(m_thread.get(), &QThread::started, m_update.get(), &EngineUpdate::run);
    connect(m_update.get(), &EngineUpdate::finished, this, &EngineUpdater::on_finished);
    // Connected before the thread starts, so that the first status is not missed.
    if (shown)
        follow();
    m_thread->start();
}

void EngineUpdater::follow()
{
    connect(m_update.get(), &EngineUpdate::update_progress, this, &EngineUpdater::update_progress);
    connect(m_update.get(), &EngineUpdate::update_status, this, &EngineUpdater::update_status);
}

void EngineUpdater::on_finished(const QString &reason, bool success)
{
    // A finished signal already queued when stop() ran can still be delivered, with no update left
    // to read.
    if (!m_thread)
        return;
    // The thread goes before the update is read and deleted, since a QObject must not be destroyed
    // while its thread may still deliver events to it.
    m_thread.reset();
    const bool news = success && m_update->brings_news();
    const QString versions = m_update->versions();
    const QString passed_over = m_update->passed_over();
    m_update.reset();

    // Sent for background updates too, and ahead of the result, so the old engine can be let go
    // before the window is told.
    if (news)
        emit engine_changed();
    if (!m_followed) {
        if (!success)
            qWarning("Vérification du moteur : %s", qUtf8Printable(reason));
        else if (news)
            qInfo("Moteur mis à jour : %s", qUtf8Printable(versions));
        return;
    }
    // With news, the ordinary message is given even if a release was passed over.
    if (success && !news && !passed_over.isEmpty())
        emit update_finished(
            UpdateResult{true,
                         QStringLiteral("Le moteur reste à %1 : la dernière version publiée, yt-dlp %2, est celle "
                                        "que vous avez quittée pour la précédente. Elle ne sera pas réinstallée ; "
                                        "la suivante le sera.")
                             .arg(versions, passed_over)});
    else if (success)
        emit update_finished(UpdateResult{true,
                                          news ? QStringLiteral("Moteur installé : %1.").arg(versions)
                                               : QStringLiteral("Le moteur est déjà à jour : %1.").arg(versions)});
    else
        emit update_finished(UpdateResult{false, EngineUpdate::error_prefix() + reason});
}

void EngineUpdater::stop()
{
    if (!m_thread)
        return;
    // Cut off first, so that the ending run reports nothing more; the stop is then requested
    // before the thread is ended, to keep that wait short.
    disconnect(m_update.get(), nullptr, this, nullptr);
    m_update->request_stop();
    m_thread.reset();
    m_update.reset(); // removes what it fetched
}

} // namespace engine_install
