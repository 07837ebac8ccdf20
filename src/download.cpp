/*
 * Runs the download window: it reads a type and an address from the controls, starts one job at a
 * time and reports how it ended. A request built from the controls goes to JobControl, which hands
 * back a run; the run's progress feeds the popup and the desktop, and its end comes back through
 * the event loop. JobControl may also ask for a job itself, and that one takes the same path.
 * Whether a job or an engine update is under way is asked of JobControl rather than kept here.
 * Closing or destroying the window ends everything through one shared teardown.
 */
#include "download.h"

#include "engine_install/engine_care.h"
#include "utils/bouton_radiant.h"
#include "utils/position/centre.h"
#include "utils/progress_bar.h"
#include "window/blocked_close.h"
#include "window/desktop.h"
#include "window/engine_offer.h"
#include "window/link_drop.h"
#include "window/message_box.h"

#include <QCloseEvent>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QThread>
#include <QTimer>
#include <QVBoxLayout>

#include <utility>

namespace {

// These texts are both what the user sees and what the code compares to tell the choices apart, so
// a wording changes here and nowhere else.
const QString prompt_item = QStringLiteral("Que voulez vous télécharger?");
const QString music_item = QStringLiteral("Musique");
const QString video_item = QStringLiteral("Vidéo");
const QString single_video_item = QStringLiteral("Vidéo seule");

void set_control_size(QWidget *widget)
{
    widget->setMinimumSize(200, 30);
    widget->setMaximumSize(300, 40);
}

} // namespace

// Order matters: the controls exist before LinkDrop takes the input and EngineOffer takes the
// button, and JobControl exists before EngineOffer and the connections use it.
Menu_telechargement::Menu_telechargement(EngineFactory engine_factory, QWidget *parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("menu_telechargement"));
    setWindowTitle(QStringLiteral("Menu de téléchargement"));
    setGeometry(100, 100, 600, 400);
    center_on_screen(this);
    make_controls();
    // The popup has no parent widget: it is a window of its own, owned by this pointer.
    progress_popup = std::make_unique<ProgressPopup>();
    m_desktop = new Desktop(this);
    m_desktop->setObjectName(QStringLiteral("desktop"));
    new LinkDrop(this, input);
    m_control = new JobControl(std::move(engine_factory), this);
    auto *offer = new EngineOffer(button, m_control, this);
    connect(offer, &EngineOffer::refused, this, &Menu_telechargement::refuse_while_busy);
    new BlockedClose(this, [this] { close_asked(); });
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
    // Adding the first item changes the current text, but nothing is connected yet, so no slot
    // runs during construction.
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

    layout->setAlignment(Qt::AlignCenter);
    // Setting the layout makes this window the parent of the widgets in it, which is why the
    // button shows while its holder stays hidden.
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
    connect(m_control, &JobControl::update_finished, this, &Menu_telechargement::on_update_finished);
    connect(m_control, &JobControl::busy_changed, this, &Menu_telechargement::on_busy_changed);
    connect(m_control, &JobControl::job_wanted, this, &Menu_telechargement::start_job);
    // Only the address field reports its change as typed; both lists pass false.
    connect(combo_box, &QComboBox::currentTextChanged, this, [this] { controls_changed(false); });
    connect(input, &QLineEdit::textChanged, this, [this] { controls_changed(true); });
    connect(ChoiceDownload, &QComboBox::currentTextChanged, this, [this] { controls_changed(false); });
}

// Run here, while the popup, the run and the child objects all still exist.
Menu_telechargement::~Menu_telechargement()
{
    end_all();
}

// Can run twice, at the close and again at destruction; the second time there is no run left, so
// end_job returns at once.
void Menu_telechargement::end_all()
{
    // Nobody is left to read this job's result.
    if (m_run)
        disconnect(m_run.get(), nullptr, this, nullptr);
    // Its engine stopped first, so that the wait for its thread is short.
    m_control->stop();
    end_job();
    // end_job hides the popup only when there was a run; this also covers one brought up during an
    // engine update.
    progress_popup->hide();
}

void Menu_telechargement::take_engine_care(engine_install::EngineCare *care)
{
    // What the popup shows of an update comes from the care in one hop;
    // its end goes through JobControl, which decides what follows.
    connect(care, &engine_install::EngineCare::update_progress, progress_popup.get(), &ProgressPopup::update_progress);
    connect(care, &engine_install::EngineCare::update_status, progress_popup.get(), &ProgressPopup::set_message);
    m_control->set_engine_care(care);
}

void Menu_telechargement::controls_changed(bool typed)
{
    // The request alone can't tell that no type is chosen, since the prompt reads as music there;
    // the second argument says it.
    m_control->controls_changed(current_request(), combo_box->currentText() != prompt_item, typed);
}

void Menu_telechargement::on_main_combo_changed(const QString &text)
{
    // Going back to the prompt matches neither branch, so the playlist choice and the placeholder
    // stay as they were.
    if (text == music_item) {
        ChoiceDownload->hide();
        input->setPlaceholderText(QStringLiteral("Entrez l'URL de la musique YouTube"));
    } else if (text == video_item) {
        // Index 3 follows the label (0), the type (1) and the address (2), which puts the choice
        // just above the button. Once inserted it keeps its place while hidden, so it is added
        // only once.
        if (layout->indexOf(ChoiceDownload) < 0)
            layout->insertWidget(3, ChoiceDownload);
        ChoiceDownload->show();
        input->setPlaceholderText(QStringLiteral("Entrez l'URL de la vidéo YouTube"));
    }
}

