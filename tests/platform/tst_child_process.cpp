#include "platform/child_process.h"
#include "test_engines.h"
#include "test_environment.h"

#include <QDir>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QtTest>

#include <cerrno>
#include <csignal>
#include <stdexcept>
#ifdef _WIN32
#include <windows.h>

#include <tlhelp32.h>
#endif

// The driver of every child the program runs, on the tests' stand-in
// yt-dlp: how each kind of end is told, and that nothing of the child's
// group outlives it.
class TestChildProcess : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { install_running_object_check(); }
    void ends_data();
    void ends();
    void bare_name_found_on_path_alone();
    void lines_data();
    void lines();
    void run_to_its_end_data();
    void run_to_its_end();
};

namespace {

#ifdef _WIN32
// Whether `leader` or a child of it is left.
bool group_alive(qint64 leader)
{
    const HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    if (snapshot == INVALID_HANDLE_VALUE)
        return true;
    PROCESSENTRY32W entry{};
    entry.dwSize = sizeof entry;
    bool alive = false;
    for (bool more = Process32FirstW(snapshot, &entry); more && !alive; more = Process32NextW(snapshot, &entry))
        alive = entry.th32ProcessID == DWORD(leader) || entry.th32ParentProcessID == DWORD(leader);
    CloseHandle(snapshot);
    return alive;
}
// A crash is told by its exception's code; a kill, of the whole job object, as an exit of 1.
constexpr int crash_code = int(0xC0000005);
// Ended by the Ctrl+C its console was sent, as a terminal's Ctrl+C ends it.
constexpr int interrupt_code = int(0xC000013A);
constexpr int kill_code = 1;
#else
// Whether any process of the group `leader` led is left.
bool group_alive(qint64 leader)
{
    return ::kill(-pid_t(leader), 0) == 0 || errno != ESRCH;
}
// A crash and a kill are told by their signal.
constexpr int crash_code = SIGSEGV;
constexpr int interrupt_code = SIGINT;
constexpr int kill_code = SIGKILL;
#endif

} // namespace

Q_DECLARE_METATYPE(platform::ChildEnd)

void TestChildProcess::ends_data()
{
    QTest::addColumn<QString>("mode"); // what the stand-in does; empty: a program that is missing
    QTest::addColumn<bool>("stop"); // asked to stop from its first line
    QTest::addColumn<bool>("throws"); // the line handler throws
    QTest::addColumn<int>("code");
    QTest::addColumn<platform::ChildEnd>("end");

    using End = platform::ChildEnd;
    QTest::newRow("an exit of 0") << "ok" << false << false << 0 << End::Exited;
    QTest::newRow("a non-zero exit") << "exit3" << false << false << 3 << End::Exited;
    QTest::newRow("a crash") << "crash" << false << false << crash_code << End::Crashed;
    // Its group killed all the same: what it started (FFmpeg) goes with it.
    QTest::newRow("a crash that leaves a grandchild")
        << "crash-leaving-child" << false << false << crash_code << End::Crashed;
    QTest::newRow("a non-zero exit that leaves a grandchild")
        << "exit3-leaving-child" << false << false << 3 << End::Exited;
    // Deaf to SIGINT, with a grandchild as deaf: killed after the grace
    // period, both, as one group.
    QTest::newRow("a hang stopped by interrupt, then kill") << "hang" << true << false << kill_code << End::Stopped;
    // One that hears it ends at once, before the grace period is over.
    QTest::newRow("a hang ended by interrupt") << "garbage" << true << false << interrupt_code << End::Stopped;
    QTest::newRow("a handler that throws") << "hang" << false << true << -1 << End::Exited;
    QTest::newRow("a message of 4 MiB") << "huge-stderr" << false << false << 1 << End::Exited;
    QTest::newRow("a program that is missing") << "" << false << false << -1 << End::Exited;
}

