#pragma once

#include "engine/cookies.h"
#include "engine_install/engine_care.h"
#include "jobs/job_request.h"
#include "platform/thread_end.h"

#include <QObject>
#include <QString>

#include <functional>
#include <memory>

struct JobOutcome;
class JobRun;
class ReadAhead;

namespace engine {
class Engine;
}

// The course of the jobs beside the window, without widgets: what runs now
// (one thing at a time), the engine a job runs and the thread it runs on,
// the session chosen after a refusal, the job asked again after an update,
// the reading ahead and the engine's care. The window asks it once before a
// job and once after, and shows what its signals say.
class JobControl : public QObject
{
    Q_OBJECT

public:
    // What runs now. A daily look for a newer engine, unseen, is none of
    // these: a job may start meanwhile.
    enum class Busy { None, Job, EngineUpdate };
    Q_ENUM(Busy)

    using EngineFactory = std::function<std::shared_ptr<engine::Engine>()>;

    // `factory` gives each job its engine.
    explicit JobControl(EngineFactory factory, QObject *parent = nullptr);
    // Ends the job's engine, the reading ahead and the engine's care, each waited for.
    ~JobControl() override;

    // The engine's care (see EngineCare), which this control now owns; never
    // set where the program keeps no engine of its own: nothing is ever
    // fetched and no failure offers an engine.
    void set_engine_care(engine_install::EngineCare *care);

    Busy busy() const { return m_busy; }
    bool engine_update_running() const;
    bool engine_check_running() const;
    // The user's YouTube session that every job uses, once chosen after a
    // refusal; kept for this run only.
    const engine::Cookies &session() const { return m_session; }
    ReadAhead &read_ahead() const { return *m_read_ahead; }

    // A job for `request`, running: its engine made or read ahead with its
    // page, on the thread that read it. Null when something else runs.
    std::unique_ptr<JobRun> start(const JobRequest &request);
    // After it: what the failure's box offers of the engine (nothing on a
    // success). `next_likely`: the window shows a type already, so the next
    // job's engine is made now.
    engine_install::EngineRemedy job_ended(const JobOutcome &outcome, bool next_likely);
    // The job is cut short: its processes are stopped; its result is not awaited.
    void abandon_job();

    // A job is likely (a type chosen, text typed): the engine's daily look,
    // and the next job's engine made now.
    void job_likely();
    // The window's controls now ask for `request`; `type_chosen`: a type
    // is chosen; `typed`: the URL field changed, else the type or the
    // playlist choice. A job is likely; the page it would download is read
    // ahead once the request stays the same a little while.
    void controls_changed(const JobRequest &request, bool type_chosen, bool typed);

    // The session the user chose after a refusal: every job goes with it
    // from now on, and the refused one is asked again.
    void use_session(const engine::Cookies &session);
    // What a box's choice, or the line under « Valider », asks of the engine.
    enum class Action {
        InstallEngine, // the latest engine
        InstallNightly, // yt-dlp's build of the day, and the last job asked again once it is in place
        ReturnToPrevious, // back to the release the last update replaced
    };
    struct ActionResult
    {
        bool taken = false; // false: refused, something else runs
        QString reason; // ReturnToPrevious: empty, or why it could not, in French
        QString version; // ReturnToPrevious: the version now in use
    };
    ActionResult act(Action action);

    // Ends the job, the reading ahead and the engine's care at once.
    void stop();

signals:
    void busy_changed(JobControl::Busy busy);
    // A job to run now, asked again after a session was chosen or an update.
    void job_wanted(const JobRequest &request);
    // The line under « Valider » (see EngineCare::offer_changed).
    void offer_changed(const QString &line, bool no_engine);
    // The update the user followed ended (its progress and status go from
    // the care to the window's popup directly).
    void update_finished(const engine_install::UpdateResult &result);

private:
    bool start_engine_update(bool nightly);
    bool return_to_previous(QString *reason, QString *version);
    // Whether a page may be read ahead now: nothing runs, not even a daily look.
    bool may_read_ahead() const;
    std::shared_ptr<engine::Engine> make_engine();
    void set_busy(Busy busy);
    void on_update_finished(const engine_install::UpdateResult &result);

    EngineFactory m_factory;
    Busy m_busy = Busy::None;
    std::shared_ptr<engine::Engine> m_job_engine;
    JobRequest m_last_job;
    bool m_job_again_after_update = false;
    engine::Cookies m_session;
    QString m_last_input;
    ReadAhead *m_read_ahead = nullptr;
    engine_install::EngineCare *m_care = nullptr; // set by set_engine_care()
};
