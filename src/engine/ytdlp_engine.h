#pragma once

#include "engine/engine.h"

#include <QByteArray>

#include <atomic>
#include <optional>

namespace engine {

namespace detail {
struct ChildProcess;
}

// Prefix of the progress lines that yt-dlp prints for us on standard output;
// every other line is free text and may hold a title.
inline constexpr char progress_prefix[] = "telechargeur-progress ";

// The real engine: yt-dlp run as a child process, found through PATH.
class YtDlpEngine : public Engine
{
public:
    explicit YtDlpEngine(QString program = QStringLiteral("yt-dlp"));
    ~YtDlpEngine() override;

    std::unique_ptr<Instance> open(const Settings &settings = {}) override;
    void request_stop() override;

    bool stop_requested() const { return m_stop.load(); }
    const QString &program() const { return m_program; }

    // Used by the engine's instances, on the job's thread.
    struct Inspection
    {
        QString url;
        QByteArray json;
        bool playlist = false;
    };
    void remember_inspection(const QString &url, const QByteArray &json, bool playlist);
    void remember_version(const QString &version);
    // yt-dlp's version, from the inspection's record or asked of the program;
    // empty when it cannot be read.
    QString version();
    void forget_inspection();
    const Inspection *inspection_of(const QStringList &urls) const;
    void start_standby();
    void drop_standby();
    std::unique_ptr<detail::ChildProcess> take_standby();

private:
    struct Standby;

    QString m_program;
    std::atomic<bool> m_stop{false};
    std::optional<Inspection> m_inspection;
    std::optional<QString> m_version;
    std::unique_ptr<Standby> m_standby;
};

// Text of the error when yt-dlp cannot be started.
QString missing_engine_text();

// Command-line options for a download with these settings, URLs excluded.
QStringList download_arguments(const Settings &settings);

} // namespace engine
