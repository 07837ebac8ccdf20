#include "engine/ytdlp/ytdlp_advice.h"
#include "engine/ytdlp/ytdlp_version.h"
#include "test_environment.h"

#include <QtTest>

using engine::System;

Q_DECLARE_METATYPE(engine::System)
Q_DECLARE_METATYPE(engine::Cookies)

class TestEngineAdvice : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { install_running_object_check(); }
    void os_release_data();
    void os_release();
    void versions_data();
    void versions();
    void advice_data();
    void advice();
    void refusals_data();
    void refusals();
    void cookie_failures_data();
    void cookie_failures();
};

void TestEngineAdvice::os_release_data()
{
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<System>("system");

    QTest::newRow("Debian 12") << QByteArray("PRETTY_NAME=\"Debian GNU/Linux 12 (bookworm)\"\nNAME=\"Debian "
                                             "GNU/Linux\"\nVERSION_ID=\"12\"\nVERSION_CODENAME=bookworm\nID=debian\n")
                               << System::Debian12;
    QTest::newRow("Debian 13, unquoted") << QByteArray("ID=debian\nVERSION_ID=13\n") << System::Debian13;
    QTest::newRow("single quotes and spaces") << QByteArray("  ID = 'debian'\nVERSION_ID='12'  \n") << System::Debian12;
    QTest::newRow("Debian testing has no version")
        << QByteArray("ID=debian\nVERSION_CODENAME=forky\n") << System::Other;
    QTest::newRow("Debian 11") << QByteArray("ID=debian\nVERSION_ID=\"11\"\n") << System::Other;
    QTest::newRow("Ubuntu, like Debian") << QByteArray("ID=ubuntu\nID_LIKE=debian\nVERSION_ID=\"24.04\"\n")
                                         << System::Other;
    QTest::newRow("empty") << QByteArray() << System::Other;
    QTest::newRow("garbage") << QByteArray("\x01\x02=\n==\nID\n\"debian\"\n", 16) << System::Other;
    QTest::newRow("a comment that looks like it") << QByteArray("# ID=debian\nVERSION_ID=12\n") << System::Other;
}

void TestEngineAdvice::os_release()
{
    QFETCH(QByteArray, content);
    QFETCH(System, system);
    QCOMPARE(engine::system_from_os_release(content), system);
}

void TestEngineAdvice::versions_data()
{
    QTest::addColumn<QString>("version");
    QTest::addColumn<bool>("js_runtimes");
    QTest::addColumn<bool>("old");

    QTest::newRow("Debian 12's") << "2023.03.04" << false << true;
    QTest::newRow("bookworm-backports'") << "2025.04.30" << false << true;
    QTest::newRow("the day before the solver") << "2025.11.11" << false << true;
    QTest::newRow("the first with the solver") << "2025.11.12" << true << true; // and 400 days old
    QTest::newRow("91 days old") << "2026.09.16" << true << true;
    QTest::newRow("90 days old") << "2026.09.17" << true << false;
    QTest::newRow("trixie-backports'") << "2026.12.06" << true << false;
    QTest::newRow("nightly build number") << "2026.12.06.232839" << true << false;
    QTest::newRow("line break after it") << "2023.03.04\n" << false << true;
    QTest::newRow("not a date") << "2026.13.45" << false << false;
    QTest::newRow("not a version") << "fake" << false << false;
    QTest::newRow("empty") << "" << false << false;
}

void TestEngineAdvice::versions()
{
    QFETCH(QString, version);
    QFETCH(bool, js_runtimes);
    QFETCH(bool, old);
    QCOMPARE(engine::knows_js_runtimes(version), js_runtimes);
    QCOMPARE(engine::outdated(version, QDate(2026, 12, 16)), old);
}

