// The window's side of the engine's care: the line under « Valider », the
// update followed in the popup, and the way back.
#include "download.h"

#include "engine_install/engine_care.h"
#include "jobs/read_ahead.h"
#include "utils/progress_bar.h"
#include "window/message_box.h"

#include <QEvent>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>

#include <utility>

// Hands the window's engine requests to an EngineCare and takes its answers back through signals.
// Until offer_engine_updates() has run, engine_care is null: the queries answer false and the
// requests return without effect. A started update drives the popup by its signals and ends in
// on_update_finished(), which hides it, then asks the last job again or shows a box. Neither an
// update nor a return begins while a job's thread exists.
bool Menu_telechargement::engine_check_running() const
{
    return engine_care && engine_care->checking();
}

bool Menu_telechargement::engine_update_running() const
{
    return engine_care && engine_care->update_running();
}

void Menu_telechargement::offer_engine_updates(const engine_install::Releases &releases, const QString &folder,
                                               std::function<engine_install::EngineChoice()> choose)
{
    // On a second call this also drops the old object's connections. The popup and m_read_ahead
    // must exist already, as signals are connected to them.
    delete engine_care;
    engine_care = new engine_install::EngineCare(releases, folder, std::move(choose), this);
    connect(engine_care, &engine_install::EngineCare::update_progress, progress_popup.get(),
            &ProgressPopup::update_progress);
    connect(engine_care, &engine_install::EngineCare::update_status, progress_popup.get(), &ProgressPopup::set_message);
    connect(engine_care, &engine_install::EngineCare::update_finished, this, &Menu_telechargement::on_update_finished);
    // Started from the old files: the next job is to run the new ones.
    connect(engine_care, &engine_install::EngineCare::engine_changed, m_read_ahead, &ReadAhead::engine_changed);
    connect(engine_care, &engine_install::EngineCare::offer_changed, this, &Menu_telechargement::on_engine_checked);
}

void Menu_telechargement::on_engine_checked(const QString &line)
{
    // Text first, since the offer's height comes from its size hint; an empty line hides it.
    engine_offer_text->setText(line);
    place_engine_offer();
    engine_offer->setVisible(!line.isEmpty());
}

void Menu_telechargement::place_engine_offer()
{
    // geometry() is in the parent's coordinates, so the offer must share the button's parent.
    // QRect::bottom() is top + height - 1: a button at y 100, 40 high, puts the offer at 139 + 12
    // = 151.
    const QRect under = button->geometry();
    const int height = engine_offer->sizeHint().height();
    engine_offer->setGeometry(under.left(), under.bottom() + 12, under.width(), height);
}

bool Menu_telechargement::eventFilter(QObject *watched, QEvent *event)
{
    // Qt sends both events once the geometry has changed, so the offer is placed by the new one.
    if (watched == button && (event->type() == QEvent::Move || event->type() == QEvent::Resize))
        place_engine_offer();
    return QWidget::eventFilter(watched, event);
}

void Menu_telechargement::start_engine_update(bool nightly)
{
    // While an update runs that is not followed, an ordinary request still passes but a nightly
    // one is refused.
    if (!engine_care || engine_care->update_followed() || (engine_care->update_running() && nightly) || thread)
        return;
    // Set after the guard, so a refused call leaves the running update's choice alone.
    m_job_again_after_update = nightly;
    progress_popup->progress_bar->setValue(0);
    progress_popup->show();
    engine_care->start_update(nightly);
}

void Menu_telechargement::return_to_previous_engine()
{
    if (!engine_care || engine_care->update_running() || thread)
        return;
    QString version;
    // An empty reason means success; only then is version read.
    const QString reason = engine_care->return_to_previous(&version);
    if (!reason.isEmpty()) {
        message_box::show(this, message_box::Kind::Warning, QStringLiteral("Erreur"),
                          QStringLiteral("Impossible de revenir à la version précédente du moteur : ") + reason,
                          QStringLiteral("Le moteur utilisé jusqu'ici reste en place."));
        return;
    }
    message_box::show(this, message_box::Kind::Information, QStringLiteral("Succès"),
                      QStringLiteral("Moteur revenu à la version précédente : yt-dlp %1.").arg(version),
                      QStringLiteral("La version quittée ne sera plus installée ; une version plus récente le sera."));
}

void Menu_telechargement::on_update_finished(bool success, const QString &message)
{
    progress_popup->hide();
    // Cleared on failure too, so one nightly request repeats the job at most once.
    const bool job_again = std::exchange(m_job_again_after_update, false);
    if (success && job_again && !m_last_job.url.isEmpty()) {
        start_job(m_last_job);
        return;
    }
    if (success)
        message_box::show(this, message_box::Kind::Information, QStringLiteral("Succès"), message);
    else
        message_box::show(this, message_box::Kind::Warning, QStringLiteral("Erreur"), message,
                          QStringLiteral("Le moteur utilisé jusqu'ici reste en place."));
}
