#include "download.h"

#include "engine/engine.h"
#include "engine_install/engine_folder.h"
#include "engine_install/engine_update.h"
#include "utils/bouton_radiant.h"
#include "utils/download_musique.h"
#include "utils/download_video.h"
#include "utils/message_box.h"
#include "utils/position/centre.h"
#include "utils/progress_bar.h"

#include <QCloseEvent>
#include <QComboBox>
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QLabel>
#include <QLibraryInfo>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QThread>
#include <QTimer>
#include <QTranslator>
#include <QUrl>
#include <QVBoxLayout>

#include <atomic>
#include <utility>

namespace {

const QString prompt_item = QStringLiteral("Que voulez vous télécharger?");
const QString music_item = QStringLiteral("Musique");
const QString video_item = QStringLiteral("Vidéo");
const QString single_video_item = QStringLiteral("Vidéo seule");

// How long the URL field must stay unchanged before its page is read ahead.
constexpr int settle_after_paste_ms = 150;
constexpr int settle_after_key_ms = 400;
// An early record older than this is read again: the page may have changed.
constexpr qint64 early_record_life_ms = 10 * 60 * 1000;
// Longer than any page address a user pastes; what is longer is not read ahead.
constexpr int early_url_limit = 2048;

// Whether the input looks like a whole page address: nothing that is still
// being typed, looks like an option, or names no site is read ahead.
bool early_candidate(const QString &text)
{
    if (text.isEmpty() || text.size() > early_url_limit || text.startsWith(QLatin1Char('-')))
        return false;
    for (const QChar c : text)
        if (c.isSpace() || c.category() == QChar::Other_Control)
            return false;
    const QUrl url(text, QUrl::StrictMode);
    return url.isValid() && (url.scheme() == QLatin1String("https") || url.scheme() == QLatin1String("http"))
        && url.host().contains(QLatin1Char('.'))
        && !url.host().endsWith(QLatin1Char('.'));
}

void set_control_size(QWidget *widget)
{
    widget->setMinimumSize(200, 30);
    widget->setMaximumSize(300, 40);
}

} // namespace

struct Menu_telechargement::EarlyInspection
{
    QString url;
    std::shared_ptr<engine::Engine> engine;
    QThread *thread = nullptr;
    QElapsedTimer age;
    std::shared_ptr<std::atomic<bool>> done = std::make_shared<std::atomic<bool>>(false);
};

QString ffmpeg_folder(const QString &base_folder)
{
    return QDir::toNativeSeparators(QDir(base_folder).filePath(QStringLiteral("ffmpeg")));
}

QByteArray prefixed_path(const QString &folder, const std::optional<QByteArray> &previous)
{
    return QFile::encodeName(folder) + QFile::encodeName(QString(QDir::listSeparator()))
        + previous.value_or(QByteArray());
}

void prepend_to_path(const QString &folder)
{
    std::optional<QByteArray> previous;
    if (qEnvironmentVariableIsSet("PATH"))
        previous = qgetenv("PATH");
    qputenv("PATH", prefixed_path(folder, previous));
}

QString engine_helper_script(const QString &base_folder)
{
    const QDir base(base_folder);
    for (const QString &candidate : {base.filePath(QStringLiteral("ytdlp_helper.py")),
                                     base.filePath(QStringLiteral("../share/telechargeur/ytdlp_helper.py"))})
        if (QFileInfo::exists(candidate))
            return QDir::cleanPath(candidate);
    return {};
}

void install_qt_translations(QCoreApplication &application)
{
    auto *translator = new QTranslator(&application);
    if (translator->load(QLocale(QLocale::French, QLocale::France), QStringLiteral("qtbase"), QStringLiteral("_"),
                         QLibraryInfo::path(QLibraryInfo::TranslationsPath)))
        QCoreApplication::installTranslator(translator);
    else
        delete translator;
}

