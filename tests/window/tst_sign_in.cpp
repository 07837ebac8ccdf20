/*
 * Drives the download window from link to result box, against a local server whose pages refuse a
 * request that lacks one session cookie, then compares the boxes, the cookies sent and the files
 * left. The home, server and random secret are made once; stores, counts and output captures are
 * renewed for each row. A data row names the browser stores to make, the button to press and what
 * must follow, and one method plays them all. The other test runs two jobs in one window, then
 * opens a second window as a new run. Both finish by searching the output and the home for the
 * secret, passing over the files listed in m_stores.
 */
#include "box_recorder.h"
#include "download.h"
#include "engine/ytdlp/ytdlp_engine.h"
#include "fixture_server.h"
#include "jobs/read_ahead.h"
#include "log_capture.h"
#include "recorded_page.h"
#include "test_engines.h"
#include "test_environment.h"
#include "window_job.h"

#include <QComboBox>
#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QRandomGenerator>
#include <QtTest>

// Past YouTube's sign-in walls with the user's own session: the box's offer
// after a refusal, the job run again with a browser's cookies or a cookies
// file, and the session kept for the run. On the real engine, with pages
// that the server refuses without the session's cookie, in YouTube's words.
namespace {

// What a row's stores and cookies file hold: the session the test's
// server accepts, or another that it refuses.
enum class Held { Accepted, Refused };
// A store kind of the table's: Firefox's folder whose cookie base is no database.
const QString unreadable_firefox = QStringLiteral("firefox-unreadable");

} // namespace

// Lets Held travel through QVariant, which addColumn and QFETCH rely on. The macro specializes a
// Qt template, so it has to stand outside the unnamed namespace.
Q_DECLARE_METATYPE(Held)

class TestSignIn : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    // QtTest calls init and cleanup around each data row, not just around each test function.
    void init();
    void cleanup();
    void offer_and_retry_data();
    void offer_and_retry();
    void the_session_lasts_for_the_run();

private:
    // A store of `kind` ("firefox", "chromium") in the profile folder
    // `profile` below the home, holding the cookie SID=`value`.
    void make_store(const QString &kind, const QString &profile, const QString &value);
    // Returns the URL of a page served under `id`, which answers with `refusal` unless the request
    // carries m_cookie.
    QString gated_page(const QString &id, const QString &refusal);
    // Whatever the program showed, logged, printed or left in a file.
    void verify_secret_kept(const QStringList &shown);

    QString m_home;
    QString m_downloads;
    QString m_value; // the session's secret
    // The whole "SID=value" pair, in the form that cookies_sent is compared with.
    QByteArray m_cookie;
    QStringList m_stores; // files the test made, which hold the value
    std::unique_ptr<FixtureServer> m_server;
    std::unique_ptr<LogCapture> m_log;
    std::unique_ptr<StdoutCapture> m_stdout;
};

