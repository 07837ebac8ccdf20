#include "engine/ytdlp_engine.h"

#include "engine/child_process.h"
#include "engine/download_folder.h"
#include "engine/ytdlp_advice.h"
#include "engine/ytdlp_protocol.h"
#include "engine/ytdlp_version.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonParseError>
#include <QStandardPaths>
#include <QTemporaryFile>
#include <QThread>

#include <atomic>
#include <optional>

namespace engine {

using detail::ChildProcess;
using detail::RunOutcome;

namespace {

// Longest wait for `yt-dlp --version`. yt-dlp's official build compiles
// its modules at every start (a ZIP holds no cached bytecode): 1.5 s on an
// idle machine, several on a busy one.
constexpr int version_timeout_ms = 10000;

} // namespace

// What one job shares between its instances. All of it is used on the job's
// thread, but for `stop`, which request_stop() sets from any thread.
struct detail::YtDlpJob
{
    struct Inspection
    {
        QString url;
        QByteArray json;
        bool playlist = false;
    };

    QString program;
    QString helper_script;
    QString deno; // the Deno to hand yt-dlp by path; empty: its own search
    bool warm_up = false;
    std::atomic<bool> stop{false};
    std::optional<Inspection> inspection;
    // The inspection's yt-dlp found no JavaScript runtime: what fails later
    // in the job may come of it.
    bool runtime_missing = false;
    // `yt-dlp --version`, started ahead when the version is not known yet.
    std::unique_ptr<ChildProcess> version_probe;
    EngineIdentity probed;
    // The download's yt-dlp, started ahead and waiting for its options.
    std::unique_ptr<ChildProcess> standby;
    // The inspection's, started before the job and the PATH it was started with.
    std::unique_ptr<ChildProcess> warm_inspector;
    QByteArray warm_path;
    QStringList warm_command; // the helper's command line, when it is the helper
    // The helper once it has inspected, kept for the download.
    std::unique_ptr<ChildProcess> helper;

    // How to run the helper: when the yt-dlp that PATH finds is a Python
    // script that runs yt_dlp's main only as a program (as Debian's and
    // pip's do), its own interpreter runs the helper, which loads that
    // script first and so uses the same yt_dlp. Empty otherwise (a
    // standalone build, a shell wrapper, no helper).
    QStringList helper_command() const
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

    std::unique_ptr<ChildProcess> start_helper(const QStringList &command) const
    {
        detail::StartFailure failure;
        return detail::start_child(command.first(), command.mid(1), true, &failure);
    }

    // One request to the helper, followed to its end mark; the helper stays.
    RunOutcome step(ChildProcess &child, const QStringList &arguments, const std::vector<ProgressCallback> *hooks,
                    bool collect, bool *unavailable = nullptr) const
    {
        detail::OutputReader reader(hooks, stop);
        reader.read_helper_steps();
        if (collect)
            reader.collect_lines();
        child.process.write(detail::helper_request(arguments));
        detail::ChildOutput output;
        output.standard_output = [&reader](const QByteArray &line) { reader.on_stdout_line(line); };
        output.standard_error = [&reader](const QByteArray &line) { reader.on_stderr_line(line); };
        output.done = [&reader] { return reader.step_ended(); };
        const detail::ChildExit exit
            = detail::follow_child(child, output, [&] { return stop.load() || reader.unreadable(); });
        reader.outcome.exit_code = exit.running ? reader.step_status() : exit.code;
        reader.outcome.crashed = !exit.running && exit.crashed;
        reader.outcome.stopped = exit.interrupted && stop.load();
        if (unavailable)
            *unavailable = reader.helper_unavailable();
        return std::move(reader.outcome);
    }

    std::unique_ptr<ChildProcess> start(const QStringList &arguments, bool open_input) const
    {
        detail::StartFailure failure;
        std::unique_ptr<ChildProcess> child = detail::start_child(program, arguments, open_input, &failure);
        if (!child)
            throw detail::start_failure_error(failure);
        return child;
    }

    RunOutcome follow(ChildProcess &child, const std::vector<ProgressCallback> *hooks, bool collect) const
    {
        detail::OutputReader reader(hooks, stop);
        detail::ChildOutput output;
        if (collect)
            output.collected = &reader.outcome.standard_output;
        else
            output.standard_output = [&reader](const QByteArray &line) { reader.on_stdout_line(line); };
        output.standard_error = [&reader](const QByteArray &line) { reader.on_stderr_line(line); };
        const detail::ChildExit exit
            = detail::follow_child(child, output, [&] { return stop.load() || reader.unreadable(); });
        reader.outcome.exit_code = exit.code;
        reader.outcome.crashed = exit.crashed;
        reader.outcome.stopped = exit.interrupted && stop.load();
        return std::move(reader.outcome);
    }

