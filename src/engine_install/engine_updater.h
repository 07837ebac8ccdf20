#pragma once

#include "engine_install/engine_care.h"

#include "engine_install/engine_folder.h"

#include "platform/thread_end.h"

#include <QObject>
#include <QString>

#include <memory>

class QThread;

namespace engine_install {

class EngineUpdate;

// The program's engine kept current, for a window: an update the user asked
// for, shown as it goes, and the daily look at the first sign of a job, in
// the background. Each runs on a thread of its own; this object lives on the
// window's, and says what happens by its signals only.
class EngineUpdater : public QObject
{
    Q_OBJECT

public:
    EngineUpdater(Releases releases, QString folder, QObject *parent = nullptr);
    // Stops an update still running; what it fetched is removed.
    ~EngineUpdater() override;

    bool running() const { return m_thread != nullptr; }
    // Whether the running update is the one the user asked for.
    bool followed() const { return m_thread && m_followed; }

    const QString &folder() const { return m_folder; }

    // The user's request; nothing when an update they asked for already
    // runs. `nightly`: the newest build of the day rather than the channel
    // in use. The daily look, when it runs, is the update asked for: from
    // then on it is followed, and its end told.
    void start(bool nightly = false);
    // The first sign of a job: the daily look, when one is due.
    void look_if_due();
    // Ends a running update at once, leaving the engine as it was.
    void stop();

signals:
    // The update the user follows, under the names the window hears them by.
    void update_progress(int percent);
    void update_status(const QString &text);
    // How it ended (« Le moteur reste à … »: the newest is the release left
    // for the previous).
    void update_finished(const engine_install::UpdateResult &result);
    // A newer engine is in place: what was started from the old files is to go.
    void engine_changed();

private:
    void begin(bool shown, bool nightly = false);
    // The running update's progress, passed on to the window.
    void follow();
    void on_finished(const QString &reason, bool success);

    Releases m_releases;
    QString m_folder;
    platform::OwnedThread m_thread;
    std::unique_ptr<EngineUpdate> m_update; // lives on m_thread while it runs
    bool m_followed = false;
};

} // namespace engine_install
