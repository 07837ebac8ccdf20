#pragma once

#include "jobs/job_control.h"
#include "jobs/job_request.h"
#include "jobs/job_run.h"
#include "utils/download_worker.h"

#include <QByteArray>
#include <QString>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>

class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QVBoxLayout;
class Desktop;
class DownloadWorker;
class ProgressPopup;
class RainbowButton;

namespace engine {
class Engine;
}
namespace engine_install {
class EngineCare;
struct EngineRemedy;
struct UpdateResult;
} // namespace engine_install

// --- Start-up ---

// The folder beside the program that is expected to hold the FFmpeg tools.
QString ffmpeg_folder(const QString &base_folder);

// PATH with `folder` in front: folder, list separator, previous value (the
// empty text when PATH was unset). Nothing is checked or deduplicated.
QByteArray prefixed_path(const QString &folder, const std::optional<QByteArray> &previous);

// Puts `folder` first on this process's PATH, so every child inherits it.
void prepend_to_path(const QString &folder);

// --- The window ---

using EngineFactory = std::function<std::shared_ptr<engine::Engine>()>;

class Menu_telechargement : public QWidget
{
    Q_OBJECT

public:
    // `engine_factory` gives each job its engine.
    explicit Menu_telechargement(EngineFactory engine_factory, QWidget *parent = nullptr);
    ~Menu_telechargement() override;

    bool job_running() const;
    // What the start found to say (the items kept apart, placed or still
    // waiting), in a box once the window shows; nothing when empty.
    void tell_at_start(const QString &text);

    // The engine's care, which the window's JobControl then owns. Once set,
    // a failure that a newer engine may cure offers to install one, and the
    // line under « Valider » offers a current one when the engine a job
    // would run cannot read today's YouTube.
    void take_engine_care(engine_install::EngineCare *care);

    QLabel *label = nullptr;
    QComboBox *combo_box = nullptr;
    QLineEdit *input = nullptr;
    QComboBox *ChoiceDownload = nullptr;
    RainbowButton *rainbow_button = nullptr;
    QPushButton *button = nullptr;
    QVBoxLayout *layout = nullptr;
    std::unique_ptr<ProgressPopup> progress_popup;
    // The running job's thread and worker, as its JobRun holds them; none
    // when idle.
    QThread *thread = nullptr;
    DownloadWorker *worker = nullptr;

public slots:
    void on_main_combo_changed(const QString &text);
    void start_download();
    void on_download_finished(const JobOutcome &outcome);
    // Installs the latest engine, followed in the popup; the result is told
    // in a box.
    // `nightly`: yt-dlp's build of the day, and the job asked again once it is in place.
    void start_engine_update(bool nightly = false);
    // Back to the release the last update replaced, by one rename.
    void return_to_previous_engine();
    // The window system asked to close the window while the popup blocked
    // it (Qt drops such a request): the job, or the update, is stopped and
    // the program ends once the user says so.
    void close_asked();

protected:
    void closeEvent(QCloseEvent *event) override;

private:
    // The Part's widgets, in their order, and what follows each of them.
    void make_controls();
    void connect_controls();
    // What the widgets ask for now; the type is Music unless "Vidéo" is chosen.
    JobRequest current_request() const;
    void start_job(const JobRequest &request);
    // While a job or an update runs: its popup brought back, and a box that
    // says nothing else starts. False when nothing runs.
    bool refuse_while_busy();
    // Ends the running job: hides the popup, and its run, its thread waited
    // for.
    void end_job();
    // Ends the job cut short, the reading ahead and the engine's update,
    // each waited for.
    void end_all();
    // The URL field (`typed`), the type or the playlist choice changed.
    void controls_changed(bool typed);
    // The popup follows an update the user asked for.
    void on_busy_changed(JobControl::Busy busy);
    void on_update_finished(const engine_install::UpdateResult &result);
    // The success box, with what was saved and where, and the folder a click away.
    void show_success(const JobOutcome &outcome);
    // The failure's box, with what may cure it a click away.
    void show_failure(const JobOutcome &outcome, const engine_install::EngineRemedy &remedy);
    // The files saved, shown in the file manager; a box when nothing can.
    void show_saved(const QStringList &saved);

    JobControl *m_control = nullptr;
    std::unique_ptr<JobRun> m_run; // the job that runs, owner of its thread and worker
    Desktop *m_desktop = nullptr; // what the desktop is told of the jobs
};