Menu_telechargement::Menu_telechargement(EngineFactory engine_factory, QWidget *parent)
    : QWidget(parent), m_engine_factory(std::move(engine_factory))
{
    setObjectName(QStringLiteral("menu_telechargement"));
    setWindowTitle(QStringLiteral("Menu de téléchargement"));
    setGeometry(100, 100, 600, 400);
    center_on_screen(this);

    layout = new QVBoxLayout;
    label = new QLabel(QStringLiteral("Sélectionnez une option :"), this);
    label->setObjectName(QStringLiteral("label"));
    layout->addWidget(label);

    combo_box = new QComboBox(this);
    combo_box->setObjectName(QStringLiteral("combo_box"));
    combo_box->addItems({prompt_item, music_item, video_item});
    set_control_size(combo_box);
    layout->addWidget(combo_box);

    input = new QLineEdit(this);
    input->setObjectName(QStringLiteral("input"));
    input->setAlignment(Qt::AlignCenter);
    input->setClearButtonEnabled(true);
    set_control_size(input);
    input->setStyleSheet(QStringLiteral("font-size: 14px; padding: 5px;"));
    layout->addWidget(input);

    ChoiceDownload = new QComboBox(this);
    ChoiceDownload->setObjectName(QStringLiteral("ChoiceDownload"));
    ChoiceDownload->addItems({QStringLiteral("Option"), single_video_item, QStringLiteral("Playlist entière")});
    set_control_size(ChoiceDownload);
    ChoiceDownload->setStyleSheet(QStringLiteral("font-size: 14px; padding: 5px;"));
    ChoiceDownload->setCursor(Qt::PointingHandCursor);
    ChoiceDownload->setToolTip(QStringLiteral("Choisissez si vous voulez télécharger une vidéo ou une playlist."));
    // Not in the layout until "Vidéo" is first chosen; hidden so it does not
    // show up in a corner of the window meanwhile.
    ChoiceDownload->hide();

    connect(combo_box, &QComboBox::currentTextChanged, this, &Menu_telechargement::on_main_combo_changed);

    // The holder keeps the animation's timer; only its button is shown.
    rainbow_button = new RainbowButton(QStringLiteral("Valider"), this);
    rainbow_button->setObjectName(QStringLiteral("rainbow_holder"));
    rainbow_button->hide();
    button = rainbow_button->button;
    button->setObjectName(QStringLiteral("button"));
    button->setCursor(Qt::PointingHandCursor);
    layout->addWidget(button);

    layout->setAlignment(Qt::AlignCenter);
    setLayout(layout);

    progress_popup = std::make_unique<ProgressPopup>();
    connect(button, &QPushButton::clicked, this, &Menu_telechargement::start_download);
    connect(input, &QLineEdit::returnPressed, this, &Menu_telechargement::start_download);
    // A type chosen or text in the URL field: a job is likely to follow.
    connect(combo_box, &QComboBox::currentTextChanged, this, [this](const QString &text) {
        if (text != prompt_item)
            prepare_next_engine();
    });
    connect(input, &QLineEdit::textChanged, this, [this](const QString &text) {
        if (!text.isEmpty())
            prepare_next_engine();
        // A paste brings many characters at once; a key, one.
        const bool pasted = text.size() > m_last_input.size() + 1;
        m_last_input = text;
        schedule_early_inspection(pasted ? settle_after_paste_ms : settle_after_key_ms);
    });
    m_early_timer = new QTimer(this);
    m_early_timer->setSingleShot(true);
    connect(m_early_timer, &QTimer::timeout, this, &Menu_telechargement::start_early_inspection);
    connect(combo_box, &QComboBox::currentTextChanged, this,
            [this] { schedule_early_inspection(settle_after_paste_ms); });
    connect(ChoiceDownload, &QComboBox::currentTextChanged, this,
            [this] { schedule_early_inspection(settle_after_paste_ms); });
}

Menu_telechargement::~Menu_telechargement()
{
    end_job(true);
    discard_early_inspection();
    end_update();
}

QString Menu_telechargement::job_url() const
{
    const QString url = input->text();
    if (combo_box->currentText() == video_item && ChoiceDownload->currentText() == single_video_item)
        return remove_list_param(url);
    return url;
}

QString Menu_telechargement::early_inspection_url() const
{
    return m_early ? m_early->url : QString();
}

bool Menu_telechargement::early_inspection_running() const
{
    return m_early && !m_early->done->load();
}

void Menu_telechargement::schedule_early_inspection(int delay_ms)
{
    m_early_timer->start(delay_ms);
}

void Menu_telechargement::start_early_inspection()
{
    if (thread || update_thread)
        return; // the job's own, or the engine's update, comes first
    const QString type = combo_box->currentText();
    if (type == prompt_item || !early_candidate(input->text())) {
        discard_early_inspection();
        return;
    }
    const QString url = job_url();
    if (m_early && m_early->url == url)
        return;
    discard_early_inspection();

    auto early = std::make_unique<EarlyInspection>();
    early->url = url;
    prepare_next_engine();
    early->engine = std::move(m_next_engine);
    // The thread is the job's to be: the processes it starts end with the
    // thread that started them, so they must outlive the job.
    early->thread = new QThread(this);
    early->thread->setObjectName(QStringLiteral("download-job"));
    early->engine->move_to_thread(early->thread);
    auto *context = new QObject;
    context->moveToThread(early->thread);
    connect(early->thread, &QThread::finished, context, &QObject::deleteLater);
    early->thread->start();
    QMetaObject::invokeMethod(
        context,
        [engine = early->engine, url, done = early->done] {
            try {
                const std::unique_ptr<engine::Instance> inspector = engine->open();
                const engine::InstanceCloser closer(*inspector);
                inspector->inspect(url);
            } catch (...) {
                // Said by the job that the click starts, which inspects again.
            }
            done->store(true);
        },
        Qt::QueuedConnection);
    early->age.start();
    m_early = std::move(early);
}

