#pragma once

#include "engine/cookies.h"
#include "jobs/job_request.h"
#include "utils/download_worker.h"
#include "window/failure_offer.h"

#include <QByteArray>
#include <QString>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>

class QCoreApplication;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QThread;
class QTimer;
class QVBoxLayout;
class Desktop;
class DownloadWorker;
class QDragEnterEvent;
class QDropEvent;
class ProgressPopup;
class RainbowButton;
class ReadAhead;

namespace engine {
class Engine;
}
namespace engine_install {
struct EngineChoice;
class EngineCare;
struct Releases;
} // namespace engine_install

// --- Start-up ---

// The folder beside the program that is expected to hold the FFmpeg tools.
QString ffmpeg_folder(const QString &base_folder);

// PATH with `folder` in front: folder, list separator, previous value (the
// empty text when PATH was unset). Nothing is checked or deduplicated.
QByteArray prefixed_path(const QString &folder, const std::optional<QByteArray> &previous);

// Puts `folder` first on this process's PATH, so every child inherits it.
void prepend_to_path(const QString &folder);

// Our yt-dlp helper: beside the program, else in the data folder of an
// installed program (../share/telechargeur); empty when neither has it.
QString engine_helper_script(const QString &base_folder);

// Loads Qt's own French texts (context menus, dialog buttons) when the
// catalogue is installed; without it the program starts all the same.
void install_qt_translations(QCoreApplication &application);

// --- The window ---

using EngineFactory = std::function<std::shared_ptr<engine::Engine>()>;

class Menu_telechargement : public QWidget
{
    Q_OBJECT

public:
    // `engine_factory` gives each job its engine.
    explicit Menu_telechargement(EngineFactory engine_factory, QWidget *parent = nullptr);
    ~Menu_telechargement() override;

    bool job_running() const { return thread != nullptr; }
    bool engine_update_running() const;
    // The URL being read ahead of a job, or read already; empty when none.
    QString read_ahead_url() const;
    bool reading_ahead() const;
    ReadAhead *read_ahead() const { return m_read_ahead; }
    // The user's YouTube session that every job uses, once chosen after a
    // refusal; kept for this run only.
    const engine::Cookies &session() const { return m_session; }

    // Where the program's own engine comes from. Once set, a failure that a
    // newer engine may cure offers to install one, and an engine of the
    // program's own is kept current. Never set: nothing is ever fetched.
    // `choose`, when given, names the engine a job would run: it is checked
    // at once, and a line under « Valider » offers to install a current one
    // when it cannot read today's YouTube.
    void offer_engine_updates(const engine_install::Releases &releases, const QString &folder,
                              std::function<engine_install::EngineChoice()> choose = {});

    QLabel *label = nullptr;
    QComboBox *combo_box = nullptr;
    QLineEdit *input = nullptr;
    QComboBox *ChoiceDownload = nullptr;
    RainbowButton *rainbow_button = nullptr;
    QPushButton *button = nullptr;
    QVBoxLayout *layout = nullptr;
    std::unique_ptr<ProgressPopup> progress_popup;
    QThread *thread = nullptr;
    DownloadWorker *worker = nullptr;
    engine_install::EngineCare *engine_care = nullptr; // set by offer_engine_updates()
    Desktop *desktop = nullptr; // what the desktop is told of the jobs
    // The offer of a current engine, under « Valider »; hidden unless needed.
    QWidget *engine_offer = nullptr;
    QLabel *engine_offer_text = nullptr;
    QPushButton *engine_offer_button = nullptr;
    bool engine_check_running() const;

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

protected:
    void closeEvent(QCloseEvent *event) override;
    // A link dropped anywhere on the window fills the URL field.
    void dragEnterEvent(QDragEnterEvent *event) override;
    void dropEvent(QDropEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    // The Part's widgets, in their order, and what follows each of them.
    void make_controls();
    void connect_controls();
    // What the widgets ask for now; the type is Music unless "Vidéo" is chosen.
    JobRequest current_request() const;
    void start_job(const JobRequest &request);
    // A new engine for a job or a reading ahead, with the session chosen.
    std::shared_ptr<engine::Engine> make_engine();
    // Ends the running job: hides the popup, waits for the job's thread,
    // hands thread and worker to deferred deletion and forgets them.
    void end_job();
    // The same for a job cut short: it is stopped first, and its result
    // never arrives.
    void abandon_job();
    // Ends the job, the reading ahead and the engine's update, each waited for.
    void end_all();
    // At the first sign of a job to come: the engine's daily look, and the
    // next job's engine made now, so it can start ahead what the job needs.
    void prepare_for_next_job();
    // The input, a type or a choice changed: what the job would download is
    // read ahead once it has stayed so for `settle_ms`.
    void schedule_read_ahead(int settle_ms);
    void on_update_finished(bool success, const QString &message);
    // The line under « Valider », as the engine's check says it.
    void on_engine_checked(const QString &line);
    void place_engine_offer();
    // The success box, with what was saved and where, and the folder a click away.
    void show_success(const JobOutcome &outcome);
    // The failure's box, with what may cure it a click away.
    void show_failure(const JobOutcome &outcome);
    // The files saved, shown in the file manager; a box when nothing can.
    void show_saved(const QStringList &saved);

    EngineFactory m_engine_factory;
    std::shared_ptr<engine::Engine> m_job_engine;
    ReadAhead *m_read_ahead = nullptr;
    QString m_last_input;
    JobRequest m_last_job;
    bool m_job_again_after_update = false;
    engine::Cookies m_session;
};