namespace {

const QString bot = QStringLiteral("Sign in to confirm you’re not a bot. Use --cookies-from-browser or --cookies for "
                                   "the authentication.");
const QString file_button = QStringLiteral("Choisir un fichier de cookies…");
const QString title = QStringLiteral("Chanson gardée");

// Gives each window its engine factory: the shared real one, or one that builds a warmed-up
// YtDlpEngine on the helper script. Rows with `helper` set thus take the same steps through the
// other way of running yt-dlp.
EngineFactory factory(bool helper)
{
    if (!helper)
        return real_engine_factory();
    return [] {
        return std::make_shared<engine::YtDlpEngine>(QStringLiteral("yt-dlp"), engine::YtDlpEngine::WarmUp::On,
                                                     engine_helper_script());
    };
}

// Chooses the type before the link, because setting the text can already start a read-ahead,
// without any click.
void start(Menu_telechargement &window, const QString &url)
{
    window.combo_box->setCurrentText(QStringLiteral("Musique"));
    window.input->setText(url);
    QTest::mouseClick(window.button, Qt::LeftButton);
}

// Every file below `folder`, full paths.
QStringList all_files(const QString &folder)
{
    QStringList files;
    // Hidden is needed for the folders as much as for the files: without it the iterator would not
    // enter .mozilla or .config, and the search for the secret would pass them by.
    QDirIterator it(folder, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
    while (it.hasNext())
        files << it.next();
    return files;
}

// Follows the current home, so it is only right once use_temporary_home has run. The folder lies
// below the home, hence all_files(m_home) searches it too.
QString runtime_folder()
{
    return QDir::home().filePath(QStringLiteral("run"));
}

QStringList session_folders()
{
    return QDir(runtime_folder())
        .entryList({QStringLiteral("telechargeur-session-*")}, QDir::Dirs | QDir::Hidden | QDir::NoDotAndDotDot);
}

} // namespace

void TestSignIn::initTestCase()
{
    // Comes first: homePath and runtime_folder below both depend on the home it sets.
    m_downloads = use_temporary_home();
    m_home = QDir::homePath();
    // The session's secrets stay in the user's runtime folder, in memory.
    QVERIFY(QDir().mkpath(runtime_folder()));
    // Owner-only access, as the XDG base directory specification requires of a runtime folder.
    QVERIFY(QFile::setPermissions(runtime_folder(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
    qputenv("XDG_RUNTIME_DIR", QFile::encodeName(runtime_folder()));
    // No desktop: Chromium's store is read with its built-in key, as on a
    // machine without a keyring.
    for (const char *name : {"XDG_CURRENT_DESKTOP", "DESKTOP_SESSION", "GNOME_DESKTOP_SESSION_ID", "KDE_FULL_SESSION"})
        qunsetenv(name);
    recorded::install_extractor();
    m_server = std::make_unique<FixtureServer>();
    // A random number of up to 13 base-36 digits with a fixed ending, so finding it in a log or a
    // file cannot be chance. It is plain ASCII, so toLatin1 loses nothing.
    m_value = QString::number(QRandomGenerator::system()->generate64(), 36) + QStringLiteral("s3cr3t");
    m_cookie = "SID=" + m_value.toLatin1();
}

void TestSignIn::init()
{
    // Removes the profiles, the export and the downloads of the previous row; a store left behind
    // would add a browser to the next row's offer. The runtime folder is not in the list, so a
    // session folder that outlived its row would still be seen.
    for (const QString &folder :
         {QStringLiteral(".mozilla"), QStringLiteral(".config/mozilla"), QStringLiteral("snap"), QStringLiteral(".var"),
          QStringLiteral(".config/chromium"), QStringLiteral("exports"), QStringLiteral("Downloads")})
        QDir(QDir(m_home).filePath(folder)).removeRecursively();
    m_stores.clear();
    m_server->reset_counts();
    // New captures for each row, so a text logged or printed by an earlier one is not searched
    // again.
    m_log = std::make_unique<LogCapture>();
    m_stdout = std::make_unique<StdoutCapture>();
}

void TestSignIn::cleanup()
{
    // What the test framework said meanwhile is the run's log.
    const QString printed = m_stdout->text();
    m_stdout.reset();
    // Printed only after the capture is gone, or the text would go back into it; and read before
    // that, since the capture holds it.
    std::fputs(printed.toLocal8Bit().constData(), stdout);
    m_log.reset();
}

// Has the Python script write the store, then lists its file in m_stores so that
// verify_secret_kept passes over it. With "firefox" and ".mozilla/firefox/k1.default", that file
// is cookies.sqlite in this profile below the home.
void TestSignIn::make_store(const QString &kind, const QString &profile, const QString &value)
{
    const QString folder = QDir(m_home).filePath(profile);
    QProcess maker;
    // The cookie's host is the test server's own address: for another host, yt-dlp would hold the
    // cookie but not send it.
    maker.start(
        QStringLiteral("python3"),
        {QStringLiteral(MAKE_COOKIE_STORE), kind, folder, QStringLiteral("127.0.0.1"), QStringLiteral("SID"), value});
    // Also false when python3 cannot be started, so the exit code is read only for a process that
    // ran. A failed check returns from this method alone; the caller goes on with the test marked
    // as failed.
    QVERIFY(maker.waitForFinished(30000));
    QVERIFY2(maker.exitCode() == 0, maker.readAllStandardError().constData());
    // The entries are compared as plain strings with the paths of all_files(m_home), so both must
    // be built from m_home.
    m_stores << QDir(folder).filePath(kind == QLatin1String("firefox") ? QStringLiteral("cookies.sqlite")
                                                                       : QStringLiteral("Cookies"));
}

QString TestSignIn::gated_page(const QString &id, const QString &refusal)
{
    return recorded::serve_gated_page(*m_server, id, title, recorded::Layout::NoVideo, refusal, m_cookie);
}

// Called while a window is still open, and after a success its session is still set: the session
// folder must therefore go with the job, not with the window.
void TestSignIn::verify_secret_kept(const QStringList &shown)
{
    for (const QString &text : shown)
        QVERIFY2(!text.contains(m_value), qPrintable(text));
    for (const QString &line : m_log->lines())
        QVERIFY2(!line.contains(m_value), qPrintable(line));
    QVERIFY(!m_stdout->program_output().contains(m_value));
    // Only the stores and the user's export hold it; no copy of the session
    // is left, in memory or on disk.
    QTRY_COMPARE_WITH_TIMEOUT(session_folders(), QStringList(), 5000);
    // Searched after the wait above, because a session folder still being removed lies below the
    // home and would be found here.
    for (const QString &file : all_files(m_home)) {
        if (m_stores.contains(file))
            continue;
        QFile content(file);
        if (content.open(QIODevice::ReadOnly))
            QVERIFY2(!content.readAll().contains(m_value.toLatin1()), qPrintable(file));
    }
}

// Each row must stream its ten values in the order of these columns, with the same types; QFETCH
// finds them by the names given here.
void TestSignIn::offer_and_retry_data()
{
    QTest::addColumn<QString>("refusal"); // YouTube's words
    QTest::addColumn<QStringList>("stores"); // "KIND PROFILE" below the home
    QTest::addColumn<Held>("stored"); // what the stores hold
    QTest::addColumn<bool>("helper");
    QTest::addColumn<QStringList>("buttons");
    QTest::addColumn<QString>("click"); // empty: "OK"
    QTest::addColumn<QStringList>("choice"); // the browsers offered to choose from; empty: no choice asked
    QTest::addColumn<QString>("result"); // the second box's title
    QTest::addColumn<QString>("says"); // in the second box, text or advice
    QTest::addColumn<QStringList>("buttons_again"); // the second box's

    const QString age = QStringLiteral("Sign in to confirm your age. This video may be inappropriate for some users.");
    const QString firefox = QStringLiteral("Réessayer avec Firefox");
    const Held good = Held::Accepted;
    // Stands for no choice dialog in one column and for no button in another.
    const QStringList none;
    const QStringList open_folder{QStringLiteral("Ouvrir le dossier")}; // a success's only button

    QTest::newRow("bot check, Firefox in ~/.mozilla")
        << bot << QStringList{"firefox .mozilla/firefox/a1.default-release"} << good << false
        << QStringList{firefox, file_button} << firefox << none << "Succès"
        << "Téléchargement réussi !" << open_folder;
    QTest::newRow("bot check, straight apostrophe, Firefox 147 in ~/.config, helper")
        << "Sign in to confirm you're not a bot." << QStringList{"firefox .config/mozilla/firefox/b2.default"} << good
        << true << QStringList{firefox, file_button} << firefox << none << "Succès"
        << "Téléchargement réussi !" << open_folder;
    QTest::newRow("age check, Firefox's snap")
        << age << QStringList{"firefox snap/firefox/common/.mozilla/firefox/c3.default"} << good << false
        << QStringList{firefox, file_button} << firefox << none << "Succès"
        << "Téléchargement réussi !" << open_folder;
    QTest::newRow("private video, Firefox's Flatpak, helper")
        << "Private video. Sign in if you've been granted access to this video"
        << QStringList{"firefox .var/app/org.mozilla.firefox/.mozilla/firefox/d4.default"} << good << true
        << QStringList{firefox, file_button} << firefox << none << "Succès"
        << "Téléchargement réussi !" << open_folder;
    QTest::newRow("members only, Chromium")
        << "Join this channel to get access to members-only content like this video, and other exclusive perks."
        << QStringList{"chromium .config/chromium/Default"} << good << false
        << QStringList{"Réessayer avec Chromium", file_button} << "Réessayer avec Chromium" << none << "Succès"
        << "Téléchargement réussi !" << open_folder;
    QTest::newRow("two browsers: Chromium chosen, helper")
        << bot << QStringList{"firefox .mozilla/firefox/e5.default", "chromium .config/chromium/Default"} << good
        << true << QStringList{"Réessayer avec un navigateur…", file_button} << "Réessayer avec un navigateur…"
        << QStringList{"Firefox", "Chromium"} << "Succès"
        << "Téléchargement réussi !" << open_folder;
    QTest::newRow("no browser: a cookies file")
        << bot << QStringList{} << good << false << QStringList{file_button} << file_button << none << "Succès"
        << "Téléchargement réussi !" << open_folder;
    QTest::newRow("no browser: a cookies file, helper")
        << age << QStringList{} << good << true << QStringList{file_button} << file_button << none << "Succès"
        << "Téléchargement réussi !" << open_folder;
    // The stores and the export hold a value the server does not know, so the retry meets the same
    // refusal. Firefox then leaves the offer and the file button alone remains.
    QTest::newRow("refused again with the cookies")
        << bot << QStringList{"firefox .mozilla/firefox/f6.default"} << Held::Refused << false
        << QStringList{firefox, file_button} << firefox << none << "Erreur"
        << "Le même refus est revenu avec les cookies de Firefox : ce navigateur n'est peut-être pas connecté à "
           "YouTube, ou c'est votre connexion elle-même que YouTube bloque."
        << QStringList{file_button};
    // The expected words stop at the colon, so whatever reason follows it is left open. `good`
    // only decides the export's value here, as this store is filled with plain text.
    QTest::newRow("a store yt-dlp cannot read")
        << bot << QStringList{unreadable_firefox + " .mozilla/firefox/g7.default"} << good << true
        << QStringList{firefox, file_button} << firefox << none << "Erreur"
        << "yt-dlp n'a pas pu lire les cookies de Firefox : " << QStringList{file_button};
    // A Firefox store exists, yet no button may appear: the offer depends on the refusal's words,
    // not just on a browser being there. With no click the test ends after the first box, so the
    // last three columns are not looked at.
    QTest::newRow("a country block: no offer") << "The uploader has not made this video available in your country"
                                               << QStringList{"firefox .mozilla/firefox/h8.default"} << good << false
                                               << QStringList{} << QString() << none << QString() << QString() << none;
}

void TestSignIn::offer_and_retry()
{
    QFETCH(QString, refusal);
    QFETCH(QStringList, stores);
    QFETCH(Held, stored);
    QFETCH(bool, helper);
    QFETCH(QStringList, buttons);
    QFETCH(QString, click);
    QFETCH(QStringList, choice);
    QFETCH(QString, result);
    QFETCH(QString, says);
    QFETCH(QStringList, buttons_again);

    // Goes into the export as well as the stores, so a refused row has no accepted cookie
    // anywhere.
    const QString value = stored == Held::Accepted ? m_value : QStringLiteral("another");
    for (const QString &store : stores) {
        // "firefox .mozilla/firefox/a1.default-release" gives the kind "firefox" and the rest as
        // the profile. Only the first space separates; later ones would stay in the path.
        const QString kind = store.section(QLatin1Char(' '), 0, 0);
        const QString profile = store.section(QLatin1Char(' '), 1);
        if (kind == unreadable_firefox) {
            const QString folder = QDir(m_home).filePath(profile);
            QVERIFY(QDir().mkpath(folder));
            QFile garbage(QDir(folder).filePath(QStringLiteral("cookies.sqlite")));
            QVERIFY(garbage.open(QIODevice::WriteOnly));
            garbage.write("not a database, not at all, only text");
            // Not listed in m_stores: this file holds no secret, so it needs no exemption.
            continue;
        }
        make_store(kind, profile, value);
    }
    // The user's export, as a browser extension writes it.
    const QString exported = QDir(m_home).filePath(QStringLiteral("exports/cookies.txt"));
    QVERIFY(QDir().mkpath(QFileInfo(exported).path()));
    {
        // The inner block closes the file, and so flushes it, before its sum and time are taken.
        QFile file(exported);
        QVERIFY(file.open(QIODevice::WriteOnly));
        // The tab-separated fields are host, subdomains, path, secure, expiry, name and value.
        // FALSE for secure lets the cookie go over plain HTTP, and an expiry of 0 marks a session
        // cookie.
        file.write("# Netscape HTTP Cookie File\n127.0.0.1\tFALSE\t/\tFALSE\t0\tSID\t" + value.toLatin1() + '\n');
        m_stores << exported;
    }
    // If the file cannot be opened the sum is empty, which no SHA-256 of 32 bytes equals, so the
    // later comparison fails instead of passing unnoticed.
    const QByteArray exported_sum = [&] {
        QFile file(exported);
        return file.open(QIODevice::ReadOnly) ? QCryptographicHash::hash(file.readAll(), QCryptographicHash::Sha256)
                                              : QByteArray();
    }();
    // Kept beside the sum because a rewrite with the same bytes would change only the time.
    const QDateTime exported_time = QFileInfo(exported).lastModified();

    // Static, so that ids go on from row to row: row1, row2 and so on. Each row has its own page
    // on the shared server, and its own list of cookies sent.
    static int row = 0;
    const QString id = QStringLiteral("row%1").arg(++row);
    const QString url = gated_page(id, refusal);
    BoxRecorder recorder;
    // The answers are set before the window starts, since the boxes open while the wait below runs
    // the event loop. The file and the browser are set for every row but used only if their dialog
    // opens.
    recorder.choose_action = click;
    recorder.choose_item = QStringLiteral("Chromium");
    recorder.choose_file = exported;
    Menu_telechargement window(factory(helper));
    window.show();
    start(window, url);

    // A click leads to a second job and its box; without one, the refusal's box is the only one.
    const int boxes = click.isEmpty() ? 1 : 2;
    // The count must match exactly, so an unexpected extra box ends in a timeout. The job must
    // also have ended, or the files and cookies checked next could still change.
    QTRY_VERIFY_WITH_TIMEOUT(recorder.boxes.size() == boxes && !window.job_running(), 120000);
    const BoxRecorder::Box first = recorder.boxes.first();
    QCOMPARE(first.title, QStringLiteral("Erreur"));
    // Only the first 30 characters are looked for. For `bot` that is "Sign in to confirm you’re
    // not ", so the curly apostrophe must come through intact.
    QVERIFY2(first.text.contains(refusal.left(30)), qPrintable(first.text));
    QCOMPARE(first.actions, buttons);
    if (!buttons.isEmpty()) {
        // The refusal's explanation, then what the buttons would do and the
        // risk to the account.
        QVERIFY2(first.informative.endsWith(QStringLiteral("YouTube peut restreindre un compte qui télécharge "
                                                           "beaucoup.")),
                 qPrintable(first.informative));
        QVERIFY2(first.informative.contains(QStringLiteral("le téléchargement se fait alors comme depuis le compte "
                                                           "YouTube qui y ")),
                 qPrintable(first.informative));
    }
    QCOMPARE(recorder.choices.size(), choice.isEmpty() ? 0 : 1);
    if (!choice.isEmpty())
        QCOMPARE(recorder.choices.first().items, choice);
    QCOMPARE(recorder.file_dialogs.size(), click == file_button ? 1 : 0);
    QStringList shown{first.text, first.informative};

    if (click.isEmpty()) {
        QVERIFY(job_control(window).session().empty());
        // One entry, and an empty one: the page was asked for once, without a cookie, and nothing
        // tried it again.
        QCOMPARE(m_server->cookies_sent(recorded::record_path(id)), QList<QByteArray>{QByteArray()});
        verify_secret_kept(shown);
        return;
    }
    const BoxRecorder::Box second = recorder.boxes.last();
    shown << second.text << second.informative;
    QCOMPARE(second.title, result);
    // The session just refused is not offered again.
    QCOMPARE(second.actions, buttons_again);
    // Searched in both places because a success is told in the box's text, while an explanation
    // may stand in the advice.
    QVERIFY2(second.text.contains(says) || second.informative.contains(says),
             qPrintable(second.text + QLatin1Char('\n') + second.informative));
    // The refused page was read again, with the session this time.
    const QList<QByteArray> sent = m_server->cookies_sent(recorded::record_path(id));
    // Only the first and last requests are fixed: the first without a cookie, the last with the
    // session. Those between are free, since a job may read the page more than once. In the
    // failing rows the accepted cookie is not sent, so the list is not compared.
    if (result == QStringLiteral("Succès")) {
        // An .mp3, because start() picks "Musique"; the exact list also rules out a second copy
        // from the refused attempt.
        QCOMPARE(files_below(m_downloads), QStringList{title + QStringLiteral(".mp3")});
        QVERIFY(sent.size() >= 2);
        QCOMPARE(sent.first(), QByteArray());
        QCOMPARE(sent.last(), m_cookie);
        QVERIFY(!job_control(window).session().empty());
    } else {
        QCOMPARE(files_below(m_downloads), QStringList());
    }
    // The user's file is theirs: never written, whatever yt-dlp does with
    // the file it is given.
    QFile file(exported);
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(QCryptographicHash::hash(file.readAll(), QCryptographicHash::Sha256), exported_sum);
    QCOMPARE(QFileInfo(exported).lastModified(), exported_time);
    verify_secret_kept(shown);
}

void TestSignIn::the_session_lasts_for_the_run()
{
    make_store(QStringLiteral("firefox"), QStringLiteral(".mozilla/firefox/k1.default"), m_value);
    BoxRecorder recorder;
    recorder.choose_action = QStringLiteral("Réessayer avec Firefox");
    {
        // Closing this block destroys the window, and its session with it; the window made after
        // it stands for a new run within the same process.
        Menu_telechargement window(factory(true));
        window.show();
        start(window, gated_page(QStringLiteral("first"), bot));
        QTRY_VERIFY_WITH_TIMEOUT(recorder.boxes.size() == 2 && !window.job_running(), 120000);
        QCOMPARE(recorder.boxes.last().title, QStringLiteral("Succès"));

        // The next page read ahead, and its job, have the session from
        // their first call: no refusal is met again.
        recorder.boxes.clear();
        const QString next = gated_page(QStringLiteral("second"), bot);
        // No click yet: the text alone must set off the read-ahead.
        window.input->setText(next);
        QTRY_VERIFY_WITH_TIMEOUT(
            job_control(window).read_ahead().url() == next && !job_control(window).read_ahead().running(), 60000);
        // A single request, already with the cookie: the read-ahead did not try without it first.
        QCOMPARE(m_server->cookies_sent(recorded::record_path(QStringLiteral("second"))), QList<QByteArray>{m_cookie});
        QTest::mouseClick(window.button, Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(recorder.boxes.size() == 1 && !window.job_running(), 120000);
        QCOMPARE(recorder.boxes.first().title, QStringLiteral("Succès"));
        // The same list after the job as before it: the job used what was read ahead and did not
        // ask for the page again.
        QCOMPARE(m_server->cookies_sent(recorded::record_path(QStringLiteral("second"))), QList<QByteArray>{m_cookie});
    }
    // A new run starts without it: nothing of the choice was kept.
    recorder.boxes.clear();
    // Back to the plain "OK", so the refusal's box is closed without a retry that would send the
    // cookie.
    recorder.choose_action.clear();
    Menu_telechargement window(factory(true));
    window.show();
    QVERIFY(job_control(window).session().empty());
    start(window, gated_page(QStringLiteral("third"), bot));
    QTRY_VERIFY_WITH_TIMEOUT(recorder.boxes.size() == 1 && !window.job_running(), 120000);
    QCOMPARE(recorder.boxes.first().title, QStringLiteral("Erreur"));
    // The Firefox store is still there and still holds the accepted session, so the empty cookie
    // shows that a new window does not use it without being asked.
    QCOMPARE(m_server->cookies_sent(recorded::record_path(QStringLiteral("third"))), QList<QByteArray>{QByteArray()});
    // The profile's path would betray a remembered choice even where the secret itself is absent,
    // so the home's files are searched for it too.
    const QString profile = QDir(m_home).filePath(QStringLiteral(".mozilla/firefox/k1.default"));
    for (const QString &file : all_files(m_home)) {
        QFile content(file);
        if (!m_stores.contains(file) && content.open(QIODevice::ReadOnly))
            QVERIFY2(!content.readAll().contains(profile.toUtf8()), qPrintable(file));
    }
    // No box texts are passed; the log, the printed output and the home are still searched, and
    // the captures cover both windows.
    verify_secret_kept({});
}

// Supplies the main function, which creates the application object before the test, as widgets
// need one.
QTEST_MAIN(TestSignIn)
#include "tst_sign_in.moc"
