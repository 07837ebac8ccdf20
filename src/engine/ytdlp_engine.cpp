#include "engine/ytdlp_engine.h"

#include "engine/ytdlp_version.h"
#include "platform/process_group.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QJsonDocument>
#include <QJsonParseError>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <QTemporaryFile>

namespace engine {

namespace detail {
// A yt-dlp process with its process group. It may be started ahead of
// time with standard input open, to be handed its options later.
struct ChildProcess
{
    QProcess process;
    ProcessGroup group;

    ~ChildProcess()
    {
        if (process.state() != QProcess::NotRunning) {
            group.kill();
            process.waitForFinished(-1);
        }
    }
};

} // namespace detail

namespace {

using detail::ChildProcess;

// Longest line kept from yt-dlp's output; anything longer is cut there, so a
// runaway line cannot grow memory without bound.
constexpr qsizetype max_line_length = 1 << 20;
constexpr int max_error_lines = 50;
// yt-dlp gets this long to end after SIGINT before the group is killed.
constexpr int stop_grace_ms = 1000;
// Blocking waits on the process wake up this often to see a stop request
// made from another thread; data still wakes them at once.
constexpr int stop_poll_ms = 50;
// Longest wait for `yt-dlp --version` after a failure.
constexpr int version_timeout_ms = 3000;

// Splits a byte stream into lines, carrying a partial last line over.
class LineSplitter
{
public:
    template <typename Handler> void feed(const QByteArray &data, Handler &&handle)
    {
        qsizetype start = 0;
        for (;;) {
            const qsizetype end = data.indexOf('\n', start);
            if (end < 0)
                break;
            append(data.constData() + start, end - start);
            take_line(handle);
            start = end + 1;
        }
        append(data.constData() + start, data.size() - start);
    }

    template <typename Handler> void finish(Handler &&handle)
    {
        if (!m_pending.isEmpty())
            take_line(handle);
    }

private:
    void append(const char *data, qsizetype size)
    {
        const qsizetype room = max_line_length - m_pending.size();
        m_pending.append(data, std::min(size, std::max<qsizetype>(room, 0)));
    }

    template <typename Handler> void take_line(Handler &&handle)
    {
        QByteArray line;
        line.swap(m_pending);
        if (line.endsWith('\r'))
            line.chop(1);
        handle(line);
    }

    QByteArray m_pending;
};

struct RunOutcome
{
    QByteArray standard_output; // whole output, when collected
    QStringList error_lines;
    QString last_stderr_line;
    QString uncaught_error; // an engine error that escaped as a Python traceback
    QString merge_warning;
    QString bad_output;
    QStringList already_present;
    int exit_code = 0;
    bool crashed = false;
    bool stopped = false;
};

std::unique_ptr<ChildProcess> spawn(const YtDlpEngine &engine, const QStringList &arguments, bool open_input)
{
    auto child = std::make_unique<ChildProcess>();
    QProcess &process = child->process;
    child->group.prepare(process);
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("PYTHONIOENCODING"), QStringLiteral("utf-8"));
    process.setProcessEnvironment(environment);
    if (!open_input)
        process.setStandardInputFile(QProcess::nullDevice());
    process.setProgram(engine.program());
    process.setArguments(arguments);
    process.start(open_input ? QIODevice::ReadWrite : QIODevice::ReadOnly);
    if (!process.waitForStarted(-1))
        throw DownloadError(process.error() == QProcess::FailedToStart
                                ? missing_engine_text()
                                : QStringLiteral("yt-dlp n'a pas pu être lancé : %1").arg(process.errorString()));
    child->group.attach(process);
    return child;
}

class ProcessRun
{
public:
    ProcessRun(const YtDlpEngine &engine, const std::vector<ProgressCallback> *hooks) : m_engine(engine), m_hooks(hooks)
    {}

    RunOutcome run(const QStringList &arguments)
    {
        if (m_engine.stop_requested())
            throw DownloadError(stopped_text());
        const std::unique_ptr<ChildProcess> child = spawn(m_engine, arguments, false);
        return follow(*child);
    }

    // Follows a started process to its end.
    RunOutcome follow(ChildProcess &child)
    {
        QProcess &process = child.process;
        try {
            pump(process, child.group);
        } catch (...) {
            // A progress callback threw: nothing may outlive this run.
            child.group.kill();
            process.waitForFinished(-1);
            throw;
        }

        m_outcome.crashed = process.exitStatus() == QProcess::CrashExit;
        m_outcome.exit_code = process.exitCode();
        if (m_interrupted || m_outcome.crashed || m_outcome.exit_code != 0)
            child.group.kill(); // FFmpeg or another helper may still be in the group
        return std::move(m_outcome);
    }

