/*
 * Checks the decisions taken before any update: which yt-dlp and Deno a job gets, which addresses
 * and key the releases are checked against, and whether a daily look is due. Nothing is
 * downloaded; each test lays out a folder, an environment variable or a file time, asks
 * engine_install once or twice, and compares the answer. The choice of engine is also followed
 * into runtime_options, which turns the Deno path into options for yt-dlp.
 */
#include "engine/ytdlp/ytdlp_options.h"
#include "engine/ytdlp/ytdlp_output.h"
#include "engine_folders.h"
#include "engine_install/engine_check.h"
#include "engine_install/engine_folder.h"
#include "release_fixture.h"
#include "release_test_case.h"
#include "test_environment.h"

#include <QDir>
#include <QFile>
#include <QtTest>

// Which engine a job runs, and when the daily look for a newer one is due.
class TestEngineChoice : public ReleaseTestCase
{
    Q_OBJECT

public:
    TestEngineChoice() : ReleaseTestCase(false) {}

private slots:
    void choice_of_engine_data();
    void choice_of_engine();
    void daily_check_data();
    void daily_check();
    void release_sources_data();
    void release_sources();
    void no_engine_anywhere();
};

// No yt-dlp beside the program, of its own, nor on PATH: said as such, so
// that the window offers the first install.
void TestEngineChoice::no_engine_anywhere()
{
    engine_install::EngineChoice choice;
    // A full path to a folder that should not exist, so that a yt-dlp installed on the machine
    // running the tests is not found in its place.
    choice.yt_dlp = QDir(QDir::tempPath()).filePath(QStringLiteral("nowhere/yt-dlp"));
    const engine_install::EngineCheck check = engine_install::check_engine(choice);
    QVERIFY(check.missing);
    QVERIFY(!check.current());
    QCOMPARE(check.line(), QStringLiteral("yt-dlp, le moteur qui fait les téléchargements, n'est pas installé."));
    // Set before the call, so the check is stopped from the start. The same choice is then no
    // longer reported as missing: false here does not mean that an engine was found, and the
    // window must not offer an install on a check that was cut short.
    std::atomic<bool> stopped{true};
    QVERIFY(!engine_install::check_engine(choice, &stopped).missing); // a stopped check says nothing
}

void TestEngineChoice::release_sources_data()
{
    QTest::addColumn<QByteArray>("variable"); // empty: none set
    QTest::addColumn<QString>("value");
    QTest::addColumn<QString>("yt_dlp");
    QTest::addColumn<QString>("nightly");
    QTest::addColumn<bool>("key_file"); // the key file is the variable's
    QTest::addColumn<QString>("fingerprint");

    const QString stable = QStringLiteral("https://github.com/yt-dlp/yt-dlp/releases/latest/download/");
    const QString builds = QStringLiteral("https://github.com/yt-dlp/yt-dlp-nightly-builds/releases/latest/download/");
    const QString key = QStringLiteral("AC0CBBE6848D6A873464AF4E57CF65933B5A7581");
    // The program users run reads none of them: only a build for the tests.
#if defined(TELECHARGEUR_TESTING)
    const bool read = true;
#else
    // The override rows then expect GitHub's addresses and the built-in key, which makes them
    // check that the variables are ignored.
    const bool read = false;
#endif
    QTest::newRow("GitHub's") << QByteArray() << QString() << stable << builds << false << key;
    // The value has no final slash and the expected address has one. A file name resolved against
    // an address without it would replace `yt-dlp` instead of going below it.
    QTest::newRow("a mirror of the releases")
        << QByteArray("TELECHARGEUR_YTDLP_RELEASES") << "https://mirror.example/yt-dlp"
        << (read ? QStringLiteral("https://mirror.example/yt-dlp/") : stable) << builds << false << key;
    QTest::newRow("a mirror of the builds of the day")
        << QByteArray("TELECHARGEUR_YTDLP_NIGHTLY_RELEASES") << "http://127.0.0.1:8080/nightly/" << stable
        << (read ? QStringLiteral("http://127.0.0.1:8080/nightly/") : builds) << false << key;
    // The key file and the fingerprint are set apart: naming another file leaves the expected
    // fingerprint as it was.
    QTest::newRow("another key") << QByteArray("TELECHARGEUR_RELEASE_KEY") << "/tmp/cle.asc" << stable << builds << read
                                 << key;
    // Given in small letters and expected in capitals, the form of the built-in one, so that the
    // two can be compared as plain text.
    QTest::newRow("another key's fingerprint")
        << QByteArray("TELECHARGEUR_RELEASE_FINGERPRINT") << "0123456789abcdef0123456789abcdef01234567" << stable
        << builds << false << (read ? QStringLiteral("0123456789ABCDEF0123456789ABCDEF01234567") : key);
}

