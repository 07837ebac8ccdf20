// Names Windows takes for a device, made safe by the rule the engine's
// file names follow too.
#include "engine/files/file_names.h"

#include <QTest>

// Qt Test runs a slot once for each row its _data companion adds and pairs the two by name, so
// they must be renamed together.
class TestFileNames : public QObject
{
    Q_OBJECT

private slots:
    void device_safe_name_data();
    void device_safe_name();
    void saved_file_name_data();
    void saved_file_name();
};

void TestFileNames::device_safe_name_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("safe");

    // The underscore goes right after the device word, so the extension stays as it was.
    QTest::newRow("a device alone") << "CON"
                                    << "CON_";
    QTest::newRow("with an extension") << "NUL.mp3"
                                       << "NUL_.mp3";
    // The name is split at its first dot, not its last: "aux" is what gets compared, and "tar.gz"
    // follows the underscore untouched.
    QTest::newRow("with two dots") << "aux.tar.gz"
                                   << "aux_.tar.gz";
    QTest::newRow("any case") << "Prn.mp4"
                              << "Prn_.mp4";
    QTest::newRow("a numbered port") << "COM9.mp3"
                                     << "COM9_.mp3";
    // Windows also takes the superscript digits ¹, ² and ³ as port numbers, so a check for the
    // plain digits 1 to 9 would let this name through.
    QTest::newRow("a port numbered by a superscript")
        << QStringLiteral("LPT\u00b9.mp3") << QStringLiteral("LPT\u00b9_.mp3");
    QTest::newRow("the console's input") << "CONIN$.mp3"
                                         << "CONIN$_.mp3";
    // Spaces before the dot don't hide the device, and this function keeps them: the underscore
    // lands between the word and the spaces.
    QTest::newRow("spaces before the dot") << "CON  .mp3"
                                           << "CON_  .mp3";
    // From here on names must come back unchanged, as the whole text before the first dot has to
    // be a device, not just its start or its end.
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

void TestFileNames::saved_file_name_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("saved");

    QTest::newRow("a title cut after a space")
        << QStringLiteral("Chanson accentuée .mp3") << QStringLiteral("Chanson accentuée.mp3");
    QTest::newRow("several spaces and a tab") << "Titre  \t.mp4"
                                              << "Titre.mp4";
    QTest::newRow("spaces inside kept") << "Deux  mots.mp3"
                                        << "Deux  mots.mp3";
    QTest::newRow("no extension") << "Titre "
                                  << "Titre";
    // Cutting here would leave ".mp3", an extension with no name before it, so the space stays.
    QTest::newRow("spaces alone kept") << " .mp3"
                                       << " .mp3";
    // The cut comes before the device check: "CON  .mp3" becomes "CON.mp3", then "CON_.mp3".
    // device_safe_name() alone would give "CON_  .mp3".
    QTest::newRow("a device after the cut") << "CON  .mp3"
                                            << "CON_.mp3";
    QTest::newRow("a numbered copy") << "Alpha (2).mp3"
                                     << "Alpha (2).mp3";
}

void TestFileNames::saved_file_name()
{
    QFETCH(QString, name);
    QFETCH(QString, saved);
    QCOMPARE(engine::saved_file_name(name), saved);
}

QTEST_GUILESS_MAIN(TestFileNames)
#include "tst_file_names.moc"