void Menu_telechargement::discard_early_inspection()
{
    if (!m_early)
        return;
    // A stop ends its processes at once, even on a site that stalls.
    m_early->engine->request_stop();
    m_early->thread->quit();
    m_early->thread->wait();
    delete m_early->thread;
    m_early.reset();
}

void Menu_telechargement::offer_engine_updates(const engine_install::Releases &releases, const QString &folder)
{
    m_releases = std::make_unique<engine_install::Releases>(releases);
    m_engine_folder = folder;
}

void Menu_telechargement::on_main_combo_changed(const QString &text)
{
    if (text == music_item) {
        ChoiceDownload->hide();
        input->setPlaceholderText(QStringLiteral("Entrez l'URL de la musique YouTube"));
    } else if (text == video_item) {
        if (layout->indexOf(ChoiceDownload) < 0)
            layout->insertWidget(3, ChoiceDownload);
        ChoiceDownload->show();
        input->setPlaceholderText(QStringLiteral("Entrez l'URL de la vidéo YouTube"));
    }
}

void Menu_telechargement::start_download()
{
    if (thread || (update_thread && m_update_shown)) {
        // One job at a time: bring the running job's popup back instead.
        progress_popup->show();
        progress_popup->raise();
        progress_popup->activateWindow();
        return;
    }

    const QString url = input->text();
    if (url.isEmpty()) {
        message_box::show(this, message_box::Kind::Warning, QStringLiteral("Erreur"),
                          QStringLiteral("Veuillez entrer une URL valide."));
        return;
    }
    const QString type = combo_box->currentText();
    if (type == prompt_item) {
        message_box::show(this, message_box::Kind::Warning, QStringLiteral("Erreur"),
                          QStringLiteral("Veuillez sélectionner une option de téléchargement."));
        return;
    }

    m_early_timer->stop();
    // The page read ahead serves when it is the one this job reads, and
    // recent: the job runs on its thread, after it, so it takes the record
    // over, or waits for it.
    const bool read_ahead
        = m_early && m_early->url == job_url() && m_early->age.elapsed() < early_record_life_ms;
    if (read_ahead) {
        m_job_engine = m_early->engine;
        thread = m_early->thread;
        m_early.reset();
    } else {
        discard_early_inspection();
        m_job_engine = m_next_engine ? std::move(m_next_engine) : m_engine_factory();
        thread = new QThread(this);
        thread->setObjectName(QStringLiteral("download-job"));
        m_job_engine->move_to_thread(thread);
    }
    if (type == video_item) {
        const bool noplaylist = ChoiceDownload->currentText() == single_video_item;
        worker = new DownloadVideoWorker(url, noplaylist, m_job_engine);
    } else {
        worker = new DownloadAudioWorker(url, m_job_engine);
    }
    worker->moveToThread(thread);

    // The worker goes with its thread: deferred deletions are run as it ends.
    connect(thread, &QThread::finished, worker, &QObject::deleteLater);
    connect(worker, &DownloadWorker::progress_changed, progress_popup.get(), &ProgressPopup::update_progress);
    connect(worker, &DownloadWorker::update_status, progress_popup.get(), &ProgressPopup::set_message);
    connect(worker, &DownloadWorker::finished, this, &Menu_telechargement::on_download_finished);
    if (read_ahead) {
        QMetaObject::invokeMethod(worker, &DownloadWorker::run, Qt::QueuedConnection);
    } else {
        connect(thread, &QThread::started, worker, &DownloadWorker::run);
        thread->start();
    }

    progress_popup->progress_bar->setValue(0);
    progress_popup->show();
}

void Menu_telechargement::on_download_finished(const QString &message, bool success, const QString &advice,
                                               bool engine_update)
{
    if (!thread)
        return; // a job already abandoned

    end_job(false);
    input->clear();
    if (m_update_waits) {
        m_update_waits = false;
        finish_update(QString(), true);
    }
    // Ready for the next job before the user can ask for it.
    if (combo_box->currentText() != prompt_item)
        prepare_next_engine();
    if (success) {
        message_box::show(this, message_box::Kind::Information, QStringLiteral("Succès"), message);
        return;
    }
    const bool offer = engine_update && m_releases && !update_thread;
    const bool chosen = message_box::show(this, message_box::Kind::Warning, QStringLiteral("Erreur"), message, advice,
                                          offer ? QStringLiteral("Installer un moteur à jour") : QString());
    if (chosen && !thread && !update_thread)
        start_engine_update(true);
}