// Returns true when something was running and the user has been told; the caller must then start
// nothing.
bool Menu_telechargement::refuse_while_busy()
{
    const JobControl::Busy busy = m_control->busy();
    if (busy == JobControl::Busy::None)
        return false;
    // One thing at a time: bring the running one's popup back instead, and
    // say why nothing else starts.
    progress_popup->show();
    progress_popup->raise();
    progress_popup->activateWindow();
    message_box::show(progress_popup.get(), message_box::Kind::Information, QStringLiteral("Téléchargement"),
                      busy == JobControl::Busy::Job
                          ? QStringLiteral("Un téléchargement est déjà en cours : attendez qu'il se termine "
                                           "pour en lancer un autre.")
                          : QStringLiteral("La mise à jour du moteur est en cours : attendez qu'elle se "
                                           "termine pour lancer un téléchargement."));
    return true;
}

void Menu_telechargement::start_download()
{
    if (refuse_while_busy())
        return;

    if (input->text().isEmpty()) {
        message_box::show(this, message_box::Kind::Warning, QStringLiteral("Erreur"),
                          QStringLiteral("Veuillez entrer une URL valide."));
        return;
    }
    if (combo_box->currentText() == prompt_item) {
        message_box::show(this, message_box::Kind::Warning, QStringLiteral("Erreur"),
                          QStringLiteral("Veuillez sélectionner une option de téléchargement."));
        return;
    }

    start_job(current_request());
}

JobRequest Menu_telechargement::current_request() const
{
    // Anything but "Vidéo" gives music, the prompt included, so start_download turns the prompt
    // away first. "Option", left untouched, counts as not asking for the single video, just as
    // "Playlist entière" does.
    return {input->text(), combo_box->currentText() == video_item ? JobRequest::Type::Video : JobRequest::Type::Music,
            ChoiceDownload->currentText() == single_video_item};
}

void Menu_telechargement::start_job(const JobRequest &request)
{
    // No run means nothing started: the popup stays as it is and no state changes.
    m_run = m_control->start(request);
    if (!m_run)
        return;
    thread = m_run->thread();
    worker = m_run->worker();
    connect(m_run.get(), &JobRun::progress, progress_popup.get(), &ProgressPopup::update_progress);
    connect(m_run.get(), &JobRun::status, progress_popup.get(), &ProgressPopup::set_message);
    connect(m_run.get(), &JobRun::progress, m_desktop, &Desktop::job_progress);
    // Queued: the run goes in the slot, never inside its own signal.
    connect(m_run.get(), &JobRun::ended, this, &Menu_telechargement::on_download_finished, Qt::QueuedConnection);

    // The same popup serves each job, so the bar still holds the last one's value.
    progress_popup->progress_bar->setValue(0);
    progress_popup->show();
    m_desktop->job_started();
}

bool Menu_telechargement::job_running() const
{
    return m_control->busy() == JobControl::Busy::Job;
}

void Menu_telechargement::on_download_finished(const JobOutcome &outcome)
{
    if (!m_run)
        return; // a job already abandoned

    // Told before the box, which waits for the user, when the user is
    // elsewhere: neither the window nor its popup is the active one.
    const bool elsewhere = !isActiveWindow() && !progress_popup->isActiveWindow();
    // The run is released before any box opens. The outcome stays readable, because a queued call
    // carries its own copy.
    end_job();
    // Clearing a filled field fires controls_changed with an empty address, before JobControl
    // hears that the job ended.
    input->clear();
    const engine_install::EngineRemedy remedy = m_control->job_ended(outcome, combo_box->currentText() != prompt_item);
    if (elsewhere)
        m_desktop->notify(outcome.summary(), outcome.body(), outcome.saved);
    if (outcome.success)
        show_success(outcome);
    else
        show_failure(outcome, remedy);
}

void Menu_telechargement::tell_at_start(const QString &text)
{
    if (text.isEmpty())
        return;
    // Waits for the event loop, so the caller isn't held by the box; with the window as context,
    // the call is dropped if the window goes first.
    QTimer::singleShot(0, this, [this, text] {
        message_box::show(this, message_box::Kind::Information, QStringLiteral("Fichiers conservés"), text);
    });
}

void Menu_telechargement::close_asked()
{
    // Read once before the question: the job may end while the box is open, and closing then
    // simply finds no run to end.
    const JobControl::Busy busy = m_control->busy();
    if (busy == JobControl::Busy::None)
        return; // another box blocks the window: it answers first
    if (message_box::ask(this, QStringLiteral("Quitter"),
                         busy == JobControl::Busy::Job
                             ? QStringLiteral("Un téléchargement est en cours : l'arrêter et quitter ?")
                             : QStringLiteral("La mise à jour du moteur est en cours : l'arrêter et quitter ?"),
                         QStringLiteral("Arrêter et quitter"), QStringLiteral("Continuer")))
        close();
}

// Asks nothing: a close that gets here ends a running job at once. The question belongs to
// close_asked.
void Menu_telechargement::closeEvent(QCloseEvent *event)
{
    end_all();
    QWidget::closeEvent(event);
}

void Menu_telechargement::end_job()
{
    if (!m_run)
        return;
    progress_popup->hide();
    m_desktop->job_ended();
    // The thread and worker pointers were borrowed from the run, so they are cleared with it
    // rather than left dangling.
    m_run.reset();
    thread = nullptr;
    worker = nullptr;
}
