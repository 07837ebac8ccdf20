#pragma once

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
class DownloadWorker;
class ProgressPopup;
class RainbowButton;

namespace engine {
class Engine;
}
namespace engine_install {
class EngineUpdate;
struct Releases;
}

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
    bool engine_update_running() const { return update_thread != nullptr; }
    // The URL being inspected ahead of a job, or inspected already; empty when none.
    QString early_inspection_url() const;
    bool early_inspection_running() const;

    // Where the program's own engine comes from. Once set, a failure that a
    // newer engine may cure offers to install one, and an engine of the
    // program's own is kept current. Never set: nothing is ever fetched.
    void offer_engine_updates(const engine_install::Releases &releases, const QString &folder);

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
    QThread *update_thread = nullptr;
    engine_install::EngineUpdate *update = nullptr;

public slots:
    void on_main_combo_changed(const QString &text);
    void start_download();
    void on_download_finished(const QString &message, bool success, const QString &advice = QString(),
                              bool engine_update = false);
    // Installs the latest engine, followed in the popup; the result is told
    // in a box. `shown` false: in the background, told only in the log.
    void start_engine_update(bool shown = true);

protected:
    void closeEvent(QCloseEvent *event) override;

private:
    // Ends the running job: hides the popup, waits for the job's thread,
    // hands thread and worker to deferred deletion and forgets them. With
    // `stop`, the job is cut short first and its result never arrives.
    void end_job(bool stop);
    // Makes the next job's engine now, so it can start ahead what the job
    // needs first: called at the first sign of a job to come.
    void prepare_next_engine();
    // Inspects the URL as the job would, once the input has settled: a
    // click then finds the page read. `delay_ms` is how long it must settle.
    void schedule_early_inspection(int delay_ms);
    void start_early_inspection();
    // Ends the early inspection and forgets it, with its engine.
    void discard_early_inspection();
    // The URL a job would download with the current input.
    QString job_url() const;
    void on_update_finished(const QString &reason, bool success);
    // Puts a checked update in place, and says how it went when it was shown.
    void finish_update(const QString &reason, bool success);
    // Ends a running update: stopped, its thread waited for, its files removed.
    void end_update();

    EngineFactory m_engine_factory;
    std::shared_ptr<engine::Engine> m_job_engine;
    std::shared_ptr<engine::Engine> m_next_engine;
    struct EarlyInspection;
    std::unique_ptr<EarlyInspection> m_early;
    QTimer *m_early_timer = nullptr;
    QString m_last_input;
    std::unique_ptr<engine_install::Releases> m_releases;
    QString m_engine_folder;
    bool m_update_shown = false;
    // A background update that finished while a job ran: put in place once the job ends.
    bool m_update_waits = false;
};
