/*
 * Checks how a user's browser session reaches yt-dlp, in two table-driven tests. The first builds
 * empty cookie stores in a temporary home, dates them a day apart, and compares what the engine
 * finds there with the expected list, order included. The second turns a session, and where there
 * is one the path of its copied cookie file, into command-line options and compares these. No
 * browser or yt-dlp runs, and the user's real home is not searched.
 */
#include "engine/cookies.h"
#include "test_environment.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

// The tables hold whole Cookies values, which Qt Test stores by meta type. The declaration has to
// stand before the first addColumn or QFETCH that uses the type.
Q_DECLARE_METATYPE(engine::Cookies)

// Which browsers the box offers, and how each is handed to yt-dlp: found
// by the names of their stores alone, in the places each is installed.
class TestCookies : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { install_running_object_check(); }
    // Qt Test pairs a slot with the one of the same name ending in _data and runs it once for each
    // row, so the two must be renamed together.
    void browsers_found_data();
    void browsers_found();
    void options_data();
    void options();
};

void TestCookies::browsers_found_data()
{
    QTest::addColumn<QStringList>("stores"); // below the home, the newest last
    QTest::addColumn<QStringList>("found"); // "LABEL NAME PROFILE", the profile below the home

    QTest::newRow("nothing") << QStringList{} << QStringList{};
    QTest::newRow("Firefox in ~/.mozilla") << QStringList{".mozilla/firefox/a1.default-release/cookies.sqlite"}
                                           << QStringList{"Firefox firefox .mozilla/firefox/a1.default-release"};
    QTest::newRow("Firefox 147 in ~/.config") << QStringList{".config/mozilla/firefox/b2.default/cookies.sqlite"}
                                              << QStringList{"Firefox firefox .config/mozilla/firefox/b2.default"};
    QTest::newRow("Firefox's snap") << QStringList{"snap/firefox/common/.mozilla/firefox/c3.default/cookies.sqlite"}
                                    << QStringList{"Firefox firefox snap/firefox/common/.mozilla/firefox/c3.default"};
    QTest::newRow("Firefox's Flatpak")
        << QStringList{".var/app/org.mozilla.firefox/.mozilla/firefox/d4.default/cookies.sqlite"}
        << QStringList{"Firefox firefox .var/app/org.mozilla.firefox/.mozilla/firefox/d4.default"};
    // The older store gets a time ten days back and the second one nine days back, so the snap's
    // profile wins, and Firefox is listed once instead of twice.
    QTest::newRow("two Firefox installs: the profile last used")
        << QStringList{".mozilla/firefox/old.default/cookies.sqlite",
                       "snap/firefox/common/.mozilla/firefox/new.default/cookies.sqlite"}
        << QStringList{"Firefox firefox snap/firefox/common/.mozilla/firefox/new.default"};
    QTest::newRow("a profile without cookies is no browser")
        << QStringList{".mozilla/firefox/e5.default/places.sqlite"} << QStringList{};
    QTest::newRow("Chromium, the store in Network") << QStringList{".config/chromium/Default/Network/Cookies"}
                                                    << QStringList{"Chromium chromium .config/chromium/Default"};
    QTest::newRow("Chromium, an older profile") << QStringList{".config/chromium/Profile 1/Cookies"}
                                                << QStringList{"Chromium chromium .config/chromium/Profile 1"};
    QTest::newRow("Chromium's Flatpak")
        << QStringList{".var/app/org.chromium.Chromium/config/chromium/Default/Cookies"}
        << QStringList{"Chromium chromium .var/app/org.chromium.Chromium/config/chromium/Default"};
    QTest::newRow("Opera keeps no profiles")
        << QStringList{".config/opera/Cookies"} << QStringList{"Opera opera .config/opera"};
    // The stores are created in the reverse of the expected order, so a list in order of creation
    // would fail. The row also mixes plain installs with a Flatpak.
    QTest::newRow("every Chromium kind, in a fixed order")
        << QStringList{".config/vivaldi/Default/Cookies", ".config/microsoft-edge/Default/Cookies",
                       ".config/BraveSoftware/Brave-Browser/Default/Cookies",
                       ".var/app/com.google.Chrome/config/google-chrome/Default/Cookies",
                       ".mozilla/firefox/f6.default/cookies.sqlite"}
        << QStringList{"Firefox firefox .mozilla/firefox/f6.default",
                       "Google Chrome chrome .var/app/com.google.Chrome/config/google-chrome/Default",
                       "Brave brave .config/BraveSoftware/Brave-Browser/Default",
                       "Microsoft Edge edge .config/microsoft-edge/Default", "Vivaldi vivaldi .config/vivaldi/Default"};
    // Only the file x is written; Cookies comes into being as its parent folder. A check for mere
    // existence would take that folder for a store.
    QTest::newRow("a folder named like a store is none")
        << QStringList{".config/chromium/Default/Cookies/x"} << QStringList{};
    QTest::newRow("deeper than a profile is not looked at")
        << QStringList{".config/chromium/Default/Extensions/x/Cookies"} << QStringList{};
    // In yt-dlp's browser argument a double colon separates the profile from a Firefox container,
    // so this folder name would be read as profile a and container b.
    QTest::newRow("a path yt-dlp cannot be handed")
        << QStringList{".mozilla/firefox/a::b/cookies.sqlite"} << QStringList{};
}

