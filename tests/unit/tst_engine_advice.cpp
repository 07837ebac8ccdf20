#include "engine/ytdlp/ytdlp_advice.h"
#include "engine/ytdlp/ytdlp_version.h"
#include "test_environment.h"

#include <QtTest>

using engine::System;

// These types are columns of the tables below, and Qt Test needs them known as meta types. The
// short name System used in the tables is the same type as engine::System.
Q_DECLARE_METATYPE(engine::System)
Q_DECLARE_METATYPE(engine::Cause)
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
    void across_channels_data();
    void across_channels();
    void advice_data();
    void advice();
    void refusals_data();
    void refusals();
    void causes_data();
    void causes();
    void cookie_failures_data();
    void cookie_failures();
};

void TestEngineAdvice::os_release_data()
{
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<System>("system");

    // Here ID comes last and the values that matter are partly quoted, so neither the order of the
    // keys nor the other names in the file may decide.
    QTest::newRow("Debian 12") << QByteArray("PRETTY_NAME=\"Debian GNU/Linux 12 (bookworm)\"\nNAME=\"Debian "
                                             "GNU/Linux\"\nVERSION_ID=\"12\"\nVERSION_CODENAME=bookworm\nID=debian\n")
                               << System::Debian12;
    QTest::newRow("Debian 13, unquoted") << QByteArray("ID=debian\nVERSION_ID=13\n") << System::Debian13;
    // Spaces before the key, around the equals sign and after the value are all dropped, and
    // single quotes count like double ones.
    QTest::newRow("single quotes and spaces") << QByteArray("  ID = 'debian'\nVERSION_ID='12'  \n") << System::Debian12;
    // Without a VERSION_ID there is no number to go by, and the codename is not used in its place:
    // the result is Other, although the system is Debian.
    QTest::newRow("Debian testing has no version")
        << QByteArray("ID=debian\nVERSION_CODENAME=forky\n") << System::Other;
    QTest::newRow("Debian 11") << QByteArray("ID=debian\nVERSION_ID=\"11\"\n") << System::Other;
    // Only ID decides. ID_LIKE names a relative, and Debian's package commands would not fit a
    // system that merely descends from it.
    QTest::newRow("Ubuntu, like Debian") << QByteArray("ID=ubuntu\nID_LIKE=debian\nVERSION_ID=\"24.04\"\n")
                                         << System::Other;
    QTest::newRow("empty") << QByteArray() << System::Other;
    // The given length of 16 bytes ends the sample inside the quoted word, so the reader also
    // meets an open quote and a last line without a line break.
    QTest::newRow("garbage") << QByteArray("\x01\x02=\n==\nID\n\"debian\"\n", 16) << System::Other;
    // The commented ID must be skipped, which leaves a version 12 belonging to no named system.
    // That alone is not enough for Debian 12.
    QTest::newRow("a comment that looks like it") << QByteArray("# ID=debian\nVERSION_ID=12\n") << System::Other;
}

void TestEngineAdvice::os_release()
{
    // QFETCH finds its column by the name of the variable and checks its type, so renaming a
    // column means renaming it here too.
    QFETCH(QByteArray, content);
    QFETCH(System, system);
    QCOMPARE(engine::system_from_os_release(content), system);
}

namespace {

// The day the rows of `versions` are judged on.
const QDate judged_on(2026, 12, 16);

} // namespace

void TestEngineAdvice::versions_data()
{
    QTest::addColumn<QString>("version");
    QTest::addColumn<bool>("js_runtimes");
    QTest::addColumn<bool>("youtube"); // reads today's YouTube, before any job
    QTest::addColumn<bool>("old"); // on the day below, after a failure

    QTest::newRow("Debian 12's") << "2023.03.04" << false << false << true;
    QTest::newRow("bookworm-backports'") << "2025.04.30" << false << false << true;
    QTest::newRow("the day before the solver") << "2025.11.11" << false << false << true;
    QTest::newRow("the first with the solver") << "2025.11.12" << true << false << true; // and 400 days old
    QTest::newRow("before android_vr was refused") << "2026.07.04" << true << false << true;
    QTest::newRow("the day before its fix") << "2026.08.18" << true << false << true;
    QTest::newRow("the first without android_vr") << "2026.08.19" << true << true << true; // 119 days old
    QTest::newRow("91 days old") << "2026.09.16" << true << true << true;
    QTest::newRow("90 days old") << "2026.09.17" << true << true << false;
    // Four days before the day these rows are judged on: no package's
    // version, which the registry moves.
    const QString recent = judged_on.addDays(-4).toString(QStringLiteral("yyyy.MM.dd"));
    QTest::newRow("a release of that month") << recent << true << true << false;
    QTest::newRow("nightly build number") << recent + QStringLiteral(".232839") << true << true << false;
    QTest::newRow("line break after it") << "2023.03.04\n" << false << false << true;
    QTest::newRow("not a date") << "2026.13.45" << false << false << false;
    QTest::newRow("not a version") << "fake" << false << false << false;
    QTest::newRow("empty") << "" << false << false << false;
}

