// The boxes that end a job (what was saved, or what failed and what may cure
// it) and an engine's update, followed in the popup, or the way back.
#include "download.h"

#include "utils/progress_bar.h"
#include "window/desktop.h"
#include "window/engine_offer.h"
#include "window/failure_offer.h"
#include "window/message_box.h"
#include "window/session_offer.h"

#include <QDir>
#include <QPointer>
#include <QProgressBar>

// Shows the boxes that close a job or an engine's update, and turns the button picked there into
// the next step. A failure's box gets its text, labels and chosen action from one FailureOffer,
// and the choice leads to an update, a return to the previous engine, the saved files or a browser
// session. Engine changes and the session go through m_control, while progress_popup follows an
// update. Success and failure boxes both open saved files through show_saved.
void Menu_telechargement::show_failure(const JobOutcome &outcome, const engine_install::EngineRemedy &remedy)
{
    // Only names are looked at here: no browser's store is read unless the
    // user asks for it.
    const std::optional<SessionOffer> session = outcome.remedies.account
        ? std::make_optional<SessionOffer>(engine::browsers_with_cookies(), m_control->session())
        : std::nullopt;
    // The offer receives a pointer into the local session, or null when no account is called for,
    // so session is declared first and outlives it.
    const FailureOffer offer(outcome, remedy, session ? &*session : nullptr);
    const std::optional<FailureOffer::Action> chosen
        = offer.action(message_box::show(this, message_box::Kind::Warning, QStringLiteral("Erreur"), outcome.message,
                                         offer.informative(), offer.labels(), outcome.cause));
    // An empty value means that no remedy was picked: nothing is started and the session stays as
    // it was.
    if (!chosen)
        return;
    switch (chosen->what) {
    case FailureOffer::Do::Install:
        start_engine_update();
        return;
    case FailureOffer::Do::Nightly:
        start_engine_update(true);
        return;
    case FailureOffer::Do::GoBack:
        return_to_previous_engine();
        return;
    case FailureOffer::Do::OpenFolder:
        show_saved(outcome.saved);
        return;
    // The other cases return, so only this one reaches the code after the switch. That code
    // dereferences session, which is filled only when outcome.remedies.account is set.
    case FailureOffer::Do::Session:
        break;
    }
    // From now on every job goes as from this session, the one just refused first.
    if (const std::optional<engine::Cookies> picked = session->pick(this, chosen->session))
        m_control->use_session(*picked);
}

void Menu_telechargement::show_saved(const QStringList &saved)
{
    // The callback may outlive the window, so it holds a QPointer, which turns null once the
    // widget is destroyed, rather than a bare this.
    QPointer<Menu_telechargement> window(this);
    Desktop::show_items(saved, [window](const QString &folder) {
        if (window)
            message_box::show(window, message_box::Kind::Warning, QStringLiteral("Erreur"),
                              QStringLiteral("Le dossier n'a pas pu être ouvert : aucun gestionnaire de fichiers "
                                             "n'est disponible. Les fichiers sont dans le dossier %1")
                                  .arg(QDir::toNativeSeparators(folder)));
    });
}

void Menu_telechargement::show_success(const JobOutcome &outcome)
{
    const QStringList &saved = outcome.saved;
    QString informative;
    QStringList actions;
    if (!saved.isEmpty()) {
        informative = FailureOffer::saved_folder_text(saved);
        actions << FailureOffer::open_folder_label();
    }
    const QString title = outcome.nothing_new ? DownloadWorker::already_saved_title() : QStringLiteral("Succès");
    // 0 is the position of the folder label, the only entry actions can have, and it is added only
    // when saved has files.
    if (message_box::show(this, message_box::Kind::Information, title, outcome.message, informative, actions) == 0)
        show_saved(saved);
}

void Menu_telechargement::start_engine_update(bool nightly)
{
    m_control->act(nightly ? JobControl::Action::InstallNightly : JobControl::Action::InstallEngine);
}

void Menu_telechargement::on_busy_changed(JobControl::Busy busy)
{
    // The bar goes back to 0 before the popup appears, so a previous run's progress doesn't show.
    if (busy == JobControl::Busy::EngineUpdate) {
        progress_popup->progress_bar->setValue(0);
        // The popup is shared with jobs: it is hidden only when no job thread exists, otherwise a
        // running job would lose its display.
        progress_popup->show();
    } else if (!thread) {
        progress_popup->hide();
    }
}

void Menu_telechargement::return_to_previous_engine()
{
    const JobControl::ActionResult back = m_control->act(JobControl::Action::ReturnToPrevious);
    // When the action was not taken there is no result to tell, so no box appears.
    if (!back.taken)
        return;
    const QString &reason = back.reason;
    const QString &version = back.version;
    // An empty reason means success, and only then is version shown.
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

void Menu_telechargement::on_update_finished(const engine_install::UpdateResult &result)
{
    const bool success = result.success;
    const QString &message = result.message;
    // No engine was there to stay in place.
    const auto *offer = findChild<EngineOffer *>();
    // findChild gives null when the window has no EngineOffer; that counts as not a first install,
    // so a failure still says the engine in use remains.
    const bool first_install = offer && offer->first_install();
    if (success)
        message_box::show(this, message_box::Kind::Information, QStringLiteral("Succès"), message);
    else
        message_box::show(this, message_box::Kind::Warning, QStringLiteral("Erreur"), message,
                          first_install ? QString() : QStringLiteral("Le moteur utilisé jusqu'ici reste en place."));
}