void TestEngineAdvice::advice_data()
{
    QTest::addColumn<QString>("error");
    QTest::addColumn<QString>("version");
    QTest::addColumn<bool>("runtime_missing");
    QTest::addColumn<System>("system");
    QTest::addColumn<QStringList>("says"); // in this order, each where it stands
    QTest::addColumn<QStringList>("never");
    QTest::addColumn<bool>("update_helps"); // the box offers to install a newer engine

    const QString bot = QStringLiteral("ERROR: [youtube] dQw4w9WgXcQ: Sign in to confirm you’re not a bot. Use "
                                       "--cookies-from-browser or --cookies for the authentication.");
    const QString other = QStringLiteral("ERROR: [generic] None: Unable to download webpage: HTTP Error 404");
    const QString format = QStringLiteral("ERROR: [youtube] dQw4w9WgXcQ: Requested format is not available. Use "
                                          "--list-formats for a list of available formats");
    const QString debian13 = QStringLiteral("« sudo apt install -t trixie-backports yt-dlp »");
    const QString quickjs = QStringLiteral("« sudo apt install quickjs »");
    const QString local_bin = QStringLiteral("~/.local/bin");
    const QString button = QStringLiteral("le bouton « Installer un moteur à jour »");
    const QString official = QStringLiteral("https://github.com/yt-dlp/yt-dlp/releases/latest");
    const QString deno = QStringLiteral("https://github.com/denoland/deno/releases/latest");
    const QString runtime = QStringLiteral("aucun moteur pris en charge n'a été trouvé");

    QTest::newRow("old engine, Debian 13") << other << "2025.04.30" << false << System::Debian13
                                           << QStringList{"yt-dlp 2025.04.30, est trop ancien", debian13, quickjs}
                                           << QStringList{local_bin, "bookworm-backports"} << true;
    QTest::newRow("old engine, Debian 12: no package helps")
        << other << "2023.03.04" << false << System::Debian12 << QStringList{"yt-dlp 2023.03.04, est trop ancien",
                                                                             "même dans bookworm-backports",
                                                                             button,
                                                                             "yt-dlp et le moteur JavaScript Deno"}
        << QStringList{"sudo apt", "trixie", local_bin} << true;
    QTest::newRow("old engine, elsewhere")
        << other << "2023.03.04" << false << System::Other << QStringList{"yt-dlp 2023.03.04", official, deno}
        << QStringList{"sudo apt", local_bin} << true;
    QTest::newRow("current engine, no runtime, Debian 13")
        << format << "2026.12.06" << true << System::Debian13
        << QStringList{"YouTube n'a proposé aucun format utilisable", runtime, quickjs}
        << QStringList{"trop ancien :", "trixie-backports"} << true;
    QTest::newRow("current engine, no runtime, Debian 12")
        << other << "2026.12.06" << true << System::Debian12 << QStringList{runtime, button, "Deno"}
        << QStringList{"sudo apt", official, local_bin} << true;
    QTest::newRow("current engine, no runtime, elsewhere")
        << other << "2026.12.06" << true << System::Other << QStringList{runtime, deno, "Node.js 22"}
        << QStringList{"sudo apt", local_bin} << true;
    QTest::newRow("an old engine's remedy brings a runtime too")
        << format << "2025.04.30" << true << System::Debian13
        << QStringList{"aucun format utilisable", "est trop ancien", debian13, quickjs} << QStringList{runtime}
        << true;
    QTest::newRow("a refusal and an old engine") << bot << "2023.03.04" << false << System::Debian12
                                                 << QStringList{"pas un robot", "est trop ancien"} << QStringList{}
                                                 << true;
    QTest::newRow("current engine with a runtime: the refusal alone")
        << bot << "2026.12.06" << false << System::Debian12 << QStringList{"pas un robot"}
        << QStringList{"moteur", "sudo", local_bin} << false;
    QTest::newRow("unreadable version: nothing")
        << other << "fake" << false << System::Debian12 << QStringList{} << QStringList{"yt-dlp"} << false;
}

void TestEngineAdvice::advice()
{
    QFETCH(QString, error);
    QFETCH(QString, version);
    QFETCH(bool, runtime_missing);
    QFETCH(System, system);
    QFETCH(QStringList, says);
    QFETCH(QStringList, never);
    QFETCH(bool, update_helps);

    const QDate today(2026, 12, 16);
    const QString advice = engine::error_advice(error, {version, runtime_missing}, system, today);
    QCOMPARE(engine::engine_update_helps({version, runtime_missing}, today), update_helps);
    QCOMPARE(advice.isEmpty(), says.isEmpty());
    qsizetype at = 0;
    for (const QString &part : says) {
        const qsizetype found = advice.indexOf(part, at);
        QVERIFY2(found >= 0, qPrintable(part + QStringLiteral(" in: ") + advice));
        at = found + part.size();
    }
    for (const QString &part : never)
        QVERIFY2(!advice.contains(part), qPrintable(part + QStringLiteral(" in: ") + advice));
}

