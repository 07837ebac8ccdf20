/*
 * Checks the program's own judgement of JavaScript runtimes against the real yt-dlp, by running
 * both on the same input and comparing what they say. Runs of yt-dlp made directly go through one
 * helper that returns exit code and text, and the tests read the runtimes from yt-dlp's debug
 * line. What is on PATH is changed for the length of a test by scoped overrides, so what the
 * engine layer remembers is forgotten before each one. The last test leaves the direct runs and
 * takes a whole audio job through the engine class, by command line and by helper script. Media
 * comes from one local fixture server shared by the tests.
 */
#include "engine/ytdlp/js_runtimes.h"
#include "engine/ytdlp/ytdlp_engine.h"
#include "engine/ytdlp/ytdlp_options.h"
#include "engine/ytdlp/ytdlp_output.h"
#include "engine/ytdlp/ytdlp_version.h"
#include "fixture_server.h"
#include "media.h"
#include "probe.h"
#include "test_engines.h"
#include "test_environment.h"

#include <QDir>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

// Lets a Kind travel through the data table, from addColumn to QFETCH.
Q_DECLARE_METATYPE(engine::JsRuntime::Kind)

// The JavaScript runtimes that today's YouTube needs, as the real engine
// found on PATH sees them. On an engine older than the runtimes, only what
// shows that it is never given them runs.
class TestJsRuntimes : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    // QtTest calls this before each test and each data row. The rows run under different PATHs, so
    // a version or runtime remembered from an earlier one must not answer for the next.
    void init()
    {
        engine::forget_known_versions();
        engine::forget_known_runtimes();
    }
    void options_only_for_an_engine_that_takes_them();
    void judged_as_the_engine_judges_data();
    void judged_as_the_engine_judges();
    void runtime_the_engine_reports_data();
    void runtime_the_engine_reports();
    void job_with_only_an_unsupported_node_data();
    void job_with_only_an_unsupported_node();

private:
    struct Run
    {
        // Stays -1 when yt-dlp does not start, crashes or outlasts the time limit, so a comparison
        // with 0 or 2 then fails.
        int exit_code = -1;
        QString output; // both channels
    };
    static Run run_engine(const QStringList &arguments);

    std::unique_ptr<FixtureServer> m_server;
};

namespace {

// Node before 22 is present but too old for yt-dlp.
int node_major()
{
    QProcess node;
    node.start(QStringLiteral("node"), {QStringLiteral("--version")});
    // A node that cannot be started also ends here: 0 stands for no usable answer.
    if (!node.waitForFinished(10000) || node.exitCode() != 0)
        return 0;
    // "v20.19.2" loses its v, then everything from the first dot, and gives 20. Text that is not a
    // number gives 0, the same as no node.
    return QString::fromUtf8(node.readAllStandardOutput()).trimmed().mid(1).section(QLatin1Char('.'), 0, 0).toInt();
}

} // namespace

void TestJsRuntimes::initTestCase()
{
    use_temporary_home();
    m_server = std::make_unique<FixtureServer>();
    media::serve_basic_media(*m_server);
    // A failure here makes QtTest skip the tests, rather than have each fail for want of a working
    // yt-dlp.
    QCOMPARE(run_engine({QStringLiteral("--version")}).exit_code, 0);
}

TestJsRuntimes::Run TestJsRuntimes::run_engine(const QStringList &arguments)
{
    QProcess process;
    // Must come before start(). The version goes to standard output and the debug lines to
    // standard error; merged, one readAll() gets both.
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(QStringLiteral("yt-dlp"), arguments);
    Run run;
    if (process.waitForFinished(60000) && process.exitStatus() == QProcess::NormalExit)
        run.exit_code = process.exitCode();
    // Read even after a failed run, so that the test's message can show what was printed.
    run.output = QString::fromUtf8(process.readAll());
    return run;
}

void TestJsRuntimes::options_only_for_an_engine_that_takes_them()
{
    const QString version = run_engine({QStringLiteral("--version")}).output.trimmed();
    // The program's prediction from the version alone; the run below puts it to the proof.
    const bool takes = engine::knows_js_runtimes(version);
    // A Node.js that a current release would be handed.
    const PathOverride node(runtime_stand_ins({usable_node}));
    // What a current release is given, handed to this one (`--version`
    // alone would be answered before the options are read).
    const QString url = media::serve_dash(*m_server, QStringLiteral("options"), {media::mp3_320_stream});
    const Run run
        = run_engine(engine::detail::inspection_options(QStringLiteral("2026.12.06")) << QStringLiteral("--") << url);
    // yt-dlp's option parser exits with 2 on an option it does not know, so 2 here means the
    // options themselves were refused.
    QVERIFY2(run.exit_code == (takes ? 0 : 2), qPrintable(version + QStringLiteral(": ") + run.output));
    QCOMPARE(engine::detail::runtime_options(version).isEmpty(), !takes);
    QCOMPARE(engine::detail::inspection_options(version).contains(QStringLiteral("--js-runtimes")), takes);
}

