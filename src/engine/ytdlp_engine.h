#pragma once

#include "engine/engine.h"

#include <atomic>

namespace engine {

// Prefix of the progress lines that yt-dlp prints for us on standard output;
// every other line is free text and may hold a title.
inline constexpr char progress_prefix[] = "telechargeur-progress ";

// The real engine: yt-dlp run as a child process, found through PATH.
class YtDlpEngine : public Engine
{
public:
    explicit YtDlpEngine(QString program = QStringLiteral("yt-dlp"));

    std::unique_ptr<Instance> open(const Settings &settings = {}) override;
    void request_stop() override;

    bool stop_requested() const { return m_stop.load(); }
    const QString &program() const { return m_program; }

private:
    QString m_program;
    std::atomic<bool> m_stop{false};
};

// Text of the error when yt-dlp cannot be started.
QString missing_engine_text();

// Command-line options for a download with these settings, URLs excluded.
QStringList download_arguments(const Settings &settings);

} // namespace engine
