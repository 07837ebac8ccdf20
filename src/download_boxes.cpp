// The boxes that end a job: what was saved, or what failed and what may cure it.
#include "download.h"

#include "engine_install/engine_care.h"
#include "jobs/read_ahead.h"
#include "window/desktop.h"
#include "window/failure_offer.h"
#include "window/message_box.h"
#include "window/session_offer.h"

#include <QDir>
#include <QPointer>

void Menu_telechargement::show_failure(const JobOutcome &outcome)
{
    // Only names are looked at here: no browser's store is read unless the
    // user asks for it.
    const std::optional<SessionOffer> session = outcome.remedies.account
        ? std::make_optional<SessionOffer>(engine::browsers_with_cookies(), m_session)
        : std::nullopt;
    const FailureOffer offer(outcome,
                             engine_care ? engine_care->remedy(outcome.remedies, outcome.program_release)
                                         : engine_install::EngineRemedy(),
                             session ? &*session : nullptr);
    const std::optional<FailureOffer::Action> chosen
        = offer.action(message_box::show(this, message_box::Kind::Warning, QStringLiteral("Erreur"), outcome.message,
                                         offer.informative(), offer.labels(), outcome.cause));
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
    case FailureOffer::Do::Session:
        break;
    }
    const std::optional<engine::Cookies> picked = session->pick(this, chosen->session);
    if (!picked || thread)
        return;
    // From now on every job goes as from this session, the one just
    // refused first; what was made ahead without it is made again.
    m_session = *picked;
    m_read_ahead->engine_changed();
    start_job(m_last_job);
}

void Menu_telechargement::show_saved(const QStringList &saved)
{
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
    if (message_box::show(this, message_box::Kind::Information, QStringLiteral("Succès"), outcome.message, informative,
                          actions)
        == 0)
        show_saved(saved);
}
