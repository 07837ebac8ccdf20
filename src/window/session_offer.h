#pragma once

#include "engine/cookies.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

class QWidget;

// After a refusal that an account may pass (the bot check, the age check…):
// what the "Erreur" box adds to its advice, its buttons, and the session
// the user then picks. The browsers are only named here; yt-dlp alone
// reads their cookies, once the user has asked for it.
class SessionOffer
{
public:
    // What a button of the offer does.
    enum class Action {
        OneBrowser, // the one browser found
        ChooseBrowser, // asks which of the browsers found
        CookiesFile, // asks for a cookies file
    };
    struct Button
    {
        QString label;
        Action action;
    };

    // `in_use`: the session that was just refused, which is not offered again.
    SessionOffer(QList<engine::Cookies> browsers, const engine::Cookies &in_use);

    // One browser found: « Réessayer avec Firefox »; several: « Réessayer
    // avec un navigateur… »; then always « Choisir un fichier de cookies… ».
    QList<Button> buttons() const;
    // What happens if the user accepts, and the risk to the account.
    QString sentence() const;
    // The session for the button's `action`: asks which browser, or which
    // file, when it must. None when the user gave up.
    std::optional<engine::Cookies> pick(QWidget *parent, Action action) const;

private:
    QList<engine::Cookies> m_browsers;
};