void TestChildProcess::ends()
{
    QFETCH(QString, mode);
    QFETCH(bool, stop);
    QFETCH(bool, throws);
    QFETCH(int, code);
    QFETCH(platform::ChildEnd, end);

    const QString program = mode.isEmpty()
        ? QStringLiteral("/nonexistent/yt-dlp")
        : QDir(fake_engine_folder()).filePath(QStringLiteral("yt-dlp") + QStringLiteral(TEST_EXECUTABLE_SUFFIX));
    platform::StartFailure failure;
    const std::unique_ptr<platform::ChildProcess> child
        = platform::start_child({program, {QStringLiteral("--"), QStringLiteral("fake://") + mode}}, &failure);
    if (mode.isEmpty()) {
        QVERIFY(!child);
        QVERIFY(failure.not_found);
        QVERIFY(!failure.reason.isEmpty());
        return;
    }
    QVERIFY2(child, qPrintable(failure.reason));
#ifdef _WIN32
    if (mode == QLatin1String("garbage") && qEnvironmentVariableIsSet("WINEPREFIX"))
        QSKIP("Wine delivers no Ctrl+C to another process's console: only the kill after it is seen here");
#endif
    const qint64 leader = child->process.processId();

    bool seen = false;
    qsizetype longest = 0;
    platform::ChildOutput output;
    output.standard_output = [&](const QByteArray &) {
        seen = true;
        if (throws)
            throw std::runtime_error("a handler's fault");
    };
    output.standard_error = [&](const QByteArray &line) { longest = std::max(longest, line.size()); };
    bool thrown = false;
    platform::ChildExit exit;
    try {
        exit = platform::follow_child(*child, output, [&] { return stop && seen; });
    } catch (const std::runtime_error &) {
        thrown = true;
    }
    QCOMPARE(thrown, throws);
    if (!throws) {
        QCOMPARE(exit.end, end);
        if (code >= 0)
            QCOMPARE(exit.code, code);
    }
    // A runaway message is cut as it is read, not grown without bound.
    if (mode == QLatin1String("huge-stderr"))
        QCOMPARE(longest, platform::max_error_line_length);
    // Nothing of its group is left: the grandchild of a hang neither.
    QTRY_VERIFY_WITH_TIMEOUT(!group_alive(leader), 30000); // a loaded machine reaps slowly
}

// What the child writes, in the pieces reads hand it, comes out as lines:
// a line split across reads whole, a last one without its end at the end.
void TestChildProcess::lines_data()
{
    QTest::addColumn<QList<QByteArray>>("reads");
    QTest::addColumn<qsizetype>("longest");
    QTest::addColumn<QList<QByteArray>>("lines");
    QTest::addColumn<bool>("cut");

    QTest::newRow("lines whole") << QList<QByteArray>{"un\ndeux\n"} << qsizetype(100) << QList<QByteArray>{"un", "deux"}
                                 << false;
    QTest::newRow("a line split across reads")
        << QList<QByteArray>{"{\"sta", "tus\": 1}\nsu", "ite\n"} << qsizetype(100)
        << QList<QByteArray>{"{\"status\": 1}", "suite"} << false;
    QTest::newRow("CR LF, as Windows ends lines")
        << QList<QByteArray>{"un\r\ndeux\r", "\n"} << qsizetype(100) << QList<QByteArray>{"un", "deux"} << false;
    QTest::newRow("a last line without its end")
        << QList<QByteArray>{"un\nfin"} << qsizetype(100) << QList<QByteArray>{"un", "fin"} << false;
    QTest::newRow("an empty line kept") << QList<QByteArray>{"\nun\n"} << qsizetype(100) << QList<QByteArray>{"", "un"}
                                        << false;
    QTest::newRow("a line cut at its longest, across reads")
        << QList<QByteArray>{"abcd", "efgh\nij\n"} << qsizetype(5) << QList<QByteArray>{"abcde", "ij"} << true;
}