void TestEngineAdvice::versions()
{
    QFETCH(QString, version);
    QFETCH(bool, js_runtimes);
    QFETCH(bool, youtube);
    QFETCH(bool, old);
    QCOMPARE(engine::knows_js_runtimes(version), js_runtimes);
    QCOMPARE(engine::reads_youtube(version), youtube);
    QCOMPARE(engine::outdated(version, judged_on), old);
}

void TestEngineAdvice::across_channels_data()
{
    QTest::addColumn<QString>("older");
    QTest::addColumn<QString>("newer");

    // The bare date has to sort before the time 23:31:41 of the same day, as it does when read as
    // the start of that day.
    QTest::newRow("a build of the day after its day's release") << "2026.12.16"
                                                                << "2026.12.16.233141";
    QTest::newRow("the next day's release after a build") << "2026.12.16.233141"
                                                          << "2026.12.17";
    // The last part is a time of day in six digits: 01:02:03 comes before 23:31:41.
    QTest::newRow("two builds of a day") << "2026.12.16.010203"
                                         << "2026.12.16.233141";
    // A single digit is a patch number and not a time. The build at 00:00:00 and the patch release
    // may fall on the same moment, which the comparison accepts for this row.
    QTest::newRow("a patch release after its day's build at midnight") << "2026.12.16.000000"
                                                                       << "2026.12.16.1";
    QTest::newRow("across a year") << "2026.12.31.235959"
                                   << "2027.01.01";
}

// Compares the two moments of a row, then tries texts that give none. In 2026.12.16.256199 the
// date is sound but the last part would be 25 hours, 61 minutes and 99 seconds, so the whole
// version must be refused instead of keeping its date.
void TestEngineAdvice::across_channels()
{
    QFETCH(QString, older);
    QFETCH(QString, newer);
    const std::optional<QDateTime> before = engine::release_moment(older);
    const std::optional<QDateTime> after = engine::release_moment(newer);
    // Both must hold a value before they are dereferenced below. A failing QVERIFY leaves the
    // function, so the comparison is not reached with an empty one.
    QVERIFY(before && after);
    // Strictly earlier is required, except after a build whose time is all zeros, where the same
    // moment will do. The second text shows both moments when a row fails.
    QVERIFY2(*before < *after || (older.endsWith(QLatin1String(".000000")) && *before == *after),
             qPrintable(before->toString(Qt::ISODate) + QLatin1Char(' ') + after->toString(Qt::ISODate)));
    // What cannot be read is no release at all.
    for (const QString &unread : {QStringLiteral("2026.12.16.256199"), QStringLiteral("fake"), QString()})
        QVERIFY(!engine::release_moment(unread));
}

