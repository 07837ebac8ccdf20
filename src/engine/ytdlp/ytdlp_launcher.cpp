#include "engine/ytdlp/ytdlp_launcher.h"

#include "platform/process_identity.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QSaveFile>
#include <QStandardPaths>
#include <QThread>

using platform::process_start;

namespace engine::detail {
namespace {

// Longest wait for `yt-dlp --version`. yt-dlp's official build compiles
// its modules at every start (a ZIP holds no cached bytecode): 1.5 s on an
// idle machine, several on a busy one.
constexpr int job_version_timeout_ms = 10000;

std::unique_ptr<ChildProcess> start_probe(const EngineIdentity &found)
{
    StartFailure failure;
    return start_child({found.path, version_arguments()}, &failure);
}

} // namespace

QString run_mark()
{
    // Not the helper's token, which the helper keeps from what it runs: this
    // one every process of a job inherits, FFmpeg included, and may show.
    static const QString mark
        = QStringLiteral("TELECHARGEUR_RUN_MARK=") + QString::number(QRandomGenerator::system()->generate64(), 36);
    return mark;
}

QStringList helper_environment()
{
    return {QStringLiteral("TELECHARGEUR_MARK_TOKEN=") + QString::fromLatin1(mark_token()), run_mark()};
}

QStringList helper_command(const QString &program, const QString &helper_script)
{
    if (helper_script.isEmpty() || !QFileInfo::exists(helper_script))
        return {};
    const QString found = QStandardPaths::findExecutable(program);
    QFile script(found);
    if (found.isEmpty() || !script.open(QIODevice::ReadOnly))
        return {};
    const QByteArray head = script.read(4096);
    const int line_end = head.indexOf('\n');
    const QByteArray shebang = head.left(line_end).trimmed();
    // yt-dlp's official build is a ZIP of yt_dlp behind that line, which
    // Python runs as it runs a script.
    const bool zip_build = line_end > 0 && head.mid(line_end + 1, 4) == QByteArrayLiteral("PK\x03\x04");
    if (!shebang.startsWith("#!") || !shebang.contains("python")
        || !(zip_build || (head.contains("yt_dlp") && head.contains("__main__"))))
        return {};
    QStringList command = QString::fromLocal8Bit(shebang.mid(2)).split(QLatin1Char(' '), Qt::SkipEmptyParts);
    command << helper_script << found;
    return command;
}

YtDlpLauncher::YtDlpLauncher(QString program, QString helper_script, QString deno, bool warm_up)
    : m_program(std::move(program)), m_helper_script(std::move(helper_script)), m_deno(std::move(deno)),
      m_warm_up(warm_up)
{}

void YtDlpLauncher::warm_up()
{
    if (!m_warm_up || m_warm)
        return;
    // A yt-dlp waiting on its standard input holds some 37 MiB and no CPU;
    // if the program dies, it reads end of file and exits.
    m_warm_path = qgetenv("PATH");
    m_warm_command = helper_now();
    StartFailure failure;
    // The helper says its version itself.
    if (!m_warm_command.isEmpty()) {
        m_warm = start_child({m_warm_command.first(), m_warm_command.mid(1), true, helper_environment()}, &failure);
        return;
    }
    start_version_probe();
    m_warm = start_child({m_program, standby_arguments(), true, {run_mark()}}, &failure);
    // Not found: the job's inspection says so when it comes.
}

void YtDlpLauncher::move_to_thread(QThread *thread)
{
    for (const std::unique_ptr<ChildProcess> *child : {&m_warm, &m_version_probe, &m_helper, &m_standby})
        if (*child)
            (*child)->process.moveToThread(thread);
}

std::unique_ptr<ChildProcess> YtDlpLauncher::take_warm(const QStringList &helper)
{
    std::unique_ptr<ChildProcess> warm = std::move(m_warm);
    if (warm && (m_warm_path != qgetenv("PATH") || m_warm_command != helper))
        warm.reset();
    return warm;
}

std::unique_ptr<ChildProcess> YtDlpLauncher::open_helper(const QStringList &helper, std::unique_ptr<ChildProcess> warm)
{
    if (!warm) {
        StartFailure failure;
        warm = start_child({helper.first(), helper.mid(1), true, helper_environment()}, &failure);
    }
    if (warm && !read_helper_version(*warm))
        warm.reset();
    return warm;
}

void YtDlpLauncher::inspect(const QString &url, const std::function<QStringList(const QString &version)> &options_for,
                            const std::function<void(const RunOutcome &)> &take)
{
    // Taken first, so that it ends on this thread whatever happens next.
    const QStringList helper = helper_now();
    std::unique_ptr<ChildProcess> warm = take_warm(helper);
    m_helper.reset();
    m_standby.reset();
    if (!helper.isEmpty()) {
        if (std::unique_ptr<ChildProcess> started = open_helper(helper, std::move(warm))) {
            const QStringList options = options_for(engine_version()) << QStringLiteral("--") << url;
            bool unavailable = false;
            const RunOutcome outcome = step(*started, options, nullptr, true, &unavailable);
            if (!unavailable) {
                take(outcome);
                m_helper = std::move(started);
                return;
            }
        }
        // No yt_dlp module: the command line does it all.
    }
    const QStringList options = options_for(engine_version());
    start_standby();
    try {
        take(run_on(std::move(warm), options, {url}, nullptr, true));
    } catch (...) {
        m_standby.reset();
        throw;
    }
}

RunOutcome YtDlpLauncher::Download::run(const QStringList &options, const QStringList &urls,
                                        const std::vector<ProgressCallback> &hooks)
{
    const auto noted = [this](const ChildProcess &child) {
        if (m_group_note.isEmpty())
            return;
        const qint64 leader = child.process.processId();
        QSaveFile note(m_group_note);
        const QByteArray text
            = QByteArray::number(leader) + '\n' + process_start(leader) + '\n' + run_mark().toUtf8() + '\n';
        if (note.open(QIODevice::WriteOnly) && note.write(text) == text.size())
            note.commit();
    };
    if (m_helper && m_helper->process.state() == QProcess::Running) {
        QStringList arguments = options;
        if (!urls.isEmpty())
            arguments << QStringLiteral("--") << urls;
        noted(*m_helper);
        return m_launcher.step(*m_helper, arguments, &hooks, false);
    }
    return m_launcher.run_on(std::move(m_standby), options, urls, &hooks, false, noted);
}

void YtDlpLauncher::start_standby()
{
    if (m_standby)
        return;
    try {
        m_standby = start(standby_arguments(), true);
    } catch (const DownloadError &) {
        // The inspection that follows reports it.
    }
}

RunOutcome YtDlpLauncher::step(ChildProcess &helper, const QStringList &arguments,
                               const std::vector<ProgressCallback> *hooks, bool collect, bool *unavailable) const
{
    helper.process.write(helper_request(arguments));
    return follow(helper, hooks, collect, true, unavailable);
}

RunOutcome YtDlpLauncher::follow(ChildProcess &child, const std::vector<ProgressCallback> *hooks, bool collect,
                                 bool helper_step, bool *unavailable) const
{
    OutputReader reader(hooks, m_stop);
    ChildOutput output;
    if (helper_step) {
        // The helper frames each answer: its lines are read whatever is collected.
        reader.read_helper_steps();
        if (collect)
            reader.collect_lines();
        output.done = [&reader] { return reader.step_ended(); };
    } else if (collect) {
        output.collected = &reader.outcome.standard_output;
    }
    // A run that says nothing and uses no processor time for long is stuck.
    QElapsedTimer clock;
    clock.start();
    StallWatch watch(stall_limit_ms());
    const auto alive = [&] { watch.line(clock.elapsed()); };
    const auto stuck = [&] {
        const qint64 now = clock.elapsed();
        if (watch.look_due(now))
            watch.looked(now, child.group.cpu_ms());
        return watch.stuck(now);
    };
    if (!output.collected)
        output.standard_output = [&](const QByteArray &line) {
            alive();
            reader.on_stdout_line(line);
        };
    else
        output.collected_grew = alive;
    output.standard_error = [&](const QByteArray &line) {
        alive();
        reader.on_stderr_line(line);
    };
    // A command line rate-limited is ended at once, before it asks for the
    // next item; the helper ends its step by itself.
    const ChildExit exit = follow_child(child, output, [&] {
        if (m_stop.load() || reader.unreadable() || (!helper_step && reader.outcome.rate_limited)
            || !reader.outcome.cut_short.isEmpty())
            return true;
        if (!reader.outcome.stalled && stuck())
            reader.outcome.stalled = true;
        return reader.outcome.stalled;
    });
    // A helper that answered is still running: its step's status is the answer's.
    const bool still_running = helper_step && exit.end == ChildEnd::StillRunning;
    reader.outcome.exit_code = still_running ? reader.step_status() : exit.code;
    reader.outcome.crashed = exit.end == ChildEnd::Crashed;
    reader.outcome.stopped = exit.end == ChildEnd::Stopped && m_stop.load();
    if (exit.output_cut && reader.outcome.bad_output.isEmpty())
        reader.outcome.bad_output = QStringLiteral("yt-dlp a envoyé une réponse de plus de %1 Mio, que le programme ne "
                                                   "lit pas entière.")
                                        .arg(platform::max_line_length >> 20);
    if (unavailable)
        *unavailable = reader.helper_unavailable();
    return std::move(reader.outcome);
}

std::unique_ptr<ChildProcess> YtDlpLauncher::start(const QStringList &arguments, bool open_input) const
{
    StartFailure failure;
    // Marked, as the helper is, so that a next start tells what this run
    // left from another program's processes.
    std::unique_ptr<ChildProcess> child = start_child({m_program, arguments, open_input, {run_mark()}}, &failure);
    if (!child)
        throw start_failure_error(failure);
    return child;
}

RunOutcome YtDlpLauncher::run_on(std::unique_ptr<ChildProcess> waiting, const QStringList &options,
                                 const QStringList &urls, const std::vector<ProgressCallback> *hooks, bool collect,
                                 const std::function<void(const ChildProcess &)> &started) const
{
    if (waiting && waiting->process.state() == QProcess::Running && fit_options_file(options, urls)) {
        if (started)
            started(*waiting);
        waiting->process.write(options_text(options + urls));
        waiting->process.closeWriteChannel();
        return follow(*waiting, hooks, collect, false);
    }
    waiting.reset();
    if (m_stop.load())
        throw DownloadError(stopped_text());
    QStringList arguments = options;
    if (!urls.isEmpty())
        arguments << QStringLiteral("--") << urls;
    const std::unique_ptr<ChildProcess> child = start(arguments, false);
    if (started)
        started(*child);
    return follow(*child, hooks, collect, false);
}

bool YtDlpLauncher::read_helper_version(ChildProcess &started)
{
    const EngineIdentity found = identify(m_program);
    if (found.path.isEmpty() || known_version(found))
        return true; // its line is passed over with the first answer
    QByteArray first;
    bool ended = false;
    ChildOutput output;
    output.standard_output = [&](const QByteArray &line) {
        if (!ended)
            first = line;
        ended = true;
    };
    output.standard_error = [](const QByteArray &) {};
    output.done = [&] { return ended; };
    QElapsedTimer clock;
    clock.start();
    follow_child(started, output, [&] { return m_stop.load() || clock.elapsed() > job_version_timeout_ms; });
    if (first == helper_unavailable_mark)
        return false;
    const QString read = helper_version(first);
    if (!read.isEmpty()) {
        remember_version(found, read);
        qInfo("yt-dlp %s (%s)", qUtf8Printable(read), qUtf8Printable(QDir::toNativeSeparators(found.path)));
    }
    return started.process.state() == QProcess::Running;
}

void YtDlpLauncher::start_version_probe()
{
    const EngineIdentity found = identify(m_program);
    if (found.path.isEmpty() || known_version(found))
        return;
    m_version_probe = start_probe(found);
    m_probed = found;
}

QString YtDlpLauncher::engine_version()
{
    const EngineIdentity found = identify(m_program);
    if (const std::optional<QString> known = known_version(found))
        return *known;
    std::unique_ptr<ChildProcess> probe = std::move(m_version_probe);
    if (probe && m_probed != found)
        probe.reset();
    if (!probe && !found.path.isEmpty())
        probe = start_probe(found);
    if (!probe)
        return {}; // not found: the run says so
    // A release answers in well under a second; one that does not answer
    // in time is taken as unreadable rather than holding the job.
    QElapsedTimer clock;
    clock.start();
    QByteArray output;
    ChildOutput collect;
    collect.collected = &output;
    collect.standard_error = [](const QByteArray &) {};
    const ChildExit exit
        = follow_child(*probe, collect, [&] { return m_stop.load() || clock.elapsed() > job_version_timeout_ms; });
    if (m_stop.load())
        return {};
    QString read;
    if (exit.succeeded())
        read = QString::fromUtf8(output).trimmed().left(100);
    remember_version(found, read);
    qInfo("yt-dlp %s (%s)", qUtf8Printable(read.isEmpty() ? QStringLiteral("?") : read),
          qUtf8Printable(QDir::toNativeSeparators(found.path)));
    return read;
}

} // namespace engine::detail