void TestEngineChoice::release_sources()
{
    QFETCH(QByteArray, variable);
    QFETCH(QString, value);
    QFETCH(QString, yt_dlp);
    QFETCH(QString, nightly);
    QFETCH(bool, key_file);
    QFETCH(QString, fingerprint);
    // Held outside the `if`, so that the variable is still set when default_releases reads it
    // below, and is let go at the end of the row.
    std::unique_ptr<EnvironmentOverride> set;
    if (!variable.isEmpty())
        set = std::make_unique<EnvironmentOverride>(variable.constData(), value.toUtf8());
    const engine_install::Releases releases = engine_install::default_releases(QString());
    QCOMPARE(releases.yt_dlp.toString(), yt_dlp);
    QCOMPARE(releases.yt_dlp_nightly.toString(), nightly);
    // The first row has an empty value, which would equal an empty key_file and pass for a
    // variable that was read; the first test rules that out.
    QCOMPARE(!value.isEmpty() && releases.key_file == value, key_file);
    QCOMPARE(QString::fromLatin1(releases.key_fingerprint), fingerprint);
}

void TestEngineChoice::choice_of_engine_data()
{
    QTest::addColumn<bool>("beside_program");
    QTest::addColumn<bool>("own_yt_dlp");
    QTest::addColumn<bool>("own_deno");
    QTest::addColumn<QString>("yt_dlp"); // "ffmpeg", "own" or the bare name
    QTest::addColumn<bool>("deno");

    QTest::newRow("nothing of ours: PATH's") << false << false << false << "yt-dlp" << false;
    QTest::newRow("our folder's") << false << true << true << "own" << true;
    QTest::newRow("the folder beside the program first") << true << true << true << "ffmpeg" << true;
    // The two programs are chosen apart from each other: our Deno serves even when yt-dlp comes
    // from PATH.
    QTest::newRow("our Deno for PATH's yt-dlp") << false << false << true << "yt-dlp" << true;
}