    RunOutcome run(const QStringList &arguments, const std::vector<ProgressCallback> *hooks, bool collect) const
    {
        if (stop.load())
            throw DownloadError(stopped_text());
        const std::unique_ptr<ChildProcess> child = start(arguments, false);
        return follow(*child, hooks, collect);
    }

    // Runs yt-dlp with `options` on `urls`: handed to `waiting`, a yt-dlp
    // already started on standby_arguments(), when it can take them, else in
    // a process of its own.
    RunOutcome run_on(std::unique_ptr<ChildProcess> waiting, const QStringList &options, const QStringList &urls,
                      const std::vector<ProgressCallback> *hooks, bool collect) const
    {
        if (waiting && waiting->process.state() == QProcess::Running && detail::fit_options_file(options, urls)) {
            waiting->process.write(detail::options_text(options + urls));
            waiting->process.closeWriteChannel();
            return follow(*waiting, hooks, collect);
        }
        waiting.reset();
        QStringList arguments = options;
        if (!urls.isEmpty())
            arguments << QStringLiteral("--") << urls;
        return run(arguments, hooks, collect);
    }

    void start_standby()
    {
        if (standby)
            return;
        try {
            standby = start(detail::standby_arguments(), true);
        } catch (const DownloadError &) {
            // The inspection that follows reports it.
        }
    }

    const Inspection *inspection_of(const QStringList &urls) const
    {
        if (inspection && urls.size() == 1 && urls.first() == inspection->url)
            return &*inspection;
        return nullptr;
    }

    // The helper's first line names the yt-dlp it loaded: its version is
    // then known without a `--version` run, a second Python start. False
    // when the helper cannot load yt_dlp.
    bool read_helper_version(ChildProcess &started)
    {
        const EngineIdentity found = identify(program);
        if (found.path.isEmpty() || known_version(found))
            return true; // its line is passed over with the first answer
        QByteArray first;
        bool ended = false;
        detail::ChildOutput output;
        output.standard_output = [&](const QByteArray &line) {
            if (!ended)
                first = line;
            ended = true;
        };
        output.standard_error = [](const QByteArray &) {};
        output.done = [&] { return ended; };
        QElapsedTimer clock;
        clock.start();
        detail::follow_child(started, output, [&] { return stop.load() || clock.elapsed() > version_timeout_ms; });
        if (first == "telechargeur-helper-unavailable")
            return false;
        const QString read = detail::helper_version(first);
        if (!read.isEmpty()) {
            remember_version(found, read);
            qInfo("yt-dlp %s (%s)", qUtf8Printable(read), qUtf8Printable(QDir::toNativeSeparators(found.path)));
        }
        return started.process.state() == QProcess::Running;
    }

    // Starts `yt-dlp --version` for the engine PATH finds now, unless its
    // version is known already.
    void start_version_probe()
    {
        const EngineIdentity found = identify(program);
        if (found.path.isEmpty() || known_version(found))
            return;
        version_probe = start_probe(found);
        probed = found;
    }

    static std::unique_ptr<ChildProcess> start_probe(const EngineIdentity &found)
    {
        detail::StartFailure failure;
        return detail::start_child(found.path, detail::version_arguments(), false, &failure);
    }

    // yt-dlp's version, read once per executable found and kept for the
    // process; empty when it cannot be read. The options depend on it, so it
    // is known before the first run.
    QString engine_version()
    {
        const EngineIdentity found = identify(program);
        if (const std::optional<QString> known = known_version(found))
            return *known;
        std::unique_ptr<ChildProcess> probe = std::move(version_probe);
        if (probe && probed != found)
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
        detail::ChildOutput collect;
        collect.collected = &output;
        collect.standard_error = [](const QByteArray &) {};
        const detail::ChildExit exit = detail::follow_child(
            *probe, collect, [&] { return stop.load() || clock.elapsed() > version_timeout_ms; });
        if (stop.load())
            return {};
        QString read;
        if (!exit.interrupted && !exit.crashed && exit.code == 0)
            read = QString::fromUtf8(output).trimmed().left(100);
        remember_version(found, read);
        qInfo("yt-dlp %s (%s)", qUtf8Printable(read.isEmpty() ? QStringLiteral("?") : read),
              qUtf8Printable(QDir::toNativeSeparators(found.path)));
        return read;
    }

