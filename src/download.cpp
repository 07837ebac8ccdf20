#include "download.h"

#include "engine/engine.h"
#include "engine_install/engine_care.h"
#include "jobs/read_ahead.h"
#include "platform/thread_end.h"
#include "utils/bouton_radiant.h"
#include "utils/download_musique.h"
#include "utils/download_video.h"
#include "utils/position/centre.h"
#include "utils/progress_bar.h"
#include "window/desktop.h"
#include "window/message_box.h"

#include <QCloseEvent>
#include <QComboBox>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMimeData>
#include <QProgressBar>
#include <QPushButton>
#include <QThread>
#include <QVBoxLayout>

#include <utility>

namespace {

const QString prompt_item = QStringLiteral("Que voulez vous télécharger?");
const QString music_item = QStringLiteral("Musique");
const QString video_item = QStringLiteral("Vidéo");
const QString single_video_item = QStringLiteral("Vidéo seule");

// How long the URL field must stay unchanged before its page is read ahead.
constexpr int settle_after_paste_ms = 150;
constexpr int settle_after_key_ms = 400;
void set_control_size(QWidget *widget)
{
    widget->setMinimumSize(200, 30);
    widget->setMaximumSize(300, 40);
}

} // namespace

Menu_telechargement::Menu_telechargement(EngineFactory engine_factory, QWidget *parent)
    : QWidget(parent), m_engine_factory(std::move(engine_factory))
{
    setObjectName(QStringLiteral("menu_telechargement"));
    setWindowTitle(QStringLiteral("Menu de téléchargement"));
    setGeometry(100, 100, 600, 400);
    center_on_screen(this);
    make_controls();
    progress_popup = std::make_unique<ProgressPopup>();
    desktop = new Desktop(this);
    // The field's own drop would insert the text where the cursor falls.
    setAcceptDrops(true);
    input->setAcceptDrops(false);
    m_read_ahead = new ReadAhead([this] { return make_engine(); },
                                 [this] { return !thread && !(engine_care && engine_care->update_running()); }, this);
    connect_controls();
}

void Menu_telechargement::make_controls()
{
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

    // The holder keeps the animation's timer; only its button is shown.
    rainbow_button = new RainbowButton(QStringLiteral("Valider"), this);
    rainbow_button->setObjectName(QStringLiteral("rainbow_holder"));
    rainbow_button->hide();
    button = rainbow_button->button;
    button->setObjectName(QStringLiteral("button"));
    button->setCursor(Qt::PointingHandCursor);
    layout->addWidget(button);

    // Under the button, outside the window's one layout, which holds the
    // Part's widgets alone: it follows the button wherever the layout puts it.
    engine_offer = new QWidget(this);
    engine_offer->setObjectName(QStringLiteral("engine_offer"));
    auto *offer_layout = new QVBoxLayout(engine_offer);
    offer_layout->setContentsMargins(0, 0, 0, 0);
    engine_offer_text = new QLabel(engine_offer);
    engine_offer_text->setObjectName(QStringLiteral("engine_offer_text"));
    engine_offer_text->setWordWrap(true);
    engine_offer_text->setMaximumWidth(300);
    offer_layout->addWidget(engine_offer_text);
    engine_offer_button = new QPushButton(QStringLiteral("Installer un moteur à jour"), engine_offer);
    engine_offer_button->setObjectName(QStringLiteral("engine_offer_button"));
    offer_layout->addWidget(engine_offer_button);
    engine_offer->hide();
    button->installEventFilter(this);

    layout->setAlignment(Qt::AlignCenter);
    setLayout(layout);
}

void Menu_telechargement::connect_controls()
{
    connect(combo_box, &QComboBox::currentTextChanged, this, &Menu_telechargement::on_main_combo_changed);
    connect(button, &QPushButton::clicked, this, &Menu_telechargement::start_download);
    // Enter on the focused button clicks it, as Space does: outside a
    // dialog a button takes Enter only when told to.
    button->setAutoDefault(true);
    connect(input, &QLineEdit::returnPressed, this, &Menu_telechargement::start_download);
    connect(engine_offer_button, &QPushButton::clicked, this, &Menu_telechargement::start_engine_update);
    // A type chosen or text in the URL field: a job is likely to follow.
    connect(combo_box, &QComboBox::currentTextChanged, this, [this](const QString &text) {
        if (text != prompt_item)
            prepare_for_next_job();
    });
    connect(input, &QLineEdit::textChanged, this, [this](const QString &text) {
        if (!text.isEmpty())
            prepare_for_next_job();
        // A paste brings many characters at once; a key, one. A page's whole
        // address pasted is read at once, so that a click soon after finds
        // the reading under way; what is typed is read once it settles.
        const bool pasted = text.size() > m_last_input.size() + 1;
        m_last_input = text;
        schedule_read_ahead(!pasted ? settle_after_key_ms : names_a_page(text) ? 0 : settle_after_paste_ms);
    });
    connect(combo_box, &QComboBox::currentTextChanged, this, [this] { schedule_read_ahead(settle_after_paste_ms); });
    connect(ChoiceDownload, &QComboBox::currentTextChanged, this,
            [this] { schedule_read_ahead(settle_after_paste_ms); });
}

Menu_telechargement::~Menu_telechargement()
{
    end_all();
}

void Menu_telechargement::end_all()
{
    abandon_job();
    m_read_ahead->stop();
    if (engine_care)
        engine_care->stop();
    progress_popup->hide();
}

QString Menu_telechargement::read_ahead_url() const
{
    return m_read_ahead->url();
}

