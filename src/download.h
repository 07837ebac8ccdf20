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
class QVBoxLayout;
class DownloadWorker;
class ProgressPopup;
class RainbowButton;

namespace engine {
class Engine;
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

public slots:
    void on_main_combo_changed(const QString &text);
    void start_download();
    void on_download_finished(const QString &message, bool success, const QString &advice = QString());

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

    EngineFactory m_engine_factory;
    std::shared_ptr<engine::Engine> m_job_engine;
    std::shared_ptr<engine::Engine> m_next_engine;
};