void TestEngineAdvice::refusals_data()
{
    QTest::addColumn<QString>("printed");
    QTest::addColumn<QString>("explanation");
    QTest::addColumn<bool>("account"); // the user's session may pass it

    // The lines as yt-dlp 2026.12.06 prints them for YouTube's answers.
    const QString id = QStringLiteral("ERROR: [youtube] dQw4w9WgXcQ: ");
    const QString cookies = QStringLiteral(
        " Use --cookies-from-browser or --cookies for the authentication. See  "
        "https://github.com/yt-dlp/yt-dlp/wiki/FAQ#how-do-i-pass-cookies-to-yt-dlp  for how to manually pass cookies. "
        "Also see  https://github.com/yt-dlp/yt-dlp/wiki/Extractors#exporting-youtube-cookies  for tips on "
        "effectively exporting YouTube cookies");
    QTest::newRow("bot check") << id + QStringLiteral("Sign in to confirm you’re not a bot.") + cookies
                               << "YouTube demande de prouver que vous n'êtes pas un robot" << true;
    QTest::newRow("bot check, straight apostrophe")
        << id + "Sign in to confirm you're not a bot." + cookies << "pas un robot" << true;
    QTest::newRow("rate limit") << id
            + "This content isn't available, try again later. The current session has been rate-limited by YouTube "
              "for up to an hour."
                                << "YouTube limite pour un temps les téléchargements" << false;
    QTest::newRow("age check") << id + "Sign in to confirm your age. This video may be inappropriate for some users."
            + cookies << "Cette vidéo est soumise à une limite d'âge" << true;
    QTest::newRow("private video") << id + "Private video. Sign in if you've been granted access to this video."
            + cookies << "Cette vidéo est privée" << true;
    QTest::newRow("members only") << id
            + "Join this channel to get access to members-only content like this video, and other exclusive perks."
                                  << "Cette vidéo est réservée aux membres de la chaîne" << true;
    QTest::newRow("removed by the uploader") << id + "Video unavailable. This video has been removed by the uploader"
                                             << "Cette vidéo n'est plus disponible sur YouTube" << false;
    QTest::newRow("account terminated") << id
            + "Video unavailable. This video is no longer available because the YouTube account associated with "
              "this video has been terminated."
                                        << "n'est plus disponible" << false;
    QTest::newRow("unavailable") << id + "Video unavailable"
                                 << "n'est plus disponible" << false;
    QTest::newRow("not in this country") << id
            + "The uploader has not made this video available in your country\nThis video is available in Japan.\n"
              "You might want to use a VPN or a proxy server (with --proxy) to workaround."
                                         << "L'auteur de cette vidéo ne la propose pas dans votre pays." << false;
    QTest::newRow("live event to come") << id + "This live event will begin in 3 hours."
                                        << "Cette diffusion en direct n'a pas encore commencé" << false;
    QTest::newRow("premiere to come") << id + "Premieres in 2 days"
                                      << "n'a pas encore commencé" << false;
    QTest::newRow("no format on YouTube")
        << id + "Requested format is not available. Use --list-formats for a list of available formats"
        << "YouTube n'a proposé aucun format utilisable" << false;
    QTest::newRow("no format elsewhere")
        << "ERROR: [generic] x: Requested format is not available. Use --list-formats for a list of available "
           "formats"
        << "" << false;
    QTest::newRow("a private video elsewhere") << "ERROR: [vimeo] 1: Private video"
                                               << "" << false;
    QTest::newRow("FFmpeg missing, current engine")
        << "ERROR: Postprocessing: ffmpeg not found. Please install or provide the path using --ffmpeg-location"
        << "FFmpeg, qui convertit et assemble les fichiers, est introuvable" << false;
    QTest::newRow("FFmpeg missing, older engines")
        << "ERROR: Postprocessing: ffprobe and ffmpeg not found. Please install or provide the path using "
           "--ffmpeg-location"
        << "FFmpeg, qui convertit" << false;
    QTest::newRow("anything else") << "ERROR: [generic] None: Unable to download webpage: HTTP Error 404"
                                   << "" << false;
}

