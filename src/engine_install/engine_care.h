#pragma once

#include "engine/engine.h"

#include <QObject>
#include <QString>

#include <optional>

namespace engine_install {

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

// How an update the user followed ended: « Moteur installé : … », « Le
// moteur est déjà à jour : … » or « Le moteur reste à … », else why it
// failed, in French.
struct UpdateResult
{
    bool success = false;
    QString message;
};

// The engine's care beside the window, without widgets: its updates, the
// check of the engine a job would run and the line that offers a current
// one, the remedies of a failure, the way back to the previous release and
// the mark of a release that served YouTube. JobControl holds one where the
// program keeps an engine of its own (OwnEngineCare, own_engine_care.h);
// none elsewhere, and then nothing is fetched and no failure offers an
// engine.
class EngineCare : public QObject
{
    Q_OBJECT

public:
    using QObject::QObject;

    virtual bool checking() const = 0;
    // The engine's update: one at a time, the daily look or one asked for.
    virtual bool update_running() const = 0;
    // One the user follows now.
    virtual bool update_followed() const = 0;
    // Installs the latest engine (`nightly`: yt-dlp's build of the day),
    // taking over the daily look when it runs.
    virtual void start_update(bool nightly) = 0;
    // The daily look, when none was made in the last day.
    virtual void look_if_due() = 0;
    // What may cure a job's failure with `remedies`, of the engine; the job
    // ran the program's own release when `program_release`.
    virtual EngineRemedy remedy(const engine::Remedies &remedies, bool program_release) const = 0;
    // A job succeeded; on YouTube, on the program's own release in use, a
    // later failure is no longer blamed on the update that brought it.
    virtual void job_succeeded(bool youtube, bool program_release) = 0;
    // Back to the release the last update replaced: empty, or the reason it
    // could not, in French. The version now in use in `version`.
    virtual QString return_to_previous(QString *version) = 0;
    // Ends the check and the update at once.
    virtual void stop() = 0;

signals:
    // The line under « Valider » when the engine a job would run cannot read
    // today's YouTube, or there is none (`no_engine`); empty: none.
    void offer_changed(const QString &line, bool no_engine);
    // A newer or an earlier engine is in place: what was started from the
    // old files is to go.
    void engine_changed();
    // The update the user follows, as it goes and when it ends.
    void update_progress(int percent);
    void update_status(const QString &text);
    void update_finished(const engine_install::UpdateResult &result);
};

} // namespace engine_install

Q_DECLARE_METATYPE(engine_install::UpdateResult)