void TestChildProcess::lines()
{
    QFETCH(QList<QByteArray>, reads);
    QFETCH(qsizetype, longest);
    QFETCH(QList<QByteArray>, lines);
    QFETCH(bool, cut);

    platform::LineSplitter splitter(longest);
    QList<QByteArray> seen;
    const auto take = [&](const QByteArray &line) { seen << line; };
    for (const QByteArray &read : reads)
        splitter.feed(read, take);
    // Nothing half-read is handed on before the end.
    QCOMPARE(seen, lines.mid(0, reads.last().endsWith('\n') ? lines.size() : lines.size() - 1));
    splitter.finish(take);
    QCOMPARE(seen, lines);
    QCOMPARE(splitter.cut(), cut);
}

void TestChildProcess::run_to_its_end_data()
{
    QTest::addColumn<QString>("mode");
    QTest::addColumn<int>("timeout_ms");
    QTest::addColumn<bool>("ran");
    QTest::addColumn<int>("code");

    QTest::newRow("to its end") << "ok" << 30000 << true << 0;
    QTest::newRow("a non-zero exit") << "exit3" << 30000 << true << 3;
    QTest::newRow("past its time") << "hang" << 500 << false << -1;
    QTest::newRow("a crash") << "crash" << 30000 << false << -1;
}

void TestChildProcess::run_to_its_end()
{
    QFETCH(QString, mode);
    QFETCH(int, timeout_ms);
    QFETCH(bool, ran);
    QFETCH(int, code);

    const QString program
        = QDir(fake_engine_folder()).filePath(QStringLiteral("yt-dlp") + QStringLiteral(TEST_EXECUTABLE_SUFFIX));
    const platform::FinishedRun run
        = platform::run_to_end(program, {QStringLiteral("--"), QStringLiteral("fake://") + mode}, timeout_ms);
    QCOMPARE(run.ran, ran);
    if (ran) {
        QCOMPARE(run.code, code);
        QVERIFY2(mode != QLatin1String("ok") || run.output.contains("[download]") || !run.output.isEmpty(),
                 run.output.constData());
    }
    if (mode == QLatin1String("exit3"))
        QVERIFY2(run.errors.contains("something odd happened"), run.errors.constData());
}

// A program named bare is PATH's, never one in the current folder, which
// Windows' CreateProcess would look in first: a yt-dlp.exe left in the
// folder a user started the program from must not run.
void TestChildProcess::bare_name_found_on_path_alone()
{
    const QString name = QStringLiteral("yt-dlp") + QStringLiteral(TEST_EXECUTABLE_SUFFIX);
    // With its drive, which a path from the root lacks on Windows.
    const QString folder = QFileInfo(fake_engine_folder()).absoluteFilePath();
    const QString on_path = QDir(folder).filePath(name);
    QTemporaryDir planted;
    QVERIFY(QFile::copy(on_path, planted.filePath(name)));
    QFile::setPermissions(planted.filePath(name), QFile::permissions(on_path));
    const QString before = QDir::currentPath();
    QVERIFY(QDir::setCurrent(planted.path()));
    const PathOverride path(folder);
    platform::StartFailure failure;
    const std::unique_ptr<platform::ChildProcess> child = platform::start_child(
        {QStringLiteral("yt-dlp"), {QStringLiteral("--"), QStringLiteral("fake://where")}}, &failure);
    QDir::setCurrent(before);
    QVERIFY2(child, qPrintable(failure.reason));
    QByteArray output;
    platform::ChildOutput collect;
    collect.collected = &output;
    collect.standard_error = [](const QByteArray &) {};
    const platform::ChildExit exit = platform::follow_child(*child, collect, [] { return false; });
    QCOMPARE(exit.code, 0);
    QCOMPARE(QFileInfo(QString::fromLocal8Bit(output.trimmed())).canonicalFilePath(),
             QFileInfo(on_path).canonicalFilePath());
}

QTEST_GUILESS_MAIN(TestChildProcess)
#include "tst_child_process.moc"
