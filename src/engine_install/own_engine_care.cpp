#include "engine_install/own_engine_care.h"

#include "engine/ytdlp/ytdlp_version.h"
#include "engine_install/engine_check.h"
#include "engine_install/engine_updater.h"
#include "platform/thread_end.h"

#include <QDir>
#include <QThread>

namespace engine_install {

OwnEngineCare::OwnEngineCare(const Releases &releases, const QString &folder, std::function<EngineChoice()> choose,
                             QObject *parent)
    : EngineCare(parent), m_updates(new EngineUpdater(releases, folder, this)), m_choose(std::move(choose))
{
    connect(m_updates, &EngineUpdater::engine_changed, this, &EngineCare::engine_changed);
    connect(m_updates, &EngineUpdater::update_progress, this, &EngineCare::update_progress);
    connect(m_updates, &EngineUpdater::update_status, this, &EngineCare::update_status);
    connect(m_updates, &EngineUpdater::update_finished, this, [this](UpdateResult result) {
        // A yt-dlp put beside the program by hand comes before the program's
        // own: installed, this one would not serve until it goes.
        if (result.success && m_choose && own_engine_installed(this->folder())) {
            const EngineChoice choice = m_choose();
            if (!choice.program_release)
                result.message += QStringLiteral(" Le yt-dlp placé à côté du programme (%1) passe avant lui : "
                                                 "retirez-le pour que les téléchargements utilisent le moteur "
                                                 "installé.")
                                      .arg(QDir::toNativeSeparators(choice.yt_dlp));
        }
        emit update_finished(result);
    });
    connect(m_updates, &EngineUpdater::engine_changed, this, &OwnEngineCare::check);
    check();
}

OwnEngineCare::~OwnEngineCare()
{
    stop();
}

const QString &OwnEngineCare::folder() const
{
    return m_updates->folder();
}

bool OwnEngineCare::update_running() const
{
    return m_updates->running();
}

bool OwnEngineCare::update_followed() const
{
    return m_updates->followed();
}

void OwnEngineCare::start_update(bool nightly)
{
    m_updates->start(nightly);
}

void OwnEngineCare::look_if_due()
{
    m_updates->look_if_due();
}

void OwnEngineCare::stop()
{
    m_check_stop = true;
    m_check.reset();
    m_updates->stop();
}

void OwnEngineCare::check()
{
    if (!m_choose)
        return;
    if (m_check) {
        m_check_again = true;
        return;
    }
    m_check_stop = false;
    m_check.reset(QThread::create([this, choose = m_choose] {
        const EngineCheck checked = check_engine(choose(), &m_check_stop);
        QMetaObject::invokeMethod(
            this, [this, line = checked.line(), missing = checked.missing] { on_checked(line, missing); },
            Qt::QueuedConnection);
    }));
    m_check->setObjectName(QStringLiteral("engine-check"));
    m_check->start();
}

void OwnEngineCare::on_checked(const QString &line, bool no_engine)
{
    if (!m_check)
        return;
    m_check.reset();
    if (std::exchange(m_check_again, false)) {
        check();
        return;
    }
    // Nothing is fetched without the click.
    emit offer_changed(line, no_engine);
}

EngineRemedy choose_remedy(const engine::Remedies &remedies, const EngineState &state)
{
    EngineRemedy remedy;
    if (state.update_followed)
        return remedy;
    // The daily look runs: it is the update, followed once asked for.
    if (state.update_running) {
        remedy.install = remedies.engine_update || (remedies.engine_cause && state.own_release);
        return remedy;
    }
    if (remedies.engine_cause && state.own_release) {
        // The release an update brought failed on YouTube before it ever served it.
        remedy.back_to = state.unproven_previous;
        // The newest release: the fix may be in the build of the day. Else a
        // look may find a newer release.
        remedy.nightly = state.stable && state.newest;
        remedy.install = state.stable && !remedy.nightly;
    }
    remedy.install = remedy.install || (remedies.engine_update && !remedy.nightly);
    return remedy;
}

EngineRemedy OwnEngineCare::remedy(const engine::Remedies &remedies, bool program_release) const
{
    EngineState state;
    state.update_followed = m_updates->followed();
    state.update_running = m_updates->running();
    state.own_release = program_release;
    if (state.own_release && !state.update_followed && !state.update_running) {
        if (const std::optional<PreviousRelease> previous = previous_release(folder()); previous && !previous->proven)
            state.unproven_previous = previous->release.version;
        const std::optional<InstalledRelease> installed = installed_release(folder());
        state.stable = installed && installed->channel == Channel::Stable;
        state.newest = installed && !engine::outdated(installed->version) && !check_due(folder());
    }
    return choose_remedy(remedies, state);
}

void OwnEngineCare::job_succeeded(bool youtube, bool program_release)
{
    // The release an update brought has served YouTube: a later failure is not its fault.
    if (youtube && program_release)
        note_youtube_success(folder());
}

QString OwnEngineCare::return_to_previous(QString *version)
{
    const QString reason = engine_install::return_to_previous(folder());
    if (!reason.isEmpty())
        return reason;
    // What was started ahead ran the release left.
    emit engine_changed();
    check();
    const std::optional<InstalledRelease> now = installed_release(folder());
    *version = now ? now->version : QString();
    return {};
}

} // namespace engine_install
