// Names Windows takes for a device, made safe by the rule the engine's
// file names follow too.
#include "engine/files/file_names.h"

#include <QTest>

class TestFileNames : public QObject
{
    Q_OBJECT

private slots:
    void device_safe_name_data();
    void device_safe_name();
};

void TestFileNames::device_safe_name_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("safe");

    QTest::newRow("a device alone") << "CON"
                                    << "CON_";
    QTest::newRow("with an extension") << "NUL.mp3"
                                       << "NUL_.mp3";
    QTest::newRow("with two dots") << "aux.tar.gz"
                                   << "aux_.tar.gz";
    QTest::newRow("any case") << "Prn.mp4"
                              << "Prn_.mp4";
    QTest::newRow("a numbered port") << "COM9.mp3"
                                     << "COM9_.mp3";
    QTest::newRow("a port numbered by a superscript")
        << QStringLiteral("LPT\u00b9.mp3") << QStringLiteral("LPT\u00b9_.mp3");
    QTest::newRow("the console's input") << "CONIN$.mp3"
                                         << "CONIN$_.mp3";
    QTest::newRow("spaces before the dot") << "CON  .mp3"
                                           << "CON_  .mp3";
    QTest::newRow("port 0 is no device") << "COM0.mp3"
                                         << "COM0.mp3";
    QTest::newRow("a longer word") << "Console.mp3"
                                   << "Console.mp3";
    QTest::newRow("a device in the middle") << "Le CON.mp3"
                                            << "Le CON.mp3";
    QTest::newRow("a device then words") << "CON live.mp3"
                                         << "CON live.mp3";
    QTest::newRow("an ordinary title") << QStringLiteral("Été 2024.mp3") << QStringLiteral("Été 2024.mp3");
}

void TestFileNames::device_safe_name()
{
    QFETCH(QString, name);
    QFETCH(QString, safe);
    QCOMPARE(engine::device_safe_name(name), safe);
}

QTEST_GUILESS_MAIN(TestFileNames)
#include "tst_file_names.moc"
