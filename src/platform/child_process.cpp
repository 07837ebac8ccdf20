#include "platform/child_process.h"

#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QProcessEnvironment>
#include <QStandardPaths>

namespace platform {

namespace {

// A child gets this long to end after it is interrupted before its group is killed.
constexpr int stop_grace_ms = 1000;
// Blocking waits wake up this often to ask whether to stop; data still
// wakes them at once.
constexpr int stop_poll_ms = 50;

class Follower
{
public:
    Follower(const ChildOutput &output, const std::function<bool()> &should_stop)
        : m_output(output), m_should_stop(should_stop)
    {}

    void pump(ChildProcess &child)
    {
        QProcess &process = child.process;
        QDeadlineTimer kill_deadline(QDeadlineTimer::Forever);
        for (;;) {
            if (!m_interrupted && m_should_stop()) {
                m_interrupted = true;
                child.group.interrupt();
                kill_deadline.setRemainingTime(stop_grace_ms);
            }
            if (m_interrupted && kill_deadline.hasExpired()) {
                child.group.kill();
                kill_deadline = QDeadlineTimer(QDeadlineTimer::Forever);
            }
            process.waitForReadyRead(stop_poll_ms);
            drain(process);
            if (process.state() == QProcess::NotRunning)
                break;
            if (!m_interrupted && m_output.done && m_output.done())
                return; // partial lines stay with the child's next request
        }
        drain(process);
        if (m_output.standard_output)
            m_stdout.finish(m_output.standard_output);
        if (m_output.standard_error)
            m_stderr.finish(m_output.standard_error);
    }

    bool interrupted() const { return m_interrupted; }
    bool output_cut() const { return m_collected_cut || m_stdout.cut(); }

private:
    void drain(QProcess &process)
    {
        const QByteArray out = process.readAllStandardOutput();
        if (!m_output.standard_output) {
            if (m_output.collected) {
                const qsizetype room = std::max<qsizetype>(max_line_length - m_output.collected->size(), 0);
                m_collected_cut = m_collected_cut || out.size() > room;
                m_output.collected->append(out.constData(), std::min(out.size(), room));
                if (!out.isEmpty() && m_output.collected_grew)
                    m_output.collected_grew();
            }
        } else if (!out.isEmpty()) {
            m_stdout.feed(out, m_output.standard_output);
        }
        const QByteArray err = process.readAllStandardError();
        if (!err.isEmpty() && m_output.standard_error)
            m_stderr.feed(err, m_output.standard_error);
    }

    const ChildOutput &m_output;
    const std::function<bool()> &m_should_stop;
    LineSplitter m_stdout{max_line_length};
    LineSplitter m_stderr{max_error_line_length};
    bool m_interrupted = false;
    bool m_collected_cut = false;
};

} // namespace

ChildProcess::~ChildProcess()
{
    if (process.state() != QProcess::NotRunning) {
        group.kill();
        process.waitForFinished(-1);
    }
}

std::unique_ptr<ChildProcess> start_child(const ChildStart &start, StartFailure *failure)
{
    const QString &program = start.program;
    const QStringList &arguments = start.arguments;
    const bool open_input = start.open_input;
    const QStringList &added = start.environment;
    // A bare name is looked up on PATH alone: Windows' CreateProcess would
    // look in this program's folder and the current folder first, so a
    // yt-dlp.exe left in the folder a user started us from would run.
    QString path = program;
    if (!program.contains(QLatin1Char('/')) && !program.contains(QLatin1Char('\\'))) {
        path = QStandardPaths::findExecutable(program);
        if (path.isEmpty()) {
            if (failure)
                *failure = StartFailure{true, QStringLiteral("%1: not found on PATH").arg(program)};
            return nullptr;
        }
    }
    auto child = std::make_unique<ChildProcess>();
    QProcess &process = child->process;
    child->group.prepare(process);
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("PYTHONIOENCODING"), QStringLiteral("utf-8"));
    for (const QString &variable : added)
        environment.insert(variable.section(QLatin1Char('='), 0, 0), variable.section(QLatin1Char('='), 1));
    process.setProcessEnvironment(environment);
    if (!open_input)
        process.setStandardInputFile(QProcess::nullDevice());
    process.setProgram(path);
#if defined(Q_OS_WIN)
    // A child's own searches look in its current folder too (CreateProcess
    // for what it starts, Python's shutil.which for FFmpeg, yt-dlp's for
    // Deno): it works in its own program's folder, never in the one the
    // user started us from.
    process.setWorkingDirectory(QFileInfo(path).absolutePath());
#endif
    process.setArguments(arguments);
    process.start(open_input ? QIODevice::ReadWrite : QIODevice::ReadOnly);
    if (!process.waitForStarted(-1)) {
        if (failure)
            *failure = StartFailure{process.error() == QProcess::FailedToStart, process.errorString()};
        return nullptr;
    }
    child->group.attach(process);
    return child;
}

ChildExit follow_child(ChildProcess &child, const ChildOutput &output, const std::function<bool()> &should_stop)
{
    QProcess &process = child.process;
    Follower follower(output, should_stop);
    try {
        follower.pump(child);
    } catch (...) {
        // A handler threw: nothing may outlive this run.
        child.group.kill();
        process.waitForFinished(-1);
        throw;
    }
    ChildExit exit;
    exit.output_cut = follower.output_cut();
    if (process.state() != QProcess::NotRunning) {
        exit.end = ChildEnd::StillRunning;
        return exit;
    }
    exit.code = process.exitCode();
    exit.end = follower.interrupted()                 ? ChildEnd::Stopped
        : process.exitStatus() == QProcess::CrashExit ? ChildEnd::Crashed
                                                      : ChildEnd::Exited;
    if (!exit.succeeded())
        child.group.kill(); // FFmpeg or another helper may still be in the group
    return exit;
}

FinishedRun run_to_end(const QString &program, const QStringList &arguments, int timeout_ms,
                       const std::atomic<bool> *stop)
{
    StartFailure failure;
    const std::unique_ptr<ChildProcess> child = start_child({program, arguments}, &failure);
    if (!child)
        return {};
    FinishedRun run;
    ChildOutput collect;
    collect.collected = &run.output;
    collect.standard_error = [&run](const QByteArray &line) {
        if (run.errors.size() < (64 << 10))
            run.errors += line + '\n';
    };
    QElapsedTimer clock;
    clock.start();
    const ChildExit exit
        = follow_child(*child, collect, [&] { return clock.elapsed() > timeout_ms || (stop && stop->load()); });
    run.ran = exit.end == ChildEnd::Exited;
    run.code = exit.code;
    return run;
}

} // namespace platform
