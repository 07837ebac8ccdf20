#include "engine/ytdlp_engine.h"

#include "engine/child_process.h"
#include "engine/ytdlp_protocol.h"
#include "engine/ytdlp_version.h"

#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonParseError>
#include <QTemporaryFile>

#include <atomic>
#include <optional>

namespace engine {

using detail::ChildProcess;
using detail::RunOutcome;

namespace {

// Longest wait for `yt-dlp --version` after a failure.
constexpr int version_timeout_ms = 3000;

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
    std::atomic<bool> stop{false};
    std::optional<Inspection> inspection;
    std::optional<QString> version;
    // The download's yt-dlp, started ahead and waiting for its options.
    std::unique_ptr<ChildProcess> standby;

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

    // yt-dlp's version, from the inspection's record or asked of the
    // program; empty when it cannot be read.
    QString engine_version()
    {
        if (version)
            return *version;
        // A release answers in well under a second; one that does not answer
        // in time is taken as unreadable rather than holding the job's end.
        QProcess process;
        process.setStandardInputFile(QProcess::nullDevice());
        process.start(program, {QStringLiteral("--version")}, QIODevice::ReadOnly);
        QString read;
        if (process.waitForStarted(-1)) {
            if (process.waitForFinished(version_timeout_ms) && process.exitCode() == 0)
                read = QString::fromUtf8(process.readAllStandardOutput()).trimmed();
            if (process.state() != QProcess::NotRunning) {
                process.kill();
                process.waitForFinished(-1);
            }
        }
        version = read;
        return read;
    }

    // A failure of the engine's own, with a word on updating it when it is
    // old; a stop needs none. The version is only looked for here, so a job
    // that succeeds never pays for it.
    DownloadError advised(const DownloadError &error, const RunOutcome &outcome)
    {
        if (outcome.stopped || stop.load())
            return error;
        return DownloadError(error.text(), update_advice(engine_version()));
    }
};

namespace {

class YtDlpInstance : public Instance
{
public:
    YtDlpInstance(detail::YtDlpJob &job, Settings settings) : m_job(job), m_settings(std::move(settings)) {}

    QJsonObject inspect(const QString &url) override
    {
        check_usable();
        m_job.inspection.reset();
        // The download's own yt-dlp starts now, while this one inspects, so
        // its Python start-up is over by the time its options are known.
        m_job.start_standby();
        try {
            const RunOutcome outcome = m_job.run(detail::inspection_arguments(url), nullptr, true);
            if (auto error = detail::failure_of(outcome))
                throw m_job.advised(*error, outcome);
            QJsonParseError parse{};
            const QJsonDocument document = QJsonDocument::fromJson(outcome.standard_output, &parse);
            if (parse.error != QJsonParseError::NoError || !document.isObject())
                throw DownloadError(QStringLiteral("yt-dlp a renvoyé des métadonnées illisibles."));
            const QJsonObject metadata = document.object();
            const QString version
                = metadata.value(QLatin1String("_version")).toObject().value(QLatin1String("version")).toString();
            if (!version.isEmpty())
                m_job.version = version;
            m_job.inspection = detail::YtDlpJob::Inspection{url, outcome.standard_output,
                                                            metadata.value(QLatin1String("_type")).toString()
                                                                == QLatin1String("playlist")};
            return metadata;
        } catch (...) {
            m_job.standby.reset();
            throw;
        }
    }

    DownloadReport download(const QStringList &urls) override
    {
        // Taken first, so that it ends on this thread whatever happens next.
        std::unique_ptr<ChildProcess> standby = std::move(m_job.standby);
        check_usable();
        QStringList arguments = download_arguments(m_settings);
        // What the inspection fetched is handed back, so the page is not
        // fetched and extracted a second time.
        QTemporaryFile info(QDir(QDir::tempPath()).filePath(QStringLiteral("telechargeur-XXXXXX.info.json")));
        const detail::YtDlpJob::Inspection *inspection = m_job.inspection_of(urls);
        if (inspection && info.open() && info.write(inspection->json) == inspection->json.size() && info.flush()) {
            arguments << QStringLiteral("--load-info-json") << info.fileName();
            if (inspection->playlist)
                arguments << QStringLiteral("--no-clean-info-json"); // keeps the entries
            info.close();
        } else {
            arguments << QStringLiteral("--") << urls;
        }

        RunOutcome outcome;
        if (standby && standby->process.state() == QProcess::Running) {
            standby->process.write(detail::options_text(arguments));
            standby->process.closeWriteChannel();
            outcome = m_job.follow(*standby, &m_settings.progress_hooks, false);
        } else {
            standby.reset();
            outcome = m_job.run(arguments, &m_settings.progress_hooks, false);
        }
        if (auto error = detail::failure_of(outcome))
            throw m_job.advised(*error, outcome);
        return {outcome.already_present};
    }

    void close() noexcept override { m_closed = true; }

private:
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

YtDlpEngine::YtDlpEngine(QString program) : m_job(std::make_unique<detail::YtDlpJob>())
{
    m_job->program = std::move(program);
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

} // namespace engine
