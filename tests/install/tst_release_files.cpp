#include "engine_folders.h"
#include "engine_install/release_files.h"
#include "release_fixture.h"
#include "release_test_case.h"

#include <QProcess>
#include <QtTest>

// Reading what a release publishes beside its files: sums, keys, Deno's
// version line. Nothing of a release runs here.
class TestReleaseFiles : public ReleaseTestCase
{
    Q_OBJECT

public:
    TestReleaseFiles() : ReleaseTestCase(false) {}

private slots:
    void sums_data();
    void sums();
    void armor_data();
    void armor();
    void deno_versions_data();
    void deno_versions();
};

void TestReleaseFiles::sums_data()
{
    QTest::addColumn<QByteArray>("list");
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("lone_sum");
    QTest::addColumn<QByteArray>("sum"); // empty: none

    const QByteArray a = QByteArray(64, 'a');
    const QByteArray b = QByteArray(64, 'b');
    QTest::newRow("text mode") << "0000  x\n" + a + "  yt-dlp\n"
                               << "yt-dlp" << false << a;
    QTest::newRow("binary mode, CRLF, upper case") << a.toUpper() + " *yt-dlp\r\n"
                                                   << "yt-dlp" << false << a;
    QTest::newRow("a longer name is not the name") << a + "  yt-dlp_linux\n" + b + "  yt-dlp.exe\n"
                                                   << "yt-dlp" << false << QByteArray();
    QTest::newRow("a name with a folder is not the name") << a + "  ../yt-dlp\n"
                                                          << "yt-dlp" << false << QByteArray();
    QTest::newRow("listed twice alike") << a + "  yt-dlp\n" + a + "  yt-dlp\n"
                                        << "yt-dlp" << false << a;
    QTest::newRow("listed twice apart: neither") << a + "  yt-dlp\n" + b + "  yt-dlp\n"
                                                 << "yt-dlp" << false << QByteArray();
    QTest::newRow("short sum") << QByteArray(63, 'a') + "  yt-dlp\n"
                               << "yt-dlp" << false << QByteArray();
    QTest::newRow("not hex") << QByteArray(64, 'g') + "  yt-dlp\n"
                             << "yt-dlp" << false << QByteArray();
    QTest::newRow("lone sum taken when asked") << a + "\n"
                                               << "deno.zip" << true << a;
    QTest::newRow("lone sum not taken otherwise") << a + "\n"
                                                  << "deno.zip" << false << QByteArray();
    QTest::newRow("lone sum among others: none") << a + "\n" + b + "  other\n"
                                                 << "deno.zip" << true << QByteArray();
    QTest::newRow("empty") << QByteArray() << "yt-dlp" << true << QByteArray();
    QTest::newRow("binary junk") << QByteArray("\x00\xff\n\n  \x01", 7) << "yt-dlp" << true << QByteArray();
}

void TestReleaseFiles::sums()
{
    QFETCH(QByteArray, list);
    QFETCH(QString, name);
    QFETCH(bool, lone_sum);
    QFETCH(QByteArray, sum);
    const std::optional<QByteArray> found = engine_install::listed_sum(list, name, lone_sum);
    QCOMPARE(found.value_or(QByteArray()), sum);
}

void TestReleaseFiles::armor_data()
{
    QTest::addColumn<QByteArray>("armored");
    QTest::addColumn<bool>("readable");

    const QByteArray real = ReleaseFixture::read_all(QStringLiteral(RELEASE_KEY));
    QTest::newRow("yt-dlp's key as published") << real << true;
    QTest::newRow("the test's key") << ReleaseFixture::read_all(m_release->key_file) << true;
    QByteArray flipped = real;
    flipped[flipped.indexOf("\n\n") + 40] = flipped[flipped.indexOf("\n\n") + 40] == 'A' ? 'B' : 'A';
    QTest::newRow("a character changed: checksum fails") << flipped << false;
    QByteArray cut = real;
    cut.truncate(cut.indexOf("-----END"));
    QTest::newRow("no end line") << cut << false;
    QTest::newRow("not armor") << QByteArray("hello") << false;
    QTest::newRow("a private key block") << QByteArray("-----BEGIN PGP PRIVATE KEY BLOCK-----\n\nAAAA\n-----END PGP "
                                                       "PRIVATE KEY BLOCK-----\n")
                                         << false;
}

void TestReleaseFiles::armor()
{
    QFETCH(QByteArray, armored);
    QFETCH(bool, readable);
    const std::optional<QByteArray> key = engine_install::dearmor(armored);
    QCOMPARE(key.has_value(), readable);
    if (readable) { // what gpg --dearmor gives, byte for byte
        const QString input = m_scene.work.filePath(QStringLiteral("key.asc"));
        const QString output = m_scene.work.filePath(QStringLiteral("key.gpg"));
        ReleaseFixture::write_file(input, armored);
        QProcess gpg;
        gpg.start(QStringLiteral("gpg"),
                  {QStringLiteral("--batch"), QStringLiteral("--yes"), QStringLiteral("--output"), output,
                   QStringLiteral("--dearmor"), input});
        QVERIFY(gpg.waitForFinished(30000) && gpg.exitCode() == 0);
        QCOMPARE(*key, ReleaseFixture::read_all(output));
    }
}

void TestReleaseFiles::deno_versions_data()
{
    QTest::addColumn<QByteArray>("output");
    QTest::addColumn<QString>("version");
    QTest::addColumn<bool>("supported");

    QTest::newRow("2.9.6") << QByteArray("deno 2.9.6 (stable, release, x86_64-unknown-linux-gnu)\nv8 14.0\n") << "2.9.6"
                           << true;
    QTest::newRow("2.3.0, the oldest accepted")
        << QByteArray("deno 2.3.0 (stable, release, x86_64)\n") << "2.3.0" << true;
    QTest::newRow("2.2.12") << QByteArray("deno 2.2.12 (stable, release, x86_64)\n") << "2.2.12" << false;
    QTest::newRow("1.46.3") << QByteArray("deno 1.46.3 (stable, release, x86_64)\n") << "1.46.3" << false;
    QTest::newRow("10.0.0") << QByteArray("deno 10.0.0\n") << "10.0.0" << true;
    QTest::newRow("another program") << QByteArray("v20.19.2\n") << "" << false;
    QTest::newRow("version on a later line") << QByteArray("warning\ndeno 2.9.6\n") << "" << false;
    QTest::newRow("nothing") << QByteArray() << "" << false;
}

void TestReleaseFiles::deno_versions()
{
    QFETCH(QByteArray, output);
    QFETCH(QString, version);
    QFETCH(bool, supported);
    QCOMPARE(engine_install::deno_version(output), version);
    QCOMPARE(engine_install::deno_supported(engine_install::deno_version(output)), supported);
}

QTEST_GUILESS_MAIN(TestReleaseFiles)
#include "tst_release_files.moc"