    void collect_standard_output() { m_collect = true; }

private:
    void pump(QProcess &process, ProcessGroup &group)
    {
        QDeadlineTimer kill_deadline(QDeadlineTimer::Forever);
        for (;;) {
            if (!m_interrupted && (m_engine.stop_requested() || !m_outcome.bad_output.isEmpty())) {
                m_interrupted = true;
                m_outcome.stopped = m_engine.stop_requested();
                group.interrupt();
                kill_deadline.setRemainingTime(stop_grace_ms);
            }
            if (m_interrupted && kill_deadline.hasExpired()) {
                group.kill();
                kill_deadline = QDeadlineTimer(QDeadlineTimer::Forever);
            }
            process.waitForReadyRead(stop_poll_ms);
            drain(process);
            if (process.state() == QProcess::NotRunning)
                break;
        }
        drain(process);
        m_stdout.finish([this](const QByteArray &line) { on_stdout_line(line); });
        m_stderr.finish([this](const QByteArray &line) { on_stderr_line(line); });
    }

    void drain(QProcess &process)
    {
        const QByteArray out = process.readAllStandardOutput();
        if (m_collect)
            m_outcome.standard_output.append(out);
        else if (!out.isEmpty())
            m_stdout.feed(out, [this](const QByteArray &line) { on_stdout_line(line); });
        const QByteArray err = process.readAllStandardError();
        if (!err.isEmpty())
            m_stderr.feed(err, [this](const QByteArray &line) { on_stderr_line(line); });
    }

    void on_stdout_line(const QByteArray &line)
    {
        static const QByteArray prefix(progress_prefix);
        if (line.startsWith(prefix)) {
            if (!m_outcome.bad_output.isEmpty() || m_interrupted)
                return;
            QJsonParseError error{};
            const QJsonDocument document = QJsonDocument::fromJson(line.mid(prefix.size()), &error);
            if (error.error != QJsonParseError::NoError || !document.isObject()) {
                m_outcome.bad_output = QStringLiteral("yt-dlp a envoyé une ligne de progression illisible : %1")
                                           .arg(QString::fromUtf8(line.left(200)));
                return;
            }
            const QJsonObject record = document.object();
            if (m_hooks)
                for (const ProgressCallback &hook : *m_hooks)
                    hook(record);
            return;
        }
        static const QRegularExpression already(QStringLiteral("^\\[download\\] (.+) has already been downloaded"));
        const QRegularExpressionMatch match = already.match(QString::fromUtf8(line));
        if (match.hasMatch())
            m_outcome.already_present.append(match.captured(1));
    }

    void on_stderr_line(const QByteArray &raw)
    {
        const QString line = QString::fromUtf8(raw).trimmed();
        if (line.isEmpty())
            return;
        m_outcome.last_stderr_line = line.left(2000);
        // Older engines let some errors escape when they download from a
        // loaded record ("yt_dlp.utils.ExtractorError: [youtube] …").
        static const QRegularExpression uncaught(QStringLiteral("^yt_dlp\\.utils\\.\\w+Error: (.+)$"));
        if (const QRegularExpressionMatch match = uncaught.match(line); match.hasMatch())
            m_outcome.uncaught_error = match.captured(1).left(2000);
        if (line.startsWith(QLatin1String("ERROR:"))) {
            // Older engines ask the user to file a report upstream and to run
            // "yt-dlp -U", which a packaged engine refuses; current ones no
            // longer do for these errors.
            static const QRegularExpression report(QStringLiteral(";\\s*please report this issue on\\s.*$"));
            if (m_outcome.error_lines.size() < max_error_lines)
                m_outcome.error_lines.append(QString(line).remove(report));
        } else if (line.startsWith(QLatin1String("WARNING:"))
                   && line.contains(QLatin1String("ffmpeg is not installed"))) {
            // Without FFmpeg yt-dlp leaves the streams unmerged and still exits 0.
            m_outcome.merge_warning = line;
        }
    }

