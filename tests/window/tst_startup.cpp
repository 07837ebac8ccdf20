/*
 * Checks what the program does to its surroundings as it starts: a folder put at the head of PATH,
 * the folders it looks in, and Qt's own texts turned into French. The PATH rule is tried first as
 * a function from a folder and an old value to a new one, over a table of cases, then on the real
 * environment variable, as a child process sees it. PATH belongs to the whole process, so the
 * tests that write it save the old value and put it back before they compare results.
 */
#include "download.h"
#include "platform/executable_folder.h"
#include "test_environment.h"
#include "window/qt_translations.h"

#include <QDir>
#include <QFileInfo>
#include <QLibraryInfo>
#include <QProcess>
#include <QtTest>

#include <optional>

class TestStartup : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { install_running_object_check(); }
    void prefixed_path_data();
    void prefixed_path();
    void prepend_reaches_children();
    void prepend_with_path_unset();
    void ffmpeg_folder_is_beside_the_program();
    void base_folder_is_the_executables();
    void qt_texts_in_french();
};

void TestStartup::prefixed_path_data()
{
    QTest::addColumn<QString>("folder");
    QTest::addColumn<bool>("was_set");
    QTest::addColumn<QByteArray>("previous");
    QTest::addColumn<QByteArray>("expected"); // "|": the system's separator, ":" or ";"

    QTest::newRow("unset") << "/opt/app/ffmpeg" << false << QByteArray() << QByteArray("/opt/app/ffmpeg|");
    QTest::newRow("empty") << "/opt/app/ffmpeg" << true << QByteArray() << QByteArray("/opt/app/ffmpeg|");
    QTest::newRow("existing kept whole, in order")
        << "/opt/app/ffmpeg" << true << QByteArray("/usr/bin:/bin:/usr/local/bin")
        << QByteArray("/opt/app/ffmpeg|/usr/bin:/bin:/usr/local/bin");
    // No search for duplicates: the old value is appended as it stands, so a folder it already
    // names appears twice.
    QTest::newRow("already named: twice afterwards") << "/opt/app/ffmpeg" << true << QByteArray("/opt/app/ffmpeg:/bin")
                                                     << QByteArray("/opt/app/ffmpeg|/opt/app/ffmpeg:/bin");
    QTest::newRow("folder with spaces and accents")
        << QStringLiteral("/home/é l/app/ffmpeg") << true << QByteArray("/bin")
        << (QStringLiteral("/home/é l/app/ffmpeg").toUtf8() + "|/bin");
}

void TestStartup::prefixed_path()
{
    QFETCH(QString, folder);
    QFETCH(bool, was_set);
    QFETCH(QByteArray, previous);
    QFETCH(QByteArray, expected);
    // On Windows "/opt/app/ffmpeg|/bin" becomes "/opt/app/ffmpeg;/bin", while colons inside the
    // previous value stay as they are.
    expected.replace('|', QDir::listSeparator().toLatin1());
    // The leading :: picks the program's function; without it the name means this slot.
    QCOMPARE(::prefixed_path(folder, was_set ? std::optional<QByteArray>(previous) : std::nullopt), expected);
}

void TestStartup::prepend_reaches_children()
{
    const QByteArray saved = qgetenv("PATH");
    prepend_to_path(QStringLiteral("/opt/app/ffmpeg"));
    const QByteArray ours = qgetenv("PATH");
    QProcess shell;
#ifdef _WIN32
    shell.start(QStringLiteral("cmd.exe"), {QStringLiteral("/d"), QStringLiteral("/c"), QStringLiteral("echo %PATH%")});
#else
    shell.start(QStringLiteral("/bin/sh"), {QStringLiteral("-c"), QStringLiteral("printf %s \"$PATH\"")});
#endif
    QVERIFY(shell.waitForFinished());
    const QByteArray seen = shell.readAllStandardOutput().trimmed();
    // Put back before the two comparisons, because a failed QCOMPARE leaves the method at once.
    qputenv("PATH", saved);

    QCOMPARE(ours, QByteArray("/opt/app/ffmpeg") + QDir::listSeparator().toLatin1() + saved);
    QCOMPARE(seen, ours);
}

void TestStartup::prepend_with_path_unset()
{
    const QByteArray saved = qgetenv("PATH");
    qunsetenv("PATH");
    prepend_to_path(QStringLiteral("/opt/app/ffmpeg"));
    const QByteArray ours = qgetenv("PATH");
    qputenv("PATH", saved);
    QCOMPARE(ours, QByteArray("/opt/app/ffmpeg") + QDir::listSeparator().toLatin1());
}

void TestStartup::ffmpeg_folder_is_beside_the_program()
{
    // In the system's own notation: "\\opt\\app\\ffmpeg" on Windows.
    const QString beside = QDir::toNativeSeparators(QStringLiteral("/opt/app/ffmpeg"));
    QCOMPARE(ffmpeg_folder(QStringLiteral("/opt/app")), beside);
    // A slash at the end of the folder must not be doubled in the result.
    QCOMPARE(ffmpeg_folder(QStringLiteral("/opt/app/")), beside);
}

void TestStartup::base_folder_is_the_executables()
{
    QCOMPARE(platform::executable_folder(nullptr), QCoreApplication::applicationDirPath());
    QCOMPARE(platform::executable_folder("/somewhere/else/prog"), QCoreApplication::applicationDirPath());
}

void TestStartup::qt_texts_in_french()
{
    // Read before the catalogue is loaded: afterwards translate() may give only the French text.
    const QString undo = QCoreApplication::translate("QLineEdit", "&Undo");
    install_qt_translations(*QCoreApplication::instance());
    // The skip comes after the call above, so the loading itself runs even where the catalogue is
    // absent.
    if (!QFileInfo::exists(QLibraryInfo::path(QLibraryInfo::TranslationsPath) + QStringLiteral("/qtbase_fr.qm")))
        QSKIP("Qt's French catalogue is not installed; the program starts without it");
    QCOMPARE(undo, QStringLiteral("&Undo"));
    QCOMPARE(QCoreApplication::translate("QLineEdit", "&Undo"), QStringLiteral("&Annuler"));
}

QTEST_GUILESS_MAIN(TestStartup)
#include "tst_startup.moc"
