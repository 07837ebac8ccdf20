#include "engine/cookies.h"

#include "engine/files/owned_folder.h"

#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>

namespace engine {
namespace {

struct BrowserPlaces
{
    QString label;
    QString name; // yt-dlp's
    QString store; // the store's file name in a profile
    QStringList config_roots; // below $XDG_CONFIG_HOME
    QStringList home_roots; // below $HOME: snaps and Flatpaks
};

const QList<BrowserPlaces> &browser_places()
{
    static const QList<BrowserPlaces> table{
        {QStringLiteral("Firefox"),
         QStringLiteral("firefox"),
         QStringLiteral("cookies.sqlite"),
         {QStringLiteral("mozilla/firefox")}, // Firefox 147 and later
         {QStringLiteral(".mozilla/firefox"), QStringLiteral("snap/firefox/common/.mozilla/firefox"),
          QStringLiteral(".var/app/org.mozilla.firefox/.mozilla/firefox"),
          QStringLiteral(".var/app/org.mozilla.firefox/config/mozilla/firefox")}},
        {QStringLiteral("Chromium"),
         QStringLiteral("chromium"),
         QStringLiteral("Cookies"),
         {QStringLiteral("chromium")},
         {QStringLiteral("snap/chromium/common/chromium"),
          QStringLiteral(".var/app/org.chromium.Chromium/config/chromium")}},
        {QStringLiteral("Google Chrome"),
         QStringLiteral("chrome"),
         QStringLiteral("Cookies"),
         {QStringLiteral("google-chrome")},
         {QStringLiteral(".var/app/com.google.Chrome/config/google-chrome")}},
        {QStringLiteral("Brave"),
         QStringLiteral("brave"),
         QStringLiteral("Cookies"),
         {QStringLiteral("BraveSoftware/Brave-Browser")},
         {QStringLiteral(".var/app/com.brave.Browser/config/BraveSoftware/Brave-Browser")}},
        {QStringLiteral("Microsoft Edge"),
         QStringLiteral("edge"),
         QStringLiteral("Cookies"),
         {QStringLiteral("microsoft-edge")},
         {QStringLiteral(".var/app/com.microsoft.Edge/config/microsoft-edge")}},
        {QStringLiteral("Opera"),
         QStringLiteral("opera"),
         QStringLiteral("Cookies"),
         {QStringLiteral("opera")},
         {QStringLiteral(".var/app/com.opera.Opera/config/opera")}},
        {QStringLiteral("Vivaldi"),
         QStringLiteral("vivaldi"),
         QStringLiteral("Cookies"),
         {QStringLiteral("vivaldi")},
         {QStringLiteral(".var/app/com.vivaldi.Vivaldi/config/vivaldi")}},
    };
    return table;
}

// The stores in `root`, at the depths browsers keep them: a profile folder
// of the root (or the root itself, for Opera), and its "Network" folder
// (Chromium 96 and later). No deeper: a profile holds thousands of files.
QFileInfoList stores_in(const QString &root, const QString &store)
{
    QFileInfoList found;
    QStringList folders{root};
    for (const QString &profile : QDir(root).entryList(QDir::Dirs | QDir::Hidden | QDir::NoDotAndDotDot))
        folders << QDir(root).filePath(profile);
    for (const QString &folder : folders)
        for (const QString &place :
             {QDir(folder).filePath(store), QDir(folder).filePath(QStringLiteral("Network/") + store)}) {
            const QFileInfo info(place);
            if (info.isFile())
                found << info;
        }
    return found;
}

// The profile a store belongs to: its folder, above "Network".
QString profile_of(const QFileInfo &store)
{
    QDir folder = store.dir();
    if (folder.dirName() == QLatin1String("Network"))
        folder.cdUp();
    return folder.path();
}

} // namespace

QList<Cookies> browsers_with_cookies(const QString &home, const QString &config_home)
{
    QList<Cookies> browsers;
    for (const BrowserPlaces &browser : browser_places()) {
        QStringList roots;
        for (const QString &root : browser.config_roots)
            roots << QDir(config_home).filePath(root);
        for (const QString &root : browser.home_roots)
            roots << QDir(home).filePath(root);
        // The profile last used, as yt-dlp itself picks one.
        QFileInfo newest;
        for (const QString &root : roots)
            for (const QFileInfo &store : stores_in(root, browser.store))
                if (newest.filePath().isEmpty() || store.lastModified() > newest.lastModified())
                    newest = store;
        // yt-dlp would read a "::" in the path as the start of a container's name.
        if (!newest.filePath().isEmpty() && !newest.filePath().contains(QLatin1String("::")))
            browsers.append({browser.label, browser.name, profile_of(newest), {}});
    }
    return browsers;
}

QList<Cookies> browsers_with_cookies()
{
    return browsers_with_cookies(QDir::homePath(),
                                 QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation));
}

QStringList cookie_options(const Cookies &cookies, const QString &file_copy)
{
    if (!cookies.browser.isEmpty()) {
        // By path, wherever it is: older engines know neither Firefox 147's
        // folder nor the snap's and Flatpak's.
        QString source = cookies.browser;
        if (!cookies.profile.isEmpty())
            source += QLatin1Char(':') + cookies.profile;
        return {QStringLiteral("--cookies-from-browser"), source};
    }
    if (!cookies.file.isEmpty() && !file_copy.isEmpty())
        return {QStringLiteral("--cookies"), file_copy};
    return {};
}

} // namespace engine