void TestEngineAdvice::refusals()
{
    QFETCH(QString, printed);
    QFETCH(QString, explanation);
    QFETCH(bool, account);

    // A current engine with a runtime: the explanation is all that is said,
    // of the error's first line, which is what the engine hands on.
    const QString line = printed.section(QLatin1Char('\n'), 0, 0);
    const engine::EngineState current{QDate::currentDate().toString(u"yyyy.MM.dd"), false};
    for (const System system : {System::Debian12, System::Debian13, System::Other}) {
        const QString advice = engine::error_advice(line, current, system);
        if (explanation.isEmpty())
            QCOMPARE(advice, QString());
        else
            QVERIFY2(advice.contains(explanation), qPrintable(advice));
        QVERIFY(!advice.contains(QLatin1Char('\n')));
    }
    QCOMPARE(engine::refusal_explanation(line).isEmpty(), explanation.isEmpty());
    QCOMPARE(engine::account_may_help(line), account);
}

void TestEngineAdvice::cookie_failures_data()
{
    QTest::addColumn<QString>("printed");
    QTest::addColumn<engine::Cookies>("cookies");
    QTest::addColumn<QString>("sentence"); // empty: the error is not the session's

    const engine::Cookies firefox{QStringLiteral("Firefox"), QStringLiteral("firefox"), QStringLiteral("/p"), {}};
    const engine::Cookies file{QStringLiteral("cookies.txt"), {}, {}, QStringLiteral("/home/u/cookies.txt")};
    const QString unread = QStringLiteral("yt-dlp n'a pas pu lire les cookies de Firefox : ");
    const QString bad_file = QStringLiteral("yt-dlp n'a pas pu lire le fichier de cookies « cookies.txt » : ");
    // yt-dlp 2026.12.06's lines, then 2023.03.04's, the last of a traceback
    // after our exit-code sentence.
    QTest::newRow("unknown profile") << "ERROR: could not find firefox cookies database in '/p'" << firefox << unread;
    QTest::newRow("unknown profile, older engine")
        << "yt-dlp s'est terminé avec le code 1 : FileNotFoundError: could not find firefox cookies database in /p"
        << firefox << unread;
    QTest::newRow("not a store") << "ERROR: file is not a database" << firefox << unread;
    QTest::newRow("not a store, older engine")
        << "yt-dlp s'est terminé avec le code 1 : sqlite3.DatabaseError: file is not a database" << firefox
        << unread;
    QTest::newRow("keyring") << "ERROR: failed to read from keyring" << firefox << unread;
    QTest::newRow("not a Netscape file")
        << "ERROR: '/home/u/cookies.txt' does not look like a Netscape format cookies file" << file << bad_file;
    QTest::newRow("not a Netscape file, older engine")
        << "yt-dlp s'est terminé avec le code 1 : http.cookiejar.LoadError: '/home/u/cookies.txt' does not look "
           "like a Netscape format cookies file"
        << file << bad_file;
    QTest::newRow("the refusal itself is another matter")
        << "ERROR: [youtube] x: Sign in to confirm you’re not a bot. Use --cookies-from-browser or --cookies for "
           "the authentication."
        << firefox << "";
    QTest::newRow("a store's words without a session")
        << "ERROR: could not find firefox cookies database in '/p'" << engine::Cookies{} << "";
}

void TestEngineAdvice::cookie_failures()
{
    QFETCH(QString, printed);
    QFETCH(engine::Cookies, cookies);
    QFETCH(QString, sentence);

    const QString text = engine::cookie_failure_text(printed, cookies);
    if (sentence.isEmpty()) {
        QCOMPARE(text, QString());
        return;
    }
    // The French sentence first, the engine's own line below it.
    QVERIFY2(text.startsWith(sentence), qPrintable(text));
    QCOMPARE(text.section(QLatin1Char('\n'), 1), printed);
}

QTEST_GUILESS_MAIN(TestEngineAdvice)
#include "tst_engine_advice.moc"