void TestEngineAdvice::advice_data()
{
    // The first four columns are the input of error_advice, apart from the day, which is the same
    // for every row. The last three describe the outcome: texts that must appear, texts that must
    // not, and whether the update is offered.
    QTest::addColumn<QString>("error");
    QTest::addColumn<QString>("version");
    QTest::addColumn<bool>("runtime_missing");
    QTest::addColumn<System>("system");
    QTest::addColumn<QStringList>("says"); // in this order, each where it stands
    QTest::addColumn<QStringList>("never");
    QTest::addColumn<bool>("update_helps"); // the box offers to install a newer engine

    const QString bot = QStringLiteral("ERROR: [youtube] dQw4w9WgXcQ: Sign in to confirm you’re not a bot. Use "
                                       "--cookies-from-browser or --cookies for the authentication.");
    // A failure on YouTube of no known cause: the engine may be it.
    const QString other = QStringLiteral("ERROR: [youtube] dQw4w9WgXcQ: Something the engine never said before");
    // Unlike the line above, this one has a known cause. On YouTube a missing format is blamed on
    // the engine, so both lines open the way to the advice on updating.
    const QString format = QStringLiteral("ERROR: [youtube] dQw4w9WgXcQ: Requested format is not available. Use "
                                          "--list-formats for a list of available formats");
    // The guillemets belong to the expected text, so these rows check the command as the user sees
    // it, quoted and complete.
    const QString debian13 = QStringLiteral("« sudo apt install -t trixie-backports yt-dlp »");
    const QString quickjs = QStringLiteral("« sudo apt install quickjs »");
    const QString local_bin = QStringLiteral("~/.local/bin");
    const QString button = QStringLiteral("le bouton « Installer un moteur à jour »");
    const QString official = QStringLiteral("https://github.com/yt-dlp/yt-dlp/releases/latest");
    const QString deno = QStringLiteral("https://github.com/denoland/deno/releases/latest");
    const QString runtime = QStringLiteral("aucun moteur pris en charge n'a été trouvé");

    // No missing runtime is reported, yet quickjs is expected. Version 2025.04.30 predates
    // JavaScript runtimes, and the engine that replaces it will want one. The plain download into
    // ~/.local/bin must not be suggested beside the package.
    QTest::newRow("old engine, Debian 13") << other << "2025.04.30" << false << System::Debian13
                                           << QStringList{"yt-dlp 2025.04.30, est trop ancien", debian13, quickjs}
                                           << QStringList{local_bin, "bookworm-backports"} << true;
    // The backports of Debian 12 are themselves too old, so the text says so and points to the
    // button. A command with apt, or one meant for trixie, would lead nowhere here.
    QTest::newRow("old engine, Debian 12: no package helps")
        << other << "2023.03.04" << false << System::Debian12
        << QStringList{"yt-dlp 2023.03.04, est trop ancien", "même dans bookworm-backports", button,
                       "yt-dlp et le moteur JavaScript Deno"}
        << QStringList{"sudo apt", "trixie", local_bin} << true;
    // On an unknown system no package command can be given, so the text links to the releases of
    // both programs.
    QTest::newRow("old engine, elsewhere")
        << other << "2023.03.04" << false << System::Other << QStringList{"yt-dlp 2023.03.04", official, deno}
        << QStringList{"sudo apt", local_bin} << true;
    // The engine is ten days old on the test's day, so the missing runtime is the sole complaint.
    // The first forbidden text includes the colon and so matches the complaint about age as a
    // phrase, not the bare words.
    QTest::newRow("current engine, no runtime, Debian 13")
        << format << "2026.12.06" << true << System::Debian13 << QStringList{runtime, quickjs}
        << QStringList{"trop ancien :", "trixie-backports"} << true;
    QTest::newRow("current engine, no runtime, Debian 12")
        << other << "2026.12.06" << true << System::Debian12 << QStringList{runtime, button, "Deno"}
        << QStringList{"sudo apt", official, local_bin} << true;
    QTest::newRow("current engine, no runtime, elsewhere")
        << other << "2026.12.06" << true << System::Other << QStringList{runtime, deno, "Node.js 22"}
        << QStringList{"sudo apt", local_bin} << true;
    // Both complaints apply, but the advice for an old engine already names quickjs. Adding the
    // paragraph on the missing runtime would say the same thing twice.
    QTest::newRow("an old engine's remedy brings a runtime too")
        << format << "2025.04.30" << true << System::Debian13 << QStringList{"est trop ancien", debian13, quickjs}
        << QStringList{runtime} << true;
    // A newer engine cures none of YouTube's refusals.
    QTest::newRow("a refusal and an old engine: nothing of the engine")
        << bot << "2023.03.04" << false << System::Debian12 << QStringList{} << QStringList{"trop ancien"} << false;
    // The cause lies with the address, so even an engine more than three years old is not
    // mentioned and no update is offered.
    QTest::newRow("a page that does not exist, an old engine: nothing of the engine")
        << "ERROR: [generic] None: Unable to download webpage: HTTP Error 404: Not Found"
        << "2023.03.04" << false << System::Debian12 << QStringList{} << QStringList{"trop ancien"} << false;
    // The age of an engine with an unreadable version is unknown, and the error could have come
    // from anything. No advice is better than a guess, so the text stays empty.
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
    // The button and the text are decided by two functions, which are given the same error, engine
    // state and day here so that they cannot drift apart.
    QCOMPARE(engine::engine_update_helps(error, {version, runtime_missing}, today), update_helps);
    // An empty list of expected texts is a demand of its own: the advice must then be empty, not
    // merely unchecked.
    QCOMPARE(advice.isEmpty(), says.isEmpty());
    // Each search starts where the previous match ended. The parts must therefore come in the
    // listed order without overlapping, and a part found only earlier in the text counts as
    // missing.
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
            + cookies << "Cette vidéo est soumise à une limite d'âge"
                               << true;
    QTest::newRow("private video") << id + "Private video. Sign in if you've been granted access to this video."
            + cookies << "Cette vidéo est privée"
                                   << true;
    QTest::newRow("login required") << id + "Login details are needed to download this content." + cookies
                                    << "YouTube ne montre ce contenu qu'à un compte connecté" << true;
    QTest::newRow("registered users only")
        << id + "This video is only available for registered users." + cookies << "qu'à un compte connecté" << true;
    QTest::newRow("sign in to view") << id + "Sign in to view this video." + cookies << "qu'à un compte connecté"
                                     << true;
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
    // Elsewhere, what a video job meets on a page of sound alone.
    QTest::newRow("no format elsewhere")
        << "ERROR: [generic] x: Requested format is not available. Use --list-formats for a list of available "
           "formats"
        << "Cette page n'a que du son : choisissez « Musique »." << false;
    QTest::newRow("a private video elsewhere") << "ERROR: [vimeo] 1: Private video"
                                               << "" << false;
    QTest::newRow("FFmpeg missing, current engine")
        << "ERROR: Postprocessing: ffmpeg not found. Please install or provide the path using --ffmpeg-location"
        << "FFmpeg, qui convertit et assemble les fichiers, est introuvable" << false;
    QTest::newRow("FFmpeg missing, older engines")
        << "ERROR: Postprocessing: ffprobe and ffmpeg not found. Please install or provide the path using "
           "--ffmpeg-location"
        << "FFmpeg, qui convertit" << false;
    QTest::newRow("anything else") << "ERROR: [generic] x: Something the engine never said before"
                                   << "" << false;
}

