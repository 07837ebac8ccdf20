#pragma once

#include "engine/engine.h"

#include <QString>

#include <atomic>
#include <memory>

namespace engine {

class Pacing;

namespace detail {
struct YtDlpJob; // the job's shared state, private to the engine's source
}

// The real engine: yt-dlp run as child processes, from a path or PATH. One
// object serves one job: the download reuses what the job's inspection
// fetched, and its own yt-dlp is started while the inspection runs.
class YtDlpEngine : public Engine
{
public:
    enum class WarmUp {
        Off, // every process starts with the operation that needs it
        On, // warm_up() starts the inspection's yt-dlp, waiting for its options
    };

    // `helper_script`, when given, is our Python helper: used whenever the
    // yt-dlp found is a Python script, it runs a job's inspection and
    // download in one process. Without it, or for another yt-dlp, every
    // operation runs yt-dlp's command line. `deno`, when given, is the
    // JavaScript runtime that yt-dlp is to run, by path.
    explicit YtDlpEngine(QString program = QStringLiteral("yt-dlp"), WarmUp warm_up = WarmUp::Off,
                         QString helper_script = QString(), QString deno = QString());
    ~YtDlpEngine() override;

    std::unique_ptr<Instance> open(const Settings &settings = {}) override;
    void request_stop() override;
    void warm_up() override;
    void move_to_thread(QThread *thread) override;
    void use_cookies(const Cookies &cookies) override;
    // Long playlists are paced by `pacing` rather than by the user's own
    // count (tests hand in their clock and budget).
    void pace_with(std::shared_ptr<Pacing> pacing);

private:
    std::unique_ptr<detail::YtDlpJob> m_job;
};

// A release tried as a job would run it: through our helper's check when
// the helper would run it (its yt_dlp loaded, a JavaScript runtime asked),
// else by its --version alone.
struct ReleaseTrial
{
    QString version; // empty when it said none
    // Why it failed, in French (empty: it passed): the helper's own words,
    // else how it ended.
    QString failure;
};
ReleaseTrial try_release(const QString &program, const QString &helper_script, int timeout_ms,
                         const std::atomic<bool> *stop);

// Our yt-dlp helper: beside the program, else in the data folder of an
// installed program (../share/telechargeur); empty when neither has it.
QString helper_script_beside(const QString &base_folder);

} // namespace engine
