#pragma once

#include "engine/engine.h"

#include <QByteArray>
#include <QStringList>

#include <atomic>
#include <optional>

// How the program speaks with yt-dlp: the options it is given, the progress
// lines it prints for us, and how its output tells success from failure.
namespace engine {

// The word that begins the progress lines yt-dlp prints for us on standard
// output.
inline constexpr char progress_prefix[] = "telechargeur-progress";

// How those lines begin: the word and a token drawn once per run of the
// program, then a space. Every other line is free text, which a page can
// fill (a title holding a line break): without the token, none can pose as
// progress.
QByteArray progress_marker();

// Where a job's yt-dlp works: `finished` is where each item goes once done,
// `unfinished` everything before (partial files, fragments, the streams of a
// merge, thumbnails, conversions). Empty: the output template's folder.
struct WorkPaths
{
    QString finished;
    QString unfinished;
};

// Text of the error when yt-dlp cannot be found.
QString missing_engine_text();

// Command-line options for a download with these settings, URLs excluded,
// for the yt-dlp of `engine_version` (empty when unknown), handed the Deno
// at `deno` when given.
QStringList download_arguments(const Settings &settings, const QString &engine_version = QString(),
                               const QString &deno = QString(), const WorkPaths &paths = {});

namespace detail {

struct StartFailure;

// Options of an inspection, its URL excluded.
QStringList inspection_options(const QString &engine_version = QString(), const QString &deno = QString());
// The JavaScript runtimes a release that can take them is given, beyond its
// default: whichever the user has, yt-dlp picks the best it supports. A
// `deno` given by path is the one it runs in place of PATH's.
QStringList runtime_options(const QString &engine_version, const QString &deno = QString());
// Options that write `tags` into the saved file.
QStringList tag_arguments(const Tags &tags);
// Options that print the version and nothing else.
QStringList version_arguments();
// Options of a yt-dlp that starts now and reads the rest of its options
// from standard input once they are known.
QStringList standby_arguments();
// `arguments` as an options file for such a yt-dlp: each one quoted for its
// shell-like splitting.
QByteArray options_text(const QStringList &arguments);
// Whether `options` and `urls` can go in such a file and be read back as
// they are. Options read there come before the command line's, so no "--"
// may end them: a URL that looks like an option must go on a command line,
// after "--". And yt-dlp reads the file as text, which turns a carriage
// return into a line break.
bool fit_options_file(const QStringList &options, const QStringList &urls);

// What one run of yt-dlp told through its output.
struct RunOutcome
{
    QByteArray standard_output; // whole output, when collected
    QStringList error_lines;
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
};

// The version that the helper's first line gives; empty for another line.
QString helper_version(const QByteArray &line);

// Arguments as one request line for the helper.
QByteArray helper_request(const QStringList &arguments);

// Whether the run failed on the thumbnail it was to embed, before it
// fetched anything else: its conversion, the only step run so early.
bool thumbnail_failed(const RunOutcome &outcome);

// Whether an error line is YouTube rate-limiting the connection.
bool rate_limit_line(const QString &line);

// The download error that an unsuccessful run stands for; none for a success.
std::optional<DownloadError> failure_of(const RunOutcome &outcome);

// The download error when yt-dlp could not be started.
DownloadError start_failure_error(const StartFailure &failure);

} // namespace detail
} // namespace engine