void TestJsRuntimes::judged_as_the_engine_judges_data()
{
    using Kind = engine::JsRuntime::Kind;
    QTest::addColumn<Kind>("kind");
    QTest::addColumn<QString>("printed"); // what the stand-in prints

    QTest::newRow("Node.js 20") << Kind::Node << "v20.19.2";
    QTest::newRow("Node.js 21.99") << Kind::Node << "v21.99.99";
    QTest::newRow("Node.js 22") << Kind::Node << "v22.0.0";
    QTest::newRow("Node.js saying something else") << Kind::Node << "node, some build";
    QTest::newRow("Deno 2.2") << Kind::Deno << "deno 2.2.12 (stable, release, x86_64-unknown-linux-gnu)";
    QTest::newRow("Deno 2.3") << Kind::Deno << "deno 2.3.0 (stable, release, x86_64-unknown-linux-gnu)";
    QTest::newRow("Deno 2.9") << Kind::Deno << "deno 2.9.6 (stable, release, x86_64-unknown-linux-gnu)\nv8 14.0";
    QTest::newRow("QuickJS of the day before") << Kind::QuickJs << "QuickJS version 2023-12-08\nusage: qjs";
    QTest::newRow("QuickJS 2023-12-09") << Kind::QuickJs << "QuickJS version 2023-12-09";
    QTest::newRow("Debian 13's QuickJS") << Kind::QuickJs << "QuickJS version 2025-04-26\nusage: qjs";
    QTest::newRow("QuickJS-ng") << Kind::QuickJs << "QuickJS-ng version 0.10.1";
    QTest::newRow("Bun 1.2.10") << Kind::Bun << "1.2.10";
    QTest::newRow("Bun 1.2.11") << Kind::Bun << "1.2.11";
}

void TestJsRuntimes::judged_as_the_engine_judges()
{
    QFETCH(engine::JsRuntime::Kind, kind);
    QFETCH(QString, printed);

    const QString version = run_engine({QStringLiteral("--version")}).output.trimmed();
    if (!engine::knows_js_runtimes(version))
        QSKIP("this engine predates JavaScript runtimes");
    const engine::JsRuntime judged = engine::judge_js_runtime(kind, QString(), printed.toUtf8() + '\n');
    // QuickJS's program is called qjs, unlike the name that --js-runtimes takes; for the others
    // one name serves both.
    const QString file = kind == engine::JsRuntime::Kind::QuickJs ? QStringLiteral("qjs") : judged.name();
    // That runtime alone, beside the engine.
    const PathOverride engine_only(PathOverride::only(folder_of({QStringLiteral("yt-dlp")})));
    const PathOverride runtime(runtime_stand_ins({file + QLatin1Char('=') + printed}));
    // No address is given: the debug line is all that is wanted, and the exit code is not checked.
    const Run run = run_engine({QStringLiteral("-v"), QStringLiteral("--js-runtimes"), judged.name()});
    static const QRegularExpression line(QStringLiteral("\\[debug\\] JS runtimes: ([^\\n]*)"));
    const QString reported = line.match(run.output).captured(1);
    // With the plain name, "quickjs-ng-0.10.1" would be read as quickjs in version "ng-0.10.1".
    const QString name = judged.ng ? QStringLiteral("quickjs-ng") : judged.name();
    // "node-20.19.2 (unsupported)" captures "20.19.2" and the mark; without the mark the second
    // capture is empty. The closing group keeps the comma before a next runtime out of the
    // version.
    const QRegularExpressionMatch entry
        = QRegularExpression(QRegularExpression::escape(name) + QStringLiteral("-(\\S+)( \\(unsupported\\))?(?:,|$)"))
              .match(reported);
    QVERIFY2(entry.hasMatch(), qPrintable(reported));
    QCOMPARE(judged.version, entry.captured(1));
    QCOMPARE(judged.supported, entry.captured(2).isEmpty());
    // What the user is told says the same.
    QCOMPARE(judged.refusal().isEmpty(), judged.supported);
}

