#pragma once

#include "engine/engine.h"
#include "engine/ytdlp/ytdlp_options.h"

#include <QByteArray>
#include <QStringList>

#include <atomic>
#include <optional>

// What yt-dlp tells through its output, and how it tells success from
// failure.
namespace platform {
struct StartFailure;
}

namespace engine {

// Text of the error when yt-dlp cannot be found.
QString missing_engine_text();

namespace detail {

// What one run of yt-dlp told through its output.
struct RunOutcome
{
    QByteArray standard_output; // whole output, when collected
    QStringList error_lines;
    QList<int> error_items; // for each error line, the playlist's item then under way (from 1), or 0
    QString last_stderr_line;
    QString uncaught_error; // an engine error that escaped as a Python traceback
    QString merge_warning;
    QString bad_output;
    bool runtime_missing = false; // yt-dlp found no JavaScript runtime it supports
    QString cookie_warning; // yt-dlp could not decrypt some of a browser's cookies
    bool rate_limited = false; // YouTube rate-limits the connection: the run is ended
    int exit_code = 0;
    bool crashed = false;
    bool stopped = false;
    bool stalled = false; // ended by us: no output and no processor time for long
    // Ended by us: a file came shorter than the page's record promised; why, in French.
    QString cut_short;
};

// Reads yt-dlp's output lines into a RunOutcome, handing each progress
// record to the callbacks, until a stop is asked or a line is unreadable.
class OutputReader
{
public:
    OutputReader(const std::vector<ProgressCallback> *hooks, const std::atomic<bool> &stop,
                 QByteArray marker = progress_marker());

    // For the helper, which runs yt-dlp's command line once per request in
    // one process: standard output is kept line by line, and each request
    // ends with a mark on both outputs that gives its exit status.
    void read_helper_steps() { m_helper = true; }
    // With read_helper_steps(): standard output is the request's answer.
    void collect_lines() { m_collect = true; }
    bool step_ended() const { return m_stdout_ended && m_stderr_ended; }
    int step_status() const { return m_step_status; }
    bool helper_unavailable() const { return m_unavailable; }

    void on_stdout_line(const QByteArray &line);

    // A progress record ("MARKER SIZE {record}"), handed to the hooks.

    void on_progress_line(const QByteArray &line);
    void on_stderr_line(const QByteArray &raw);
    // A progress line could not be read: the run is to be ended.
    bool unreadable() const { return !outcome.bad_output.isEmpty(); }

    RunOutcome outcome;

private:
    const std::vector<ProgressCallback> *m_hooks;
    const std::atomic<bool> &m_stop;
    QByteArray m_marker;
    bool m_helper = false;
    bool m_collect = false;
    bool m_stdout_ended = false;
    bool m_stderr_ended = false;
    bool m_unavailable = false;
    int m_step_status = 0;
    int m_item = 0; // the playlist's item under way, as yt-dlp last said
    bool m_items_on_stderr = false; // said there by the helper, in the errors' own order
};

// What the helper prints, and exits 3, when the yt-dlp found is no Python
// module it can load.
inline constexpr char helper_unavailable_mark[] = "telechargeur-helper-unavailable";

// The version that the helper's first line gives; empty for another line.
QString helper_version(const QByteArray &line);

// Whether the run failed on the thumbnail it was to embed, before it
// fetched anything else: its conversion, the only step run so early.
bool thumbnail_failed(const RunOutcome &outcome);

// Whether an error line is YouTube rate-limiting the connection.
bool rate_limit_line(const QString &line);

// The download error that an unsuccessful run stands for; none for a success.
std::optional<DownloadError> failure_of(const RunOutcome &outcome);

// How long a run may say nothing and use no processor time before it is
// taken as stuck and ended (FFmpeg reading a console it was handed as a
// file, a transfer that waits for ever), and what the box then says.
qint64 stall_limit_ms();
QString stalled_text();

// Tells a run that is stuck from one that works in silence: a line, or any
// processor time its group used since the last look, is a sign of life;
// `limit_ms` without one, it is stuck. The times are handed in (a run's
// elapsed milliseconds), so that the rule is tested without a clock.
class StallWatch
{
public:
    explicit StallWatch(qint64 limit_ms);
    void line(qint64 now_ms) { m_last_sign = now_ms; }
    // Whether the group's processor time is to be read now: a look costs a
    // walk through the processes, so it is taken now and then.
    bool look_due(qint64 now_ms) const { return now_ms >= m_next_look; }
    void looked(qint64 now_ms, qint64 cpu_ms);
    bool stuck(qint64 now_ms) const { return now_ms - m_last_sign > m_limit; }

private:
    qint64 m_limit;
    qint64 m_interval;
    qint64 m_next_look;
    qint64 m_last_sign = 0;
    qint64 m_cpu_seen = -1;
};
// What the box says of a file that came shorter than promised.
QString cut_short_text(qint64 received, qint64 promised);

// The download error when yt-dlp could not be started.
DownloadError start_failure_error(const platform::StartFailure &failure);

} // namespace detail
} // namespace engine
