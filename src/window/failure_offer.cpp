/*
 * Collects what the failure box shows in two parallel results: paragraphs joined onto the advice,
 * and pairs of a button's label and its action. The constructor does all the choosing, and the
 * order of its appends is the order of the buttons. labels() and action() then read that same
 * list, so the index of a label is also the index of its action.
 */
#include "window/failure_offer.h"

#include <QDir>
#include <QFileInfo>

FailureOffer::FailureOffer(const JobOutcome &outcome, const engine_install::EngineRemedy &remedy,
                           const SessionOffer *session)
    : m_informative(outcome.advice)
{
    if (remedy.back_to)
        m_buttons.append(
            {QStringLiteral("Revenir à la version précédente (%1)").arg(*remedy.back_to), {Do::GoBack, {}}});
    if (remedy.nightly) {
        m_buttons.append({QStringLiteral("Essayer la version du jour de yt-dlp"), {Do::Nightly, {}}});
        add_paragraph(QStringLiteral("Quand YouTube change, la correction paraît d'abord dans la version du jour de "
                                     "yt-dlp, quelques jours avant sa prochaine version."));
    }
    if (remedy.install)
        m_buttons.append({QStringLiteral("Installer un moteur à jour"), {Do::Install, {}}});
    // A null pointer means no session to offer. Labels and actions are copied into m_buttons, so
    // the offer is not needed afterwards to answer labels() or action().
    if (session) {
        for (const SessionOffer::Button &offered : session->buttons())
            m_buttons.append({offered.label, {Do::Session, offered.action}});
        add_paragraph(session->sentence());
    }
    // A playlist's items saved before the failure: where they are.
    if (!outcome.saved.isEmpty()) {
        add_paragraph(saved_folder_text(outcome.saved));
        m_buttons.append({open_folder_label(), {Do::OpenFolder, {}}});
    }
}

void FailureOffer::add_paragraph(const QString &paragraph)
{
    // The blank line goes in only between paragraphs, so that empty advice does not start with
    // one.
    m_informative += (m_informative.isEmpty() ? QString() : QStringLiteral("\n\n")) + paragraph;
}

QStringList FailureOffer::labels() const
{
    QStringList labels;
    for (const auto &button : m_buttons)
        labels << button.first;
    return labels;
}

std::optional<FailureOffer::Action> FailureOffer::action(int chosen) const
{
    // message_box::show() gives -1 for OK or a closed box, which ends here; with three buttons, 0
    // to 2 pass.
    if (chosen < 0 || chosen >= m_buttons.size())
        return std::nullopt;
    return m_buttons.at(chosen).second;
}

QString FailureOffer::saved_folder_text(const QStringList &saved)
{
    // `saved` must not be empty; the constructor checks this before calling. The folder comes from
    // the first file alone.
    const QFileInfo first(saved.first());
    const QString folder = QDir::toNativeSeparators(first.absolutePath());
    // The count fills %1 first, then the two names fill %2 and %3 in a single pass, so a folder
    // whose name holds "%3" is not itself replaced.
    return saved.size() == 1 ? QStringLiteral("Dans le dossier %1").arg(folder)
                             : QStringLiteral("%1 fichiers dans le dossier « %2 » :\n%3")
                                   .arg(saved.size())
                                   .arg(first.dir().dirName(), folder);
}

QString FailureOffer::open_folder_label()
{
    return QStringLiteral("Ouvrir le dossier");
}