void TestJsRuntimes::runtime_the_engine_reports_data()
{
    QTest::addColumn<QStringList>("path"); // the programs on PATH; empty: PATH as it is
    QTest::addColumn<QString>("reported");

    // The \b stops the last \d+ from giving back a digit: without it, "deno-2.3.10 (unsupported)"
    // would still match, as "deno-2.3.1".
    QTest::newRow("deno on PATH") << QStringList{} << "deno-2\\.\\d+\\.\\d+\\b(?! \\(unsupported\\))";
    // yt-dlp would not use it: it is not handed to it.
    QTest::newRow("only an old node") << QStringList{"yt-dlp", "node", "ffmpeg", "ffprobe"} << "^none$";
}

void TestJsRuntimes::runtime_the_engine_reports()
{
    QFETCH(QStringList, path);
    QFETCH(QString, reported);

    const QString version = run_engine({QStringLiteral("--version")}).output.trimmed();
    if (!engine::knows_js_runtimes(version))
        QSKIP("this engine predates JavaScript runtimes");
    if (path.isEmpty() && QStandardPaths::findExecutable(QStringLiteral("deno")).isEmpty())
        QSKIP("no deno on PATH");
    // The row expects "none", which needs a node that is there but refused: a missing one would
    // prove nothing, and 22 or later would be reported.
    if (!path.isEmpty() && (node_major() == 0 || node_major() >= 22))
        QSKIP("no node older than 22 on PATH");

    // Optional, so that an override made inside the if lasts until the end of the test; a plain
    // local would be gone before yt-dlp runs.
    std::optional<PathOverride> only;
    if (!path.isEmpty())
        only.emplace(PathOverride::only(folder_of(path)));
    const QString url = media::serve_dash(*m_server, QStringLiteral("runtimes"), {media::mp3_320_stream});
    // Options built for the version really found, as opposed to the fixed later one used in the
    // options test.
    const Run run = run_engine(engine::detail::inspection_options(version)
                               << QStringLiteral("-v") << QStringLiteral("--") << url);
    QCOMPARE(run.exit_code, 0);
    static const QRegularExpression line(QStringLiteral("\\[debug\\] JS runtimes: ([^\\n]*)"));
    const QString runtimes = line.match(run.output).captured(1);
    QVERIFY2(QRegularExpression(reported).match(runtimes).hasMatch(), qPrintable(runtimes));
}

void TestJsRuntimes::job_with_only_an_unsupported_node_data()
{
    QTest::addColumn<bool>("helper");

    QTest::newRow("command line") << false;
    QTest::newRow("helper") << true;
}

void TestJsRuntimes::job_with_only_an_unsupported_node()
{
    QFETCH(bool, helper);

    // Only a missing node skips this test; its version is not looked at.
    if (node_major() == 0)
        QSKIP("no node on PATH");
    // ffmpeg and ffprobe are needed beside yt-dlp because the job turns an m4a stream into mp3.
    const PathOverride only(PathOverride::only(folder_of(
        {QStringLiteral("yt-dlp"), QStringLiteral("node"), QStringLiteral("ffmpeg"), QStringLiteral("ffprobe")})));
    QTemporaryDir target;
    // An empty script path is the command line row, a real one the helper row.
    engine::YtDlpEngine real(QStringLiteral("yt-dlp"), engine::YtDlpEngine::WarmUp::Off,
                             helper ? engine_helper_script() : QString());
    const QString url = media::serve_dash(*m_server, QStringLiteral("avec node"), {media::m4a_stream});
    real.open()->inspect(url);
    engine::Settings settings;
    settings.format = QStringLiteral("bestaudio/best");
    settings.folder = target.path();
    settings.file_name = QStringLiteral("%(title)s.%(ext)s");
    settings.extract_audio = engine::AudioExtraction{QStringLiteral("mp3"), QStringLiteral("320")};
    real.open(settings)->download({url});
    // The whole list is compared, so an m4a left behind after the conversion would fail too.
    QCOMPARE(files_below(target.path()), QStringList{QStringLiteral("avec node.mp3")});
    QCOMPARE(stream_summary(target.filePath(QStringLiteral("avec node.mp3"))), QStringLiteral("audio=1 video=0"));
}

QTEST_GUILESS_MAIN(TestJsRuntimes)
#include "tst_js_runtimes.moc"