void TestEngineAdvice::refusals()
{
    QFETCH(QString, printed);
    QFETCH(QString, explanation);
    QFETCH(bool, account);

    // Of the error's first line, which is what the engine hands on; a
    // current engine with a runtime is told nothing of itself.
    const QString line = printed.section(QLatin1Char('\n'), 0, 0);
    // No day is passed to error_advice in this test, so the version is made from the current date,
    // for example 2026.12.16. A fixed version would become outdated and bring up advice that the
    // next check forbids.
    const engine::EngineState current{QDate::currentDate().toString(u"yyyy.MM.dd"), false};
    for (const System system : {System::Debian12, System::Debian13, System::Other})
        QCOMPARE(engine::error_advice(line, current, system), QString());
    const QString sentence = engine::diagnose(line).sentence;
    // Where the table gives no explanation, the sentence must be empty, so an unknown error is not
    // dressed up as a known one. Otherwise a fragment is enough.
    QVERIFY2(explanation.isEmpty() ? sentence.isEmpty() : sentence.contains(explanation), qPrintable(sentence));
    // Asked of the same first line, because offering the user's session is useful only for
    // refusals that an account can lift.
    QCOMPARE(engine::account_may_help(line), account);
}

void TestEngineAdvice::causes_data()
{
    using engine::Cause;
    QTest::addColumn<QString>("line");
    QTest::addColumn<bool>("youtube_job"); // the job's page is YouTube's
    QTest::addColumn<Cause>("cause");
    QTest::addColumn<QString>("sentence"); // how it begins
    QTest::addColumn<unsigned>("remedies");

    const unsigned none = engine::NoRemedy;
    const unsigned later = engine::Later;
    const unsigned engine_cures = engine::NewerEngine | engine::Runtime;
    // Each as yt-dlp 2023.03.04, 2025.04.30 and 2026.12.06 print it, run on
    // loopback: the wording changes from one to the next.
    struct Printed
    {
        const char *what;
        QStringList lines; // 2023.03.04, 2025.04.30, 2026.12.06
        Cause cause;
        const char *sentence;
        unsigned remedies;
    };
    const QString report = QStringLiteral("; please report this issue on  https://github.com/yt-dlp/yt-dlp/issues?q= , "
                                          "filling out the appropriate issue template. Confirm you are on the "
                                          "latest version using  yt-dlp -U");
    const QList<Printed> printed{
        {"not a link",
         {"ERROR: [generic] None: 'bonjour' is not a valid URL. Set --default-search \"ytsearch\" (or run  yt-dlp "
          "\"ytsearch:bonjour\" ) to search YouTube",
          "ERROR: [generic] 'bonjour' is not a valid URL. Set --default-search \"ytsearch\" (or run  yt-dlp "
          "\"ytsearch:bonjour\" ) to search YouTube",
          "ERROR: [generic] 'bonjour' is not a valid URL"},
         Cause::Input,
         "Ce texte n'est pas un lien",
         none},
        {"a page without media",
         {"ERROR: Unsupported URL: http://127.0.0.1:8801/page", "ERROR: Unsupported URL: http://127.0.0.1:8801/page",
          "ERROR: Unsupported URL: http://127.0.0.1:8801/page"},
         Cause::Input,
         "Cette page ne contient aucune vidéo",
         none},
        {"a refused connection",
         {"ERROR: [generic] None: Unable to download webpage: <urlopen error [Errno 111] Connection refused> (caused "
          "by URLError(ConnectionRefusedError(111, 'Connection refused')))",
          "ERROR: [generic] Unable to download webpage: [Errno 111] Connection refused (caused by "
          "TransportError('[Errno 111] Connection refused'))",
          "ERROR: [generic] x: Unable to download webpage: [Errno 111] Connection refused (caused by "
          "TransportError('[Errno 111] Connection refused'))"},
         Cause::Network,
         "Le serveur du site refuse la connexion",
         later},
        {"a name not resolved",
         {"ERROR: [generic] None: Unable to download webpage: <urlopen error [Errno -2] Name or service not known> "
          "(caused by URLError(gaierror(-2, 'Name or service not known')))",
          "ERROR: [generic] Unable to download webpage: [Errno -2] Name or service not known (caused by "
          "TransportError('[Errno -2] Name or service not known'))",
          "ERROR: [generic] x: Unable to download webpage: [Errno -2] Name or service not known (caused by "
          "TransportError('[Errno -2] Name or service not known'))"},
         Cause::Network,
         "Le nom du site est introuvable",
         none},
        {"timed out",
         {"ERROR: [generic] None: Unable to download webpage: timed out (caused by TimeoutError('timed out'))" + report,
          "ERROR: [generic] Unable to download webpage: timed out (caused by TransportError('timed out'))",
          "ERROR: [generic] slow: Unable to download webpage: timed out (caused by TransportError('timed out'))"},
         Cause::Network,
         "Le site ne répond pas",
         later},
        {"a certificate refused",
         {"ERROR: [generic] None: Unable to download webpage: <urlopen error [SSL: CERTIFICATE_VERIFY_FAILED] "
          "certificate verify failed: self-signed certificate (_ssl.c:992)> (caused by "
          "URLError(SSLCertVerificationError(1, '[SSL: CERTIFICATE_VERIFY_FAILED] certificate verify failed: "
          "self-signed certificate (_ssl.c:992)')))",
          "ERROR: [generic] Unable to download webpage: [SSL: CERTIFICATE_VERIFY_FAILED] certificate verify failed: "
          "self-signed certificate (_ssl.c:992) (caused by CertificateVerifyError('[SSL: CERTIFICATE_VERIFY_FAILED] "
          "certificate verify failed: self-signed certificate (_ssl.c:992)'))"
              + report,
          "ERROR: [generic] page: Unable to download webpage: [SSL: CERTIFICATE_VERIFY_FAILED] certificate verify "
          "failed: self-signed certificate (_ssl.c:992) (caused by CertificateVerifyError('[SSL: "
          "CERTIFICATE_VERIFY_FAILED] certificate verify failed: self-signed certificate (_ssl.c:992)'))"
              + report},
         Cause::Network,
         "La connexion sécurisée au site a échoué",
         none},
        {"a proxy's refusal",
         {"ERROR: [generic] None: Unable to download webpage: <urlopen error Tunnel connection failed: 501 "
          "Unsupported method ('CONNECT')> (caused by URLError(OSError(\"Tunnel connection failed: 501 Unsupported "
          "method ('CONNECT')\")))",
          "ERROR: [generic] Unable to download webpage: <urlopen error Tunnel connection failed: 501 Unsupported "
          "method ('CONNECT')> (caused by ProxyError(\"<urlopen error Tunnel connection failed: 501 Unsupported "
          "method ('CONNECT')>\"))"
              + report,
          "ERROR: [generic] x: Unable to download webpage: <urlopen error Tunnel connection failed: 501 Unsupported "
          "method ('CONNECT')> (caused by ProxyError(\"<urlopen error Tunnel connection failed: 501 Unsupported "
          "method ('CONNECT')>\"))"
              + report},
         Cause::Network,
         "Le proxy a refusé la connexion",
         none},
        {"404",
         {"ERROR: [generic] None: Unable to download webpage: HTTP Error 404: Not Found (caused by <HTTPError 404: "
          "'Not Found'>)"
              + report,
          "ERROR: [generic] Unable to download webpage: HTTP Error 404: Not Found (caused by <HTTPError 404: Not "
          "Found>)",
          "ERROR: [generic] missing: Unable to download webpage: HTTP Error 404: Not Found (caused by <HTTPError "
          "404: Not Found>)"},
         Cause::Page,
         "La page n'existe pas ou plus",
         none},
        {"410",
         {"ERROR: [generic] None: Unable to download webpage: HTTP Error 410: Gone (caused by <HTTPError 410: "
          "'Gone'>)"
              + report,
          "ERROR: [generic] Unable to download webpage: HTTP Error 410: Gone (caused by <HTTPError 410: Gone>)",
          "ERROR: [generic] gone: Unable to download webpage: HTTP Error 410: Gone (caused by <HTTPError 410: "
          "Gone>)"},
         Cause::Page,
         "La page n'existe pas ou plus",
         none},
        {"403 of a site",
         {"ERROR: [generic] None: Unable to download webpage: HTTP Error 403: Forbidden (caused by <HTTPError 403: "
          "'Forbidden'>)"
              + report,
          "ERROR: [generic] Unable to download webpage: HTTP Error 403: Forbidden (caused by <HTTPError 403: "
          "Forbidden>)",
          "ERROR: [generic] deny: Unable to download webpage: HTTP Error 403: Forbidden (caused by <HTTPError 403: "
          "Forbidden>)"},
         Cause::Page,
         "Le site refuse l'accès à cette page",
         none},
        {"401 of a site",
         {"ERROR: [generic] None: Unable to download webpage: HTTP Error 401: Unauthorized (caused by <HTTPError "
          "401: 'Unauthorized'>)"
              + report,
          "ERROR: [generic] Unable to download webpage: HTTP Error 401: Unauthorized (caused by <HTTPError 401: "
          "Unauthorized>)",
          "ERROR: [generic] auth: Unable to download webpage: HTTP Error 401: Unauthorized (caused by <HTTPError "
          "401: Unauthorized>)"},
         Cause::Page,
         "Le site refuse l'accès à cette page",
         none},
        {"429 of a site",
         {"ERROR: [generic] None: Unable to download webpage: HTTP Error 429: Too Many Requests (caused by "
          "<HTTPError 429: 'Too Many Requests'>)"
              + report,
          "ERROR: [generic] Unable to download webpage: HTTP Error 429: Too Many Requests (caused by <HTTPError "
          "429: Too Many Requests>)",
          "ERROR: [generic] many: Unable to download webpage: HTTP Error 429: Too Many Requests (caused by "
          "<HTTPError 429: Too Many Requests>)"},
         Cause::Page,
         "Le site limite les téléchargements",
         later},
        {"5xx",
         {"ERROR: [generic] None: Unable to download webpage: HTTP Error 500: Internal Server Error (caused by "
          "<HTTPError 500: 'Internal Server Error'>)"
              + report,
          "ERROR: [generic] Unable to download webpage: HTTP Error 503: Service Unavailable (caused by <HTTPError "
          "503: Service Unavailable>)",
          "ERROR: [generic] busy: Unable to download webpage: HTTP Error 503: Service Unavailable (caused by "
          "<HTTPError 503: Service Unavailable>)"},
         Cause::Page,
         "Le site a un problème",
         later},
    };
    const char *engines[] = {"2023.03.04", "2025.04.30", "2026.12.06"};
    for (const Printed &row : printed)
        for (int engine = 0; engine < 3; ++engine)
            QTest::addRow("%s, %s", row.what, engines[engine])
                << row.lines.at(engine) << false << row.cause << row.sentence << row.remedies;

    // YouTube's: read from the extractor the line names, or for a line that
    // names none, from the job's page.
    const QString id = QStringLiteral("ERROR: [youtube] dQw4w9WgXcQ: ");
    QTest::newRow("YouTube: format not available")
        << id
            + "Requested format is not available. Use --list-formats "
              "for a list of available formats"
        << true << Cause::Engine << "YouTube n'a proposé aucun format" << engine_cures;
    QTest::newRow("YouTube: only images")
        << id + "Only images are available for download. use --list-formats to see them" << true << Cause::Engine
        << "YouTube a changé sa page" << engine_cures;
    QTest::newRow("YouTube: nsig")
        << "ERROR: [youtube] dQw4w9WgXcQ: nsig extraction failed: Some formats may be missing" << true << Cause::Engine
        << "YouTube a changé sa page" << engine_cures;
    QTest::newRow("YouTube's media servers: 403")
        << "ERROR: unable to download video data: HTTP Error 403: Forbidden" << true << Cause::Engine
        << "YouTube a changé sa page" << engine_cures;
    QTest::newRow("a site's media servers: 403") << "ERROR: unable to download video data: HTTP Error 403: Forbidden"
                                                 << false << Cause::Page << "Le site refuse l'accès" << none;
    QTest::newRow("YouTube's rate limit, 429") << "ERROR: [youtube:tab] PL1: HTTP Error 429: Too Many Requests" << true
                                               << Cause::YouTube << "YouTube limite pour un temps" << later;
    QTest::newRow("the runtime warning")
        << "WARNING: [youtube] No supported JavaScript runtime could be found. Only deno is enabled by default" << true
        << Cause::Engine << "YouTube demande désormais à yt-dlp un moteur JavaScript" << unsigned(engine::Runtime);
    QTest::newRow("a page of YouTube's named by a site's extractor is the site's")
        << "ERROR: [generic] x: Requested format is not available" << true << Cause::Input
        << "Cette page n'a que du son" << none;
    QTest::newRow("the bot check") << id + "Sign in to confirm you’re not a bot." << true << Cause::YouTube
                                   << "YouTube demande de prouver" << unsigned(engine::Session | engine::Later);
    // The machine.
    QTest::newRow("a full disk") << "ERROR: unable to write data: [Errno 28] No space left on device" << false
                                 << Cause::Machine << "Le disque est plein" << none;
    QTest::newRow("a name too long") << "ERROR: unable to open for writing: [Errno 36] File name too long" << false
                                     << Cause::Machine << "Le nom du fichier est trop long" << none;
    QTest::newRow("FFmpeg missing")
        << "ERROR: Postprocessing: ffmpeg not found. Please install or provide the path using --ffmpeg-location" << true
        << Cause::Machine << "FFmpeg, qui convertit" << none;
    QTest::newRow("unknown, on YouTube") << id + "Something new" << false << Cause::Unknown << "" << none;
}

