#pragma once

#include "engine/engine.h"
#include "engine_install/engine_folder.h"
#include "platform/thread_end.h"

#include <QObject>
#include <QString>

#include <atomic>
#include <functional>
#include <optional>

class QThread;

namespace engine_install {

class EngineUpdater;

// What a failure's box offers of the engine: the release the last update
// replaced, yt-dlp's build of the day, or a current engine.
struct EngineRemedy
{
    std::optional<QString> back_to; // the previous release's version
    bool nightly = false; // yt-dlp's build of the day
    bool install = false; // a current engine
};

// What the remedies of a failure depend on, of the engine and its updates.
struct EngineState
{
    bool update_followed = false; // the user follows an update now: nothing more is offered
    bool update_running = false; // the daily look runs: it becomes the update asked for
    bool own_release = false; // the program's own release is what jobs run
    std::optional<QString> unproven_previous; // the release an update replaced, while this one never served YouTube
    bool stable = false; // the release in use is of the stable channel
    bool newest = false; // it is the newest, as a look of the last day found it
};

// What a failure whose `remedies` are these offers of the engine, in that
// state: the way back when the new release failed on YouTube before it ever
// served it, the build of the day when the stable release is the newest,
// else a current engine.
EngineRemedy choose_remedy(const engine::Remedies &remedies, const EngineState &state);

// The engine's care beside the window, without widgets: its updates, the
// check of the engine a job would run (on a thread of its own) and the line
// that offers a current one, the remedies of a failure, the way back to the
// previous release and the mark of a release that served YouTube. The
// window holds it, listens to its signals and shows what it hears.
class EngineCare : public QObject
{
    Q_OBJECT

public:
    // `choose`, when given, names the engine a job would run: it is checked
    // at once, and again whenever the engine changes.
    EngineCare(const Releases &releases, const QString &folder, std::function<EngineChoice()> choose,
               QObject *parent = nullptr);
    // Ends the check and the update, each waited for.
    ~EngineCare() override;

    const QString &folder() const;
    bool checking() const { return m_check != nullptr; }

    // The engine's update: one at a time, the daily look or one asked for.
    bool update_running() const;
    // One the user follows now.
    bool update_followed() const;
    // Installs the latest engine (`nightly`: yt-dlp's build of the day),
    // taking over the daily look when it runs.
    void start_update(bool nightly);
    // The daily look, when none was made in the last day.
    void look_if_due();

    // What may cure a job's failure with `remedies`, of the engine; the job
    // ran the program's own release when `program_release`.
    EngineRemedy remedy(const engine::Remedies &remedies, bool program_release) const;
    // A job succeeded; on YouTube, on the program's own release in use, a
    // later failure is no longer blamed on the update that brought it.
    void job_succeeded(bool youtube, bool program_release);
    // Back to the release the last update replaced, by one rename: empty,
    // or the reason it could not, in French. The version now in use in
    // `version`.
    QString return_to_previous(QString *version);
    // Ends the check and the update at once.
    void stop();

signals:
    // The line under « Valider » when the engine a job would run cannot read
    // today's YouTube; empty: none.
    void offer_changed(const QString &line);
    // A newer or an earlier engine is in place: what was started from the
    // old files is to go.
    void engine_changed();
    // The update the user follows, as it goes and when it ends.
    void update_progress(int percent);
    void update_status(const QString &text);
    void update_finished(bool success, const QString &message);

private:
    void check();
    void on_checked(const QString &line);

    EngineUpdater *m_updates = nullptr;
    std::function<EngineChoice()> m_choose;
    OwnedThread m_check;
    std::atomic<bool> m_check_stop{false};
    bool m_check_again = false;
};

} // namespace engine_install
