/*
 * Works out which sessions to offer after a refusal, from the browsers left once the refused one
 * is removed. How many remain decides the buttons and the sentence alike: one is named, several
 * lead to a question, and none leaves the cookies file alone. The action of the button chosen then
 * comes back to pick(), which asks through message_box where it must and returns the cookies to
 * use, or nothing.
 */
#include "window/session_offer.h"

#include "window/message_box.h"

#include <QFileInfo>

#include <utility>

namespace {

QString retry_with(const QString &browser)
{
    return QStringLiteral("Réessayer avec %1").arg(browser);
}

const QString several_browsers = QStringLiteral("Réessayer avec un navigateur…");
const QString cookies_file = QStringLiteral("Choisir un fichier de cookies…");

} // namespace

SessionOffer::SessionOffer(QList<engine::Cookies> browsers, const engine::Cookies &in_use)
    : m_browsers(std::move(browsers))
{
    // Both browser and profile must match for an entry to go, so another profile of the refused
    // browser is still offered.
    m_browsers.removeIf([&](const engine::Cookies &browser) {
        return browser.browser == in_use.browser && browser.profile == in_use.profile;
    });
}

QList<SessionOffer::Button> SessionOffer::buttons() const
{
    QList<Button> buttons;
    if (m_browsers.size() == 1)
        buttons.append({retry_with(m_browsers.first().label), Action::OneBrowser});
    else if (m_browsers.size() > 1)
        buttons.append({several_browsers, Action::ChooseBrowser});
    // Added whatever the browsers, so the list is never empty.
    buttons.append({cookies_file, Action::CookiesFile});
    return buttons;
}

QString SessionOffer::sentence() const
{
    const QString risk = QStringLiteral(" YouTube peut restreindre un compte qui télécharge beaucoup.");
    // With no browser left the file is the one button, so the sentence speaks of nothing else.
    if (m_browsers.isEmpty())
        return QStringLiteral("Pour passer ce refus, yt-dlp peut lire un fichier de cookies exporté de votre "
                              "navigateur : le téléchargement se fait alors comme depuis le compte YouTube qui y "
                              "était connecté.")
            + risk;
    // Same test as in buttons(), so the sentence names a browser exactly when the button does.
    const QString where = m_browsers.size() == 1 ? m_browsers.first().label : QStringLiteral("votre navigateur");
    return QStringLiteral("Pour passer ce refus, yt-dlp peut lire les cookies que garde %1 : le téléchargement se "
                          "fait alors comme depuis le compte YouTube qui y est connecté.")
               .arg(where)
        + risk;
}

std::optional<engine::Cookies> SessionOffer::pick(QWidget *parent, Action action) const
{
    switch (action) {
    case Action::CookiesFile: {
        const QString file
            = message_box::open_file(parent, QStringLiteral("Choisir un fichier de cookies"),
                                     QStringLiteral("Fichiers de cookies (*.txt);;Tous les fichiers (*)"));
        if (file.isEmpty())
            return std::nullopt;
        // The first field gets the file's bare name and the last its full path; the two between
        // stay empty.
        return engine::Cookies{QFileInfo(file).fileName(), {}, {}, file};
    }
    case Action::ChooseBrowser: {
        QStringList labels;
        for (const engine::Cookies &browser : m_browsers)
            labels << browser.label;
        // The labels follow the order of m_browsers, so the index returned points at the matching
        // browser; -1, for a choice given up, is turned into none below.
        const int chosen = message_box::choose(parent, QStringLiteral("Réessayer avec un navigateur"),
                                               QStringLiteral("Navigateur dont yt-dlp lira les cookies :"), labels);
        if (chosen < 0 || chosen >= m_browsers.size())
            return std::nullopt;
        return m_browsers.at(chosen);
    }
    case Action::OneBrowser:
        break;
    }
    // OneBrowser is offered for exactly one browser. With none, first() would have nothing to
    // return; with several, it would pick one unasked.
    if (m_browsers.size() != 1)
        return std::nullopt;
    return m_browsers.first();
}
