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
    m_browsers.removeIf([&](const engine::Cookies &browser) {
        return browser.browser == in_use.browser && browser.profile == in_use.profile;
    });
}

QStringList SessionOffer::buttons() const
{
    QStringList buttons;
    if (m_browsers.size() == 1)
        buttons << retry_with(m_browsers.first().label);
    else if (m_browsers.size() > 1)
        buttons << several_browsers;
    return buttons << cookies_file;
}

QString SessionOffer::sentence() const
{
    const QString risk = QStringLiteral(" YouTube peut restreindre un compte qui télécharge beaucoup.");
    if (m_browsers.isEmpty())
        return QStringLiteral("Pour passer ce refus, yt-dlp peut lire un fichier de cookies exporté de votre "
                              "navigateur : le téléchargement se fait alors comme depuis le compte YouTube qui y "
                              "était connecté.")
            + risk;
    const QString where = m_browsers.size() == 1 ? m_browsers.first().label : QStringLiteral("votre navigateur");
    return QStringLiteral("Pour passer ce refus, yt-dlp peut lire les cookies que garde %1 : le téléchargement se "
                          "fait alors comme depuis le compte YouTube qui y est connecté.")
               .arg(where)
        + risk;
}

std::optional<engine::Cookies> SessionOffer::pick(QWidget *parent, const QString &button) const
{
    if (button == cookies_file) {
        const QString file = message_box::open_file(
            parent, QStringLiteral("Choisir un fichier de cookies"),
            QStringLiteral("Fichiers de cookies (*.txt);;Tous les fichiers (*)"));
        if (file.isEmpty())
            return std::nullopt;
        return engine::Cookies{QFileInfo(file).fileName(), {}, {}, file};
    }
    if (button == several_browsers) {
        QStringList labels;
        for (const engine::Cookies &browser : m_browsers)
            labels << browser.label;
        const int chosen = message_box::choose(parent, QStringLiteral("Réessayer avec un navigateur"),
                                               QStringLiteral("Navigateur dont yt-dlp lira les cookies :"), labels);
        if (chosen < 0 || chosen >= m_browsers.size())
            return std::nullopt;
        return m_browsers.at(chosen);
    }
    for (const engine::Cookies &browser : m_browsers)
        if (button == retry_with(browser.label))
            return browser;
    return std::nullopt;
}