    // A failure of the engine's own, with what may cure it; a stop needs none.
    DownloadError advised(const DownloadError &error, const RunOutcome &outcome)
    {
        if (outcome.stopped || stop.load())
            return error;
        const EngineState state{engine_version(), outcome.runtime_missing || runtime_missing};
        return DownloadError(error.text(), error_advice(error.text(), state, this_system()),
                             engine_update_helps(state));
    }
};

namespace {

class YtDlpInstance : public Instance
{
public:
    YtDlpInstance(detail::YtDlpJob &job, Settings settings) : m_job(job), m_settings(std::move(settings)) {}

    QJsonObject inspect(const QString &url) override
    {
        // Inspected already for this job (ahead of it, while the user was
        // still choosing): the record serves as it is, with what it started
        // for the download.
        if (m_job.inspection && m_job.inspection->url == url) {
            check_usable();
            return QJsonDocument::fromJson(m_job.inspection->json).object();
        }
        // Taken first, so that it ends on this thread whatever happens next.
        std::unique_ptr<ChildProcess> warm = std::move(m_job.warm_inspector);
        check_usable();
        m_job.inspection.reset();
        // A waiting process serves only if it runs what would be run now.
        const QStringList helper = m_job.helper_command();
        if (warm && (m_job.warm_path != qgetenv("PATH") || m_job.warm_command != helper))
            warm.reset();
        if (!helper.isEmpty()) {
            // Inspection and download in one process of ours.
            if (!warm)
                warm = m_job.start_helper(helper);
            if (warm && !m_job.read_helper_version(*warm))
                warm.reset();
            if (warm) {
                const QString version = m_job.engine_version();
                check_usable();
                bool unavailable = false;
                const RunOutcome outcome
                    = m_job.step(*warm, detail::inspection_options(version, m_job.deno) << QStringLiteral("--") << url,
                                 nullptr, true, &unavailable);
                if (!unavailable) {
                    QJsonObject metadata = take_inspection(url, outcome);
                    m_job.helper = std::move(warm);
                    return metadata;
                }
            }
            warm.reset(); // no yt_dlp module: the command line does it all
        }
        check_usable();
        const QString version = m_job.engine_version();
        check_usable();
        // The download's own yt-dlp starts now, while this one inspects, so
        // its Python start-up is over by the time its options are known.
        m_job.start_standby();
        try {
            const RunOutcome outcome
                = m_job.run_on(std::move(warm), detail::inspection_options(version, m_job.deno), {url}, nullptr, true);
            return take_inspection(url, outcome);
        } catch (...) {
            m_job.standby.reset();
            throw;
        }
    }

    // The record of a finished inspection, remembered for the download.
    QJsonObject take_inspection(const QString &url, const RunOutcome &outcome)
    {
        if (auto error = detail::failure_of(outcome))
            throw m_job.advised(*error, outcome);
        m_job.runtime_missing = outcome.runtime_missing;
        QJsonParseError parse{};
        const QJsonDocument document = QJsonDocument::fromJson(outcome.standard_output, &parse);
        if (parse.error != QJsonParseError::NoError || !document.isObject())
            throw DownloadError(QStringLiteral("yt-dlp a renvoyé des métadonnées illisibles."));
        const QJsonObject metadata = document.object();
        m_job.inspection = detail::YtDlpJob::Inspection{url, outcome.standard_output,
                                                        metadata.value(QLatin1String("_type")).toString()
                                                            == QLatin1String("playlist")};
        return metadata;
    }