bool Menu_telechargement::reading_ahead() const
{
    return m_read_ahead->running();
}

void Menu_telechargement::schedule_read_ahead(int settle_ms)
{
    const QString text = input->text();
    const QString type = combo_box->currentText();
    const bool wanted = type != prompt_item && worth_reading_ahead(text);
    m_read_ahead->schedule(wanted ? current_request().job_url : QString(), settle_ms);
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
    if (thread || (engine_care && engine_care->update_followed())) {
        // One job at a time: bring the running job's popup back instead,
        // and say why nothing else starts.
        progress_popup->show();
        progress_popup->raise();
        progress_popup->activateWindow();
        message_box::show(progress_popup.get(), message_box::Kind::Information, QStringLiteral("Téléchargement"),
                          thread ? QStringLiteral("Un téléchargement est déjà en cours : attendez qu'il se termine "
                                                  "pour en lancer un autre.")
                                 : QStringLiteral("La mise à jour du moteur est en cours : attendez qu'elle se "
                                                  "termine pour lancer un téléchargement."));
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

    start_job(current_request());
}

JobRequest Menu_telechargement::current_request() const
{
    return {input->text(), combo_box->currentText() == video_item ? JobRequest::Type::Video : JobRequest::Type::Music,
            ChoiceDownload->currentText() == single_video_item};
}

std::shared_ptr<engine::Engine> Menu_telechargement::make_engine()
{
    std::shared_ptr<engine::Engine> made = m_engine_factory();
    if (made && !m_session.empty())
        made->use_cookies(m_session);
    return made;
}

void Menu_telechargement::start_job(const JobRequest &request)
{
    m_last_job = request;
    // The page read ahead serves when it is the one this job reads, and
    // recent: the job then runs on its thread, after it.
    const ReadAhead::Prepared prepared = m_read_ahead->take(request.job_url, this);
    m_job_engine = prepared.engine;
    thread = prepared.thread;
    if (request.type == JobRequest::Type::Video)
        worker = new DownloadVideoWorker(request.url, request.single_video, m_job_engine);
    else
        worker = new DownloadAudioWorker(request.url, m_job_engine);
    worker->moveToThread(thread);

    // The worker goes with its thread: deferred deletions are run as it ends.
    connect(thread, &QThread::finished, worker, &QObject::deleteLater);
    connect(worker, &DownloadWorker::progress_changed, progress_popup.get(), &ProgressPopup::update_progress);
    connect(worker, &DownloadWorker::update_status, progress_popup.get(), &ProgressPopup::set_message);
    connect(worker, &DownloadWorker::progress_changed, desktop, &Desktop::job_progress);
    connect(worker, &DownloadWorker::finished, this, &Menu_telechargement::on_download_finished);
    if (prepared.started) {
        QMetaObject::invokeMethod(worker, &DownloadWorker::run, Qt::QueuedConnection);
    } else {
        connect(thread, &QThread::started, worker, &DownloadWorker::run);
        thread->start();
    }

    progress_popup->progress_bar->setValue(0);
    progress_popup->show();
    desktop->job_started();
}

void Menu_telechargement::on_download_finished(const JobOutcome &outcome)
{
    if (!thread)
        return; // a job already abandoned

    // Told before the box, which waits for the user, when the user is
    // elsewhere: neither the window nor its popup is the active one.
    const bool elsewhere = !isActiveWindow() && !progress_popup->isActiveWindow();
    end_job();
    input->clear();
    // Ready for the next job before the user can ask for it.
    if (combo_box->currentText() != prompt_item)
        prepare_for_next_job();
    if (elsewhere)
        desktop->notify(outcome.summary(), outcome.body(), outcome.saved);
    if (outcome.success) {
        if (engine_care)
            engine_care->job_succeeded(outcome.youtube, outcome.program_release);
        show_success(outcome);
        return;
    }
    show_failure(outcome);
}

void Menu_telechargement::dragEnterEvent(QDragEnterEvent *event)
{
    if (event->mimeData()->hasUrls() || event->mimeData()->hasText())
        event->acceptProposedAction();
}

void Menu_telechargement::dropEvent(QDropEvent *event)
{
    const QMimeData *mime = event->mimeData();
    // A browser's link comes as a URL; a selection of text, as text.
    const QString dropped = mime->hasUrls() && !mime->urls().isEmpty()
        ? mime->urls().first().toString()
        : mime->text().trimmed().section(QLatin1Char('\n'), 0, 0).trimmed();
    if (dropped.isEmpty())
        return;
    input->setText(dropped);
    event->acceptProposedAction();
}

void Menu_telechargement::closeEvent(QCloseEvent *event)
{
    end_all();
    QWidget::closeEvent(event);
}

void Menu_telechargement::prepare_for_next_job()
{
    // The first sign of a job is also the moment to look for a newer engine.
    if (engine_care)
        engine_care->look_if_due();
    if (!thread)
        m_read_ahead->prepare_engine();
}

void Menu_telechargement::abandon_job()
{
    if (!thread)
        return;
    // Nobody is left to read this job's result.
    disconnect(worker, nullptr, this, nullptr);
    disconnect(worker, nullptr, progress_popup.get(), nullptr);
    m_job_engine->request_stop();
    end_job();
}

void Menu_telechargement::end_job()
{
    if (!thread)
        return;
    progress_popup->hide();
    desktop->job_ended();
    // The worker goes as its thread ends (connected in start_download).
    end_thread(thread, ThreadDeletion::Later);
    worker = nullptr;
    m_job_engine.reset();
}