void TestEngineAdvice::causes()
{
    QFETCH(QString, line);
    QFETCH(bool, youtube_job);
    QFETCH(engine::Cause, cause);
    QFETCH(QString, sentence);
    QFETCH(unsigned, remedies);

    const engine::Diagnosis diagnosis = engine::diagnose(line, youtube_job);
    // Compared as integers, so that a failing row prints two numbers without the enumeration
    // having to offer a text form.
    QCOMPARE(int(diagnosis.cause), int(cause));
    // The table gives the beginning of the sentence, so the rest may be reworded freely. An empty
    // entry demands that there be no sentence at all.
    QVERIFY2(sentence.isEmpty() ? diagnosis.sentence.isEmpty() : diagnosis.sentence.startsWith(sentence),
             qPrintable(diagnosis.sentence));
    QCOMPARE(diagnosis.remedies, remedies);
    // The outdated engine's paragraph and its button come with what an
    // engine cures, and with what is unknown on YouTube; never else.
    const engine::EngineState old{QStringLiteral("2023.03.04"), false};
    // Derived from the expected cause, so each row of the table also tests the update offer. A 403
    // from YouTube's media servers gives true and a 404 page false, while an unknown error follows
    // what the diagnosis says about YouTube.
    const bool engine_may = cause == engine::Cause::Engine || (cause == engine::Cause::Unknown && diagnosis.youtube);
    // Version 2023.03.04 is far past the limit on this day, so age cannot be the reason for a
    // missing offer. The cause alone decides here.
    QCOMPARE(engine::engine_update_helps(line, old, QDate(2026, 12, 16), youtube_job), engine_may);
    QCOMPARE(engine::error_advice(line, old, System::Debian12, QDate(2026, 12, 16), youtube_job)
                 .contains(QStringLiteral("est trop ancien")),
             engine_may);
}

