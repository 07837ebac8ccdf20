#include "jobs/job_control.h"

#include "engine/engine.h"
#include "jobs/job_run.h"
#include "jobs/read_ahead.h"
#include "utils/download_worker.h"

#include <utility>

namespace {

// How long the request must stay unchanged before its page is read ahead.
constexpr int settle_after_paste_ms = 150;
constexpr int settle_after_key_ms = 400;

} // namespace

JobControl::JobControl(EngineFactory factory, QObject *parent) : QObject(parent), m_factory(std::move(factory))
{
    setObjectName(QStringLiteral("job_control"));
    m_read_ahead = new ReadAhead([this] { return make_engine(); }, [this] { return may_read_ahead(); }, this);
}

JobControl::~JobControl()
{
    stop();
}

void JobControl::set_engine_care(engine_install::EngineCare *care)
{
    delete m_care;
    m_care = care;
    m_care->setParent(this);
    connect(m_care, &engine_install::EngineCare::update_finished, this, &JobControl::on_update_finished);
    connect(m_care, &engine_install::EngineCare::offer_changed, this, &JobControl::offer_changed);
    // Started from the old files: the next job is to run the new ones.
    connect(m_care, &engine_install::EngineCare::engine_changed, m_read_ahead, &ReadAhead::engine_changed);
}

bool JobControl::engine_update_running() const
{
    return m_care && m_care->update_running();
}

bool JobControl::engine_check_running() const
{
    return m_care && m_care->checking();
}

bool JobControl::may_read_ahead() const
{
    return m_busy == Busy::None && !engine_update_running();
}

std::shared_ptr<engine::Engine> JobControl::make_engine()
{
    std::shared_ptr<engine::Engine> made = m_factory();
    if (made && !m_session.empty())
        made->use_cookies(m_session);
    return made;
}

void JobControl::set_busy(Busy busy)
{
    if (std::exchange(m_busy, busy) != busy)
        emit busy_changed(busy);
}

std::unique_ptr<JobRun> JobControl::start(const JobRequest &request)
{
    if (m_busy != Busy::None)
        return nullptr;
    m_last_job = request;
    // The page read ahead serves when it is the one this job reads, and
    // recent: the job then runs on its thread, after it.
    ReadAhead::Prepared prepared = m_read_ahead->take(request.job_url);
    m_job_engine = prepared.engine;
    set_busy(Busy::Job);
    return std::make_unique<JobRun>(request, std::move(prepared.engine), std::move(prepared.thread));
}

engine_install::EngineRemedy JobControl::job_ended(const JobOutcome &outcome, bool next_likely)
{
    m_job_engine.reset();
    set_busy(Busy::None);
    // Ready for the next job before the user can ask for it.
    if (next_likely)
        job_likely();
    if (!m_care)
        return {};
    if (outcome.success) {
        m_care->job_succeeded(outcome.youtube, outcome.program_release);
        return {};
    }
    return m_care->remedy(outcome.remedies, outcome.program_release);
}

void JobControl::abandon_job()
{
    if (m_busy != Busy::Job)
        return;
    m_job_engine->request_stop();
    m_job_engine.reset();
    set_busy(Busy::None);
}

void JobControl::job_likely()
{
    // The first sign of a job is also the moment to look for a newer engine.
    if (m_care)
        m_care->look_if_due();
    if (m_busy != Busy::Job)
        m_read_ahead->prepare_engine();
}

void JobControl::controls_changed(const JobRequest &request, bool type_chosen, bool typed)
{
    const QString &text = request.url;
    if (typed ? !text.isEmpty() : type_chosen)
        job_likely();
    int settle_ms = settle_after_paste_ms;
    if (typed) {
        // A paste brings many characters at once; a key, one. A page's whole
        // address pasted is read at once, so that a click soon after finds
        // the reading under way; what is typed is read once it settles.
        const bool pasted = text.size() > m_last_input.size() + 1;
        m_last_input = text;
        settle_ms = !pasted ? settle_after_key_ms : names_a_page(text) ? 0 : settle_after_paste_ms;
    }
    m_read_ahead->schedule(type_chosen && worth_reading_ahead(text) ? request.job_url : QString(), settle_ms);
}

void JobControl::use_session(const engine::Cookies &session)
{
    if (m_busy != Busy::None)
        return;
    // What was made ahead without it is made again.
    m_session = session;
    m_read_ahead->engine_changed();
    emit job_wanted(m_last_job);
}

JobControl::ActionResult JobControl::act(Action action)
{
    ActionResult result;
    switch (action) {
    case Action::InstallEngine:
    case Action::InstallNightly:
        result.taken = start_engine_update(action == Action::InstallNightly);
        break;
    case Action::ReturnToPrevious:
        result.taken = return_to_previous(&result.reason, &result.version);
        break;
    }
    return result;
}

bool JobControl::start_engine_update(bool nightly)
{
    // A daily look under way becomes the update asked for; the build of the
    // day cannot take it over.
    if (!m_care || m_busy != Busy::None || (nightly && m_care->update_running()))
        return false;
    m_job_again_after_update = nightly;
    set_busy(Busy::EngineUpdate);
    m_care->start_update(nightly);
    return true;
}

bool JobControl::return_to_previous(QString *reason, QString *version)
{
    if (!m_care || m_busy != Busy::None || m_care->update_running())
        return false;
    *reason = m_care->return_to_previous(version);
    return true;
}

void JobControl::on_update_finished(const engine_install::UpdateResult &result)
{
    if (m_busy != Busy::EngineUpdate)
        return;
    set_busy(Busy::None);
    const bool job_again = std::exchange(m_job_again_after_update, false);
    if (result.success && job_again && !m_last_job.url.isEmpty()) {
        emit job_wanted(m_last_job);
        return;
    }
    emit update_finished(result);
}

void JobControl::stop()
{
    abandon_job();
    m_read_ahead->stop();
    if (m_care)
        m_care->stop();
    m_job_again_after_update = false;
    set_busy(Busy::None); // an update followed ends here too
}