    const YtDlpEngine &m_engine;
    const std::vector<ProgressCallback> *m_hooks;
    LineSplitter m_stdout;
    LineSplitter m_stderr;
    RunOutcome m_outcome;
    bool m_collect = false;
    bool m_interrupted = false;
};

// The download error that an unsuccessful run stands for; none for a success.
std::optional<DownloadError> failure_of(const RunOutcome &outcome)
{
    if (outcome.stopped)
        return DownloadError(stopped_text());
    if (!outcome.bad_output.isEmpty())
        return DownloadError(outcome.bad_output);
    if (outcome.crashed)
        return DownloadError(QStringLiteral("yt-dlp s'est arrêté brutalement (signal %1).").arg(outcome.exit_code));
    if (outcome.exit_code != 0) {
        if (!outcome.error_lines.isEmpty())
            return DownloadError(outcome.error_lines.join(QLatin1Char('\n')));
        // Worded as current engines word the same error.
        if (!outcome.uncaught_error.isEmpty())
            return DownloadError(QStringLiteral("ERROR: ") + outcome.uncaught_error);
        QString text = QStringLiteral("yt-dlp s'est terminé avec le code %1").arg(outcome.exit_code);
        if (!outcome.last_stderr_line.isEmpty())
            text += QStringLiteral(" : ") + outcome.last_stderr_line;
        return DownloadError(text);
    }
    if (!outcome.merge_warning.isEmpty())
        return DownloadError(outcome.merge_warning);
    return std::nullopt;
}

QStringList common_arguments()
{
    return {QStringLiteral("--ignore-config"), QStringLiteral("--no-colors")};
}

// Single-quoted for the shell-like splitting of an options file: everything
// inside stays as it is, a quote is closed, escaped and reopened.
QString quoted(const QString &argument)
{
    QString text = argument;
    text.replace(QLatin1Char('\''), QStringLiteral("'\"'\"'"));
    return QLatin1Char('\'') + text + QLatin1Char('\'');
}

QByteArray options_text(const QStringList &arguments)
{
    QStringList words;
    words.reserve(arguments.size());
    for (const QString &argument : arguments)
        words.append(quoted(argument));
    return "# coding: utf-8\n" + words.join(QLatin1Char(' ')).toUtf8() + '\n';
}

class YtDlpInstance : public Instance
{
public:
    YtDlpInstance(YtDlpEngine &engine, Settings settings) : m_engine(engine), m_settings(std::move(settings)) {}

    QJsonObject inspect(const QString &url) override
    {
        check_usable();
        m_engine.forget_inspection();
        // The download's own yt-dlp starts now, while this one inspects, so
        // its Python start-up is over by the time its options are known.
        m_engine.start_standby();
        try {
            QStringList arguments = common_arguments();
            // A playlist is listed, not extracted entry by entry; an item is
            // inspected just the same with or without it. Any format will do
            // for the record: the engine's default choice wants video and
            // fails on an item that has none, which a music job can still save.
            arguments << QStringLiteral("-J") << QStringLiteral("--flat-playlist") << QStringLiteral("--format")
                      << QStringLiteral("b*") << QStringLiteral("--") << url;
            ProcessRun run(m_engine, nullptr);
            run.collect_standard_output();
            const RunOutcome outcome = run.run(arguments);
            if (auto error = failure_of(outcome))
                throw advised(*error, outcome);
            QJsonParseError parse{};
            const QJsonDocument document = QJsonDocument::fromJson(outcome.standard_output, &parse);
            if (parse.error != QJsonParseError::NoError || !document.isObject())
                throw DownloadError(QStringLiteral("yt-dlp a renvoyé des métadonnées illisibles."));
            const QJsonObject metadata = document.object();
            m_engine.remember_version(
                metadata.value(QLatin1String("_version")).toObject().value(QLatin1String("version")).toString());
            m_engine.remember_inspection(url, outcome.standard_output,
                                         metadata.value(QLatin1String("_type")).toString()
                                             == QLatin1String("playlist"));
            return metadata;
        } catch (...) {
            m_engine.drop_standby();
            throw;
        }
    }

    DownloadReport download(const QStringList &urls) override
    {
        // Taken first, so that it ends on this thread whatever happens next.
        std::unique_ptr<ChildProcess> standby = m_engine.take_standby();
        check_usable();
        QStringList arguments = download_arguments(m_settings);
        // What the inspection fetched is handed back, so the page is not
        // fetched and extracted a second time.
        QTemporaryFile info(QDir(QDir::tempPath()).filePath(QStringLiteral("telechargeur-XXXXXX.info.json")));
        const YtDlpEngine::Inspection *inspection = m_engine.inspection_of(urls);
        if (inspection && info.open() && info.write(inspection->json) == inspection->json.size() && info.flush()) {
            arguments << QStringLiteral("--load-info-json") << info.fileName();
            if (inspection->playlist)
                arguments << QStringLiteral("--no-clean-info-json"); // keeps the entries
            info.close();
        } else {
            arguments << QStringLiteral("--") << urls;
        }

        ProcessRun run(m_engine, &m_settings.progress_hooks);
        RunOutcome outcome;
        if (standby && standby->process.state() == QProcess::Running) {
            standby->process.write(options_text(arguments));
            standby->process.closeWriteChannel();
            outcome = run.follow(*standby);
        } else {
            standby.reset();
            outcome = run.run(arguments);
        }
        if (auto error = failure_of(outcome))
            throw advised(*error, outcome);
        return {outcome.already_present};
    }