void Menu_telechargement::start_engine_update(bool shown)
{
    if (!m_releases || update_thread || (shown && thread))
        return;
    m_update_shown = shown;
    update_thread = new QThread(this);
    update_thread->setObjectName(QStringLiteral("engine-update"));
    update = new engine_install::EngineUpdate(*m_releases, m_engine_folder);
    update->moveToThread(update_thread);
    connect(update_thread, &QThread::started, update, &engine_install::EngineUpdate::run);
    connect(update, &engine_install::EngineUpdate::finished, this, &Menu_telechargement::on_update_finished);
    if (shown) {
        connect(update, &engine_install::EngineUpdate::progress_changed, progress_popup.get(),
                &ProgressPopup::update_progress);
        connect(update, &engine_install::EngineUpdate::update_status, progress_popup.get(),
                &ProgressPopup::set_message);
        progress_popup->progress_bar->setValue(0);
        progress_popup->show();
    }
    update_thread->start();
}

void Menu_telechargement::on_update_finished(const QString &reason, bool success)
{
    if (!update_thread)
        return;
    update_thread->quit();
    update_thread->wait();
    update_thread->deleteLater();
    update_thread = nullptr;
    // The job running now may be reading the engine: the new one waits for its end.
    if (success && thread) {
        m_update_waits = true;
        return;
    }
    finish_update(reason, success);
}

void Menu_telechargement::finish_update(const QString &reason, bool success)
{
    QString why = reason;
    bool news = false;
    if (success) {
        news = update->brings_news();
        why = update->install();
        success = why.isEmpty();
    }
    const QString versions = update->versions();
    delete update;
    update = nullptr;
    if (success && news && (m_next_engine || m_early)) {
        // Started from the old files: the next job is to run the new ones.
        const bool was_reading = m_early != nullptr;
        discard_early_inspection();
        m_next_engine.reset();
        if (combo_box->currentText() != prompt_item)
            prepare_next_engine();
        if (was_reading)
            schedule_early_inspection(0);
    }
    if (!m_update_shown) {
        if (!success)
            qWarning("Vérification du moteur : %s", qUtf8Printable(why));
        else if (news)
            qInfo("Moteur mis à jour : %s", qUtf8Printable(versions));
        return;
    }
    progress_popup->hide();
    if (success)
        message_box::show(this, message_box::Kind::Information, QStringLiteral("Succès"),
                          news ? QStringLiteral("Moteur installé : %1.").arg(versions)
                               : QStringLiteral("Le moteur est déjà à jour : %1.").arg(versions));
    else
        message_box::show(this, message_box::Kind::Warning, QStringLiteral("Erreur"),
                          engine_install::EngineUpdate::error_prefix() + why,
                          QStringLiteral("Le moteur utilisé jusqu'ici reste en place."));
}

void Menu_telechargement::end_update()
{
    if (!update_thread && !update)
        return;
    if (update_thread) {
        disconnect(update, nullptr, this, nullptr);
        update->request_stop();
        update_thread->quit();
        update_thread->wait();
        delete update_thread;
        update_thread = nullptr;
    }
    m_update_waits = false;
    delete update; // removes what it fetched
    update = nullptr;
}

void Menu_telechargement::closeEvent(QCloseEvent *event)
{
    end_job(true);
    discard_early_inspection();
    m_early_timer->stop();
    end_update();
    m_next_engine.reset(); // what it started ahead ends with it
    progress_popup->hide();
    QWidget::closeEvent(event);
}

void Menu_telechargement::prepare_next_engine()
{
    // The first sign of a job is also the moment to look for a newer engine.
    if (m_releases && !update_thread && !update && engine_install::check_due(m_engine_folder)) {
        engine_install::note_check(m_engine_folder);
        start_engine_update(false);
    }
    if (m_next_engine || thread)
        return;
    m_next_engine = m_engine_factory();
    m_next_engine->warm_up();
}

void Menu_telechargement::end_job(bool stop)
{
    if (!thread)
        return;
    if (stop) {
        // Nobody is left to read this job's result.
        disconnect(worker, nullptr, this, nullptr);
        disconnect(worker, nullptr, progress_popup.get(), nullptr);
        m_job_engine->request_stop();
    }
    progress_popup->hide();
    thread->quit();
    thread->wait();
    // The worker goes as its thread ends (connected in start_download).
    thread->deleteLater();
    worker = nullptr;
    thread = nullptr;
    m_job_engine.reset();
}