void TestCookies::browsers_found()
{
    QFETCH(QStringList, stores);
    QFETCH(QStringList, found);

    const QTemporaryDir home;
    // Starting ten days back and adding a day per store keeps the times distinct, and in the past
    // for the longest row: its five stores end six days back.
    QDateTime when = QDateTime::currentDateTimeUtc().addDays(-10);
    for (const QString &store : stores) {
        const QString path = home.filePath(store);
        // Opening a file for writing does not create its folders, so they are made first.
        QVERIFY(QDir().mkpath(QFileInfo(path).path()));
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        // The time can be set only while the file is open. Nothing is written to it, so a store
        // has to be recognised by its path alone.
        QVERIFY(file.setFileTime(when, QFileDevice::FileModificationTime));
        when = when.addDays(1);
    }

    QStringList seen;
    for (const engine::Cookies &browser :
         engine::browsers_with_cookies(home.path(), home.filePath(QStringLiteral(".config")))) {
        QVERIFY(browser.file.isEmpty());
        // The temporary folder has a different name on each run. Making the profile relative to it
        // gives text the table can hold.
        seen << browser.label + QLatin1Char(' ') + browser.browser + QLatin1Char(' ')
                + QDir(home.path()).relativeFilePath(browser.profile);
    }
    QCOMPARE(seen, found);
}

void TestCookies::options_data()
{
    QTest::addColumn<engine::Cookies>("cookies");
    QTest::addColumn<QString>("copy");
    QTest::addColumn<QStringList>("options");

    QTest::newRow("no session") << engine::Cookies{} << QString() << QStringList{};
    // The initialisers follow the order label, browser, profile, file. The space in the profile
    // needs no quoting, because browser and profile travel as one list element.
    QTest::newRow("a browser, by its profile")
        << engine::Cookies{"Firefox", "firefox", "/home/u/.config/mozilla/firefox/a b.default", {}} << QString()
        << QStringList{"--cookies-from-browser", "firefox:/home/u/.config/mozilla/firefox/a b.default"};
    // Without a profile the argument is the bare browser name, with no colon after it.
    QTest::newRow("a browser yt-dlp finds alone") << engine::Cookies{"Chromium", "chromium", {}, {}} << QString()
                                                  << QStringList{"--cookies-from-browser", "chromium"};
    // Never the user's own file, which yt-dlp would write over.
    QTest::newRow("a file: its copy") << engine::Cookies{"c.txt", {}, {}, "/home/u/c.txt"} << "/run/s/cookies.txt"
                                      << QStringList{"--cookies", "/run/s/cookies.txt"};
    // With no copy the result is empty; the user's own path must not step in for it.
    QTest::newRow("a file not copied: nothing")
        << engine::Cookies{"c.txt", {}, {}, "/home/u/c.txt"} << QString() << QStringList{};
}

void TestCookies::options()
{
    QFETCH(engine::Cookies, cookies);
    QFETCH(QString, copy);
    QFETCH(QStringList, options);
    QCOMPARE(engine::cookie_options(cookies, copy), options);
}

// Runs without a graphical session, since nothing here needs a window. The moc file is included
// below because the class with Q_OBJECT is declared in this source file.
QTEST_GUILESS_MAIN(TestCookies)
#include "tst_cookies.moc"