    void close() noexcept override { m_closed = true; }

private:
    // A failure of the engine's own, with a word on updating it when it is
    // old; a stop needs none. The version is only looked for here, so a job
    // that succeeds never pays for it.
    DownloadError advised(const DownloadError &error, const RunOutcome &outcome) const
    {
        if (outcome.stopped || m_engine.stop_requested())
            return error;
        return DownloadError(error.text(), update_advice(m_engine.version()));
    }

    void check_usable() const
    {
        if (m_closed)
            throw DownloadError(QStringLiteral("Instance du moteur déjà fermée."));
        if (m_engine.stop_requested())
            throw DownloadError(stopped_text());
    }

    YtDlpEngine &m_engine;
    Settings m_settings;
    bool m_closed = false;
};

} // namespace

struct YtDlpEngine::Standby
{
    std::unique_ptr<detail::ChildProcess> child;
};

YtDlpEngine::YtDlpEngine(QString program) : m_program(std::move(program)), m_standby(std::make_unique<Standby>()) {}

YtDlpEngine::~YtDlpEngine() = default;

std::unique_ptr<Instance> YtDlpEngine::open(const Settings &settings)
{
    return std::make_unique<YtDlpInstance>(*this, settings);
}

void YtDlpEngine::request_stop()
{
    m_stop.store(true);
}

void YtDlpEngine::remember_version(const QString &version)
{
    if (!version.isEmpty())
        m_version = version;
}

QString YtDlpEngine::version()
{
    if (m_version)
        return *m_version;
    // A release answers in well under a second; one that does not answer in
    // time is taken as unreadable rather than holding the job's end.
    QProcess process;
    process.setStandardInputFile(QProcess::nullDevice());
    process.start(m_program, {QStringLiteral("--version")}, QIODevice::ReadOnly);
    QString version;
    if (process.waitForStarted(-1)) {
        if (process.waitForFinished(version_timeout_ms) && process.exitCode() == 0)
            version = QString::fromUtf8(process.readAllStandardOutput()).trimmed();
        if (process.state() != QProcess::NotRunning) {
            process.kill();
            process.waitForFinished(-1);
        }
    }
    m_version = version;
    return version;
}

void YtDlpEngine::start_standby()
{
    if (m_standby->child)
        return;
    try {
        m_standby->child
            = spawn(*this, common_arguments() << QStringLiteral("--config-locations") << QStringLiteral("-"), true);
    } catch (const DownloadError &) {
        // The inspection that follows reports it.
    }
}

void YtDlpEngine::drop_standby()
{
    m_standby->child.reset();
}

std::unique_ptr<detail::ChildProcess> YtDlpEngine::take_standby()
{
    return std::move(m_standby->child);
}

void YtDlpEngine::remember_inspection(const QString &url, const QByteArray &json, bool playlist)
{
    m_inspection = Inspection{url, json, playlist};
}

void YtDlpEngine::forget_inspection()
{
    m_inspection.reset();
}

const YtDlpEngine::Inspection *YtDlpEngine::inspection_of(const QStringList &urls) const
{
    if (m_inspection && urls.size() == 1 && urls.first() == m_inspection->url)
        return &*m_inspection;
    return nullptr;
}

QString missing_engine_text()
{
    return QStringLiteral("yt-dlp est introuvable. Installez yt-dlp (par exemple avec "
                          "« sudo apt install yt-dlp ») ou placez-le dans le dossier "
                          "« ffmpeg » à côté du programme.");
}

QStringList download_arguments(const Settings &settings)
{
    QStringList arguments = common_arguments();
    arguments << QStringLiteral("--newline") << QStringLiteral("--no-mtime") << QStringLiteral("--progress-template")
              << QStringLiteral("download:%1%(progress)j").arg(QLatin1String(progress_prefix));
    if (!settings.format.isEmpty())
        arguments << QStringLiteral("-f") << settings.format;
    if (!settings.output_template.isEmpty())
        arguments << QStringLiteral("-o") << settings.output_template;
    if (settings.extract_audio)
        arguments << QStringLiteral("-x") << QStringLiteral("--audio-format") << settings.extract_audio->codec
                  << QStringLiteral("--audio-quality") << settings.extract_audio->quality;
    if (!settings.merge_output_format.isEmpty())
        arguments << QStringLiteral("--merge-output-format") << settings.merge_output_format;
    if (settings.noplaylist)
        arguments << (*settings.noplaylist ? QStringLiteral("--no-playlist") : QStringLiteral("--yes-playlist"));
    return arguments;
}

} // namespace engine