    DownloadReport download(const QStringList &urls) override
    {
        // Taken first, so that they end on this thread whatever happens next.
        std::unique_ptr<ChildProcess> helper = std::move(m_job.helper);
        std::unique_ptr<ChildProcess> standby = std::move(m_job.standby);
        check_usable();
        const QString version = m_job.engine_version();
        QStringList given;
        QStringList positional;
        // What the inspection fetched is handed back, so the page is not
        // fetched and extracted a second time.
        QTemporaryFile info(QDir(QDir::tempPath()).filePath(QStringLiteral("telechargeur-XXXXXX.info.json")));
        const detail::YtDlpJob::Inspection *inspection = m_job.inspection_of(urls);
        if (inspection && info.open() && info.write(inspection->json) == inspection->json.size() && info.flush()) {
            given << QStringLiteral("--load-info-json") << info.fileName();
            if (inspection->playlist)
                given << QStringLiteral("--no-clean-info-json"); // keeps the entries
            info.close();
        } else {
            positional = urls;
        }

        // yt-dlp works in a folder of the job's own: nothing of the
        // download folder is written but the finished items moved in.
        const std::unique_ptr<JobFolder> work = JobFolder::create(output_folder());
        WorkPaths paths;
        if (work)
            paths = {work->finished_path(), work->unfinished_path()};

        Settings settings = m_settings;
        // Each item goes to its place as soon as it is done: when the next
        // file begins, and at the end.
        QString current_file;
        if (work)
            settings.progress_hooks.push_back([&](const QJsonObject &record) {
                const QString file = record.value(QLatin1String("filename")).toString();
                if (file != current_file) {
                    current_file = file;
                    work->deliver();
                }
            });
        for (;;) {
            QStringList arguments = download_arguments(settings, version, m_job.deno, paths) + given;
            RunOutcome outcome;
            if (helper && helper->process.state() == QProcess::Running) {
                if (!positional.isEmpty())
                    arguments << QStringLiteral("--") << positional;
                outcome = m_job.step(*helper, arguments, &settings.progress_hooks, false);
            } else {
                outcome = m_job.run_on(std::move(standby), arguments, positional, &settings.progress_hooks, false);
            }
            if (work)
                work->deliver();
            const std::optional<DownloadError> error = detail::failure_of(outcome);
            if (!error)
                return {work ? work->already_present() : QStringList()};
            // A thumbnail that came cut short fails its conversion before
            // anything else is fetched: the item is saved without a cover.
            if (settings.tags && settings.tags->cover && !outcome.stopped && !m_job.stop.load()
                && detail::thumbnail_failed(outcome)) {
                settings.tags->cover = false;
                continue;
            }
            throw m_job.advised(*error, outcome);
        }
    }

    void close() noexcept override { m_closed = true; }

private:
    // The folder the output template writes to; empty when it is not one
    // fixed folder.
    QString output_folder() const
    {
        const QString path = QFileInfo(m_settings.output_template).path();
        if (m_settings.output_template.isEmpty() || path.contains(QLatin1String("%(")))
            return {};
        return path;
    }

    void check_usable() const
    {
        if (m_closed)
            throw DownloadError(QStringLiteral("Instance du moteur déjà fermée."));
        if (m_job.stop.load())
            throw DownloadError(stopped_text());
    }

    detail::YtDlpJob &m_job;
    Settings m_settings;
    bool m_closed = false;
};

} // namespace

YtDlpEngine::YtDlpEngine(QString program, WarmUp warm_up, QString helper_script, QString deno)
    : m_job(std::make_unique<detail::YtDlpJob>())
{
    m_job->program = std::move(program);
    m_job->deno = std::move(deno);
    m_job->warm_up = warm_up == WarmUp::On;
    m_job->helper_script = std::move(helper_script);
}

YtDlpEngine::~YtDlpEngine() = default;

std::unique_ptr<Instance> YtDlpEngine::open(const Settings &settings)
{
    return std::make_unique<YtDlpInstance>(*m_job, settings);
}

void YtDlpEngine::request_stop()
{
    m_job->stop.store(true);
}

void YtDlpEngine::warm_up()
{
    if (!m_job->warm_up || m_job->warm_inspector)
        return;
    // A yt-dlp waiting on its standard input holds some 37 MiB and no CPU;
    // if the program dies, it reads end of file and exits.
    m_job->warm_path = qgetenv("PATH");
    m_job->warm_command = m_job->helper_command();
    // The helper says its version itself.
    if (!m_job->warm_command.isEmpty()) {
        m_job->warm_inspector = m_job->start_helper(m_job->warm_command);
        return;
    }
    m_job->start_version_probe();
    detail::StartFailure failure;
    m_job->warm_inspector = detail::start_child(m_job->program, detail::standby_arguments(), true, &failure);
    // Not found: the job's inspection says so when it comes.
}

void YtDlpEngine::move_to_thread(QThread *thread)
{
    // Its pipes are then read and written from the job's thread only.
    if (m_job->warm_inspector)
        m_job->warm_inspector->process.moveToThread(thread);
    if (m_job->version_probe)
        m_job->version_probe->process.moveToThread(thread);
    // What an inspection made ahead of the job left for its download.
    if (m_job->helper)
        m_job->helper->process.moveToThread(thread);
    if (m_job->standby)
        m_job->standby->process.moveToThread(thread);
}

} // namespace engine