void TestEngineAdvice::cookie_failures_data()
{
    QTest::addColumn<QString>("printed");
    QTest::addColumn<engine::Cookies>("cookies");
    QTest::addColumn<QString>("sentence"); // empty: the error is not the session's

    // A session comes either from a browser, with its name and profile, or from a file, with the
    // browser left empty. The label is what the user gets to read in both cases.
    const engine::Cookies firefox{QStringLiteral("Firefox"), QStringLiteral("firefox"), QStringLiteral("/p"), {}};
    const engine::Cookies file{QStringLiteral("cookies.txt"), {}, {}, QStringLiteral("/home/u/cookies.txt")};
    const QString unread = QStringLiteral("yt-dlp n'a pas pu lire les cookies de Firefox : ");
    // Shows the label "cookies.txt" and not the full path under the user's home.
    const QString bad_file = QStringLiteral("yt-dlp n'a pas pu lire le fichier de cookies « cookies.txt » : ");
    // yt-dlp 2026.12.06's lines, then 2023.03.04's, the last of a traceback
    // after our exit-code sentence.
    QTest::newRow("unknown profile") << "ERROR: could not find firefox cookies database in '/p'" << firefox << unread;
    // The older engine's line does not begin with "ERROR:" but with our own sentence on the exit
    // code and a Python exception. The known words must be found in the middle of the line, and
    // the path has no quotes here.
    QTest::newRow("unknown profile, older engine")
        << "yt-dlp s'est terminé avec le code 1 : FileNotFoundError: could not find firefox cookies database in /p"
        << firefox << unread;
    // Nothing in this line says that a cookie store is meant. It is the session in use that gives
    // the words their meaning and supplies the name Firefox.
    QTest::newRow("not a store") << "ERROR: file is not a database" << firefox << unread;
    QTest::newRow("not a store, older engine")
        << "yt-dlp s'est terminé avec le code 1 : sqlite3.DatabaseError: file is not a database" << firefox << unread;
    QTest::newRow("keyring") << "ERROR: failed to read from keyring" << firefox << unread;
    // The quoted path is yt-dlp's and stays in the second line of the result; the sentence above
    // it uses the label.
    QTest::newRow("not a Netscape file")
        << "ERROR: '/home/u/cookies.txt' does not look like a Netscape format cookies file" << file << bad_file;
    QTest::newRow("not a Netscape file, older engine")
        << "yt-dlp s'est terminé avec le code 1 : http.cookiejar.LoadError: '/home/u/cookies.txt' does not look "
           "like a Netscape format cookies file"
        << file << bad_file;
    // The line mentions cookies and their options, but only as advice. The site refused the
    // download and the session was read, so blaming the cookie store would mislead.
    QTest::newRow("the refusal itself is another matter")
        << "ERROR: [youtube] x: Sign in to confirm you’re not a bot. Use --cookies-from-browser or --cookies for "
           "the authentication."
        << firefox << "";
    // Without a session no cookies were asked for, so the same words as in the first row must
    // yield nothing.
    QTest::newRow("a store's words without a session")
        << "ERROR: could not find firefox cookies database in '/p'" << engine::Cookies{} << "";
}

void TestEngineAdvice::cookie_failures()
{
    QFETCH(QString, printed);
    QFETCH(engine::Cookies, cookies);
    QFETCH(QString, sentence);

    const QString text = engine::cookie_failure_text(printed, cookies);
    // For an error that is not the session's the function returns an empty text, and there is no
    // second line to check.
    if (sentence.isEmpty()) {
        QCOMPARE(text, QString());
        return;
    }
    // The French sentence first, the engine's own line below it.
    QVERIFY2(text.startsWith(sentence), qPrintable(text));
    // Everything after the first line break must equal the engine's output, unchanged. This also
    // holds the French sentence to a single line, since a break inside it would push its remainder
    // into the compared part.
    QCOMPARE(text.section(QLatin1Char('\n'), 1), printed);
}

// As with any Qt Test class in a source file, the generated moc code has to be included after the
// class, which the next line does.
QTEST_GUILESS_MAIN(TestEngineAdvice)
#include "tst_engine_advice.moc"