void TestEngineChoice::choice_of_engine()
{
    QFETCH(bool, beside_program);
    QFETCH(bool, own_yt_dlp);
    QFETCH(bool, own_deno);
    QFETCH(QString, yt_dlp);
    QFETCH(bool, deno);

    // Both folders start without an engine; the row's flags then add the files one by one, so that
    // each row holds only what it names.
    const QString tools = make_folder(false);
    const QString own = make_folder(false);
    if (beside_program)
        ReleaseFixture::write_file(QDir(tools).filePath(QStringLiteral("yt-dlp")), "#!/bin/sh\n", true);
    // A release in its own folder, which `actuel` names.
    const QString release = QDir(own).filePath(QStringLiteral("versions/2026.12.06-0123456789ab"));
    if (own_yt_dlp) {
        QVERIFY(QDir().mkpath(release));
        ReleaseFixture::write_file(QDir(release).filePath(QStringLiteral("yt-dlp")), "#!/bin/sh\n", true);
        // The target is relative to the folder that holds the link, so `actuel` leads to the
        // release wherever the test folder was made.
        QVERIFY(QFile::link(QStringLiteral("versions/2026.12.06-0123456789ab"),
                            QDir(own).filePath(QStringLiteral("actuel"))));
    }
    if (own_deno)
        ReleaseFixture::write_file(QDir(own).filePath(QStringLiteral("deno")),
                                   "#!/bin/sh\necho 'deno 2.9.6 (stable, release, x86_64-unknown-linux-gnu)'\n", true);
    // A file that cannot run is no engine.
    ReleaseFixture::write_file(QDir(own).filePath(QStringLiteral("yt-dlp.part")), "x");

    const engine_install::EngineChoice choice = engine_install::choose_engine(tools, own);
    // Our own engine is expected by the real path of its release, not through `actuel`: a job that
    // holds this path keeps the same release if `actuel` is switched while it runs. The canonical
    // form also resolves links in the path of the temporary folder.
    const QString expected = yt_dlp == QLatin1String("ffmpeg") ? QDir(tools).filePath(QStringLiteral("yt-dlp"))
        : yt_dlp == QLatin1String("own")
        ? QDir(QFileInfo(release).canonicalFilePath()).filePath(QStringLiteral("yt-dlp"))
        : yt_dlp;
    QCOMPARE(choice.yt_dlp, expected);
    QCOMPARE(choice.deno, deno ? QDir(own).filePath(QStringLiteral("deno")) : QString());
    // Depends on our yt-dlp alone. It stays true in the row where the one beside the program is
    // chosen, and false where the folder holds only Deno.
    QCOMPARE(engine_install::own_engine_installed(own), own_yt_dlp);
    // Only our folder's release is one the program keeps current.
    QCOMPARE(choice.program_release, yt_dlp == QLatin1String("own"));

    // The folder's Deno is handed by path, to an engine that can take it.
    const QStringList options = engine::detail::runtime_options(QStringLiteral("2026.12.06"), choice.deno);
    // Without a Deno of ours the text looked for is a bare "deno:", so this also checks that no
    // option with an empty path is passed on.
    QCOMPARE(options.contains(QStringLiteral("deno:") + choice.deno), deno);
    // This older version gets no option at all, even when a Deno was chosen.
    QVERIFY(engine::detail::runtime_options(QStringLiteral("2025.04.30"), choice.deno).isEmpty());
}

void TestEngineChoice::daily_check_data()
{
    QTest::addColumn<bool>("own_engine");
    QTest::addColumn<int>("checked_hours_ago"); // -1: never
    QTest::addColumn<bool>("due");

    QTest::newRow("no engine of ours: never") << false << -1 << false;
    QTest::newRow("never checked") << true << -1 << true;
    QTest::newRow("checked an hour ago") << true << 1 << false;
    // With the row at 25 hours, this one frames the limit of a day with an hour of margin on each
    // side.
    QTest::newRow("checked 23 hours ago") << true << 23 << false;
    QTest::newRow("checked 25 hours ago") << true << 25 << true;
    // Minus 48 hours ago puts the stamp two days ahead. If it counted as recent, no look would be
    // made until the clock had caught up with it.
    QTest::newRow("checked in the future (clock set back)") << true << -48 << true;
}

void TestEngineChoice::daily_check()
{
    QFETCH(bool, own_engine);
    QFETCH(int, checked_hours_ago);
    QFETCH(bool, due);

    const QString folder = make_folder(own_engine);
    // One moment serves for the stamp and for the question, so the time spent between the two does
    // not enter into the age.
    const QDateTime now = QDateTime::currentDateTimeUtc();
    // Only -1 means never checked; -48 passes this test and gives a real stamp.
    if (checked_hours_ago != -1) {
        // Called first so that the stamp is made by the program itself; only its time is then
        // changed. Qt sets a file's time only while the file is open.
        engine_install::note_check(folder);
        QFile stamp(QDir(folder).filePath(QStringLiteral(".derniere-verification")));
        QVERIFY(stamp.open(QIODevice::ReadWrite));
        // For 25 hours this is now less 90000 seconds, over the 86400 of a day, so a look is due;
        // for 23 hours it is 82800, and it is not.
        QVERIFY(stamp.setFileTime(now.addSecs(-3600 * checked_hours_ago), QFileDevice::FileModificationTime));
    }
    QCOMPARE(engine_install::check_due(folder, now), due);
}

// Files, variables and times are all that is used here, so no graphical session is needed to run
// it.
QTEST_GUILESS_MAIN(TestEngineChoice)
#include "tst_engine_choice.moc"
