#pragma once

#include <QList>
#include <QString>

// The user's YouTube session, for when YouTube asks for an account: yt-dlp
// reads the cookies a browser keeps, or a cookies file the user exported.
// The program only names the place. It never opens a cookie store nor reads
// a cookie, so no cookie value ever passes through it.
namespace engine {

struct Cookies
{
    QString label; // as the user knows it: "Firefox", or the file's name
    QString browser; // yt-dlp's name for it ("firefox", "chromium"…); empty for a file
    QString profile; // the profile folder that holds the store
    QString file; // a Netscape cookies file of the user's

    bool empty() const { return browser.isEmpty() && file.isEmpty(); }
};

// The browsers, among those yt-dlp reads on Linux, whose cookie store is
// there, in a fixed order. `home` and `config_home` are the user's folders
// ($HOME and $XDG_CONFIG_HOME). Only names are looked at: no store is read.
QList<Cookies> browsers_with_cookies(const QString &home, const QString &config_home);
// The same for this user.
QList<Cookies> browsers_with_cookies();

// The option that hands the session to yt-dlp. `file_copy` is where the
// user's cookies file was copied: yt-dlp writes its whole cookie jar back
// into the file it is given, so it is never given the user's own.
QStringList cookie_options(const Cookies &cookies, const QString &file_copy);

} // namespace engine
