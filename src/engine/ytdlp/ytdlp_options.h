#pragma once

#include "engine/engine.h"
#include "engine/ytdlp/js_runtimes.h"

#include <QByteArray>
#include <QStringList>

#include <atomic>
#include <vector>

// The options yt-dlp is given, and the requests our helper reads: what the
// program says to the engine.
namespace engine {

// The word that begins the progress lines yt-dlp prints for us on standard
// output.
inline constexpr char progress_prefix[] = "telechargeur-progress";

// How those lines begin: the word and a token drawn once per run of the
// program, then a space. Every other line is free text, which a page can
// fill (a title holding a line break): without the token, none can pose as
// progress.
QByteArray progress_marker();
// The same token alone, which the helper's marks carry too (it is handed to
// the helper in TELECHARGEUR_MARK_TOKEN).
QByteArray mark_token();

// Where a job's yt-dlp works: `finished` is where each item goes once done,
// `unfinished` everything before (partial files, fragments, the streams of a
// merge, thumbnails, conversions). Empty: the output template's folder.
struct WorkPaths
{
    QString finished;
    QString unfinished;
};

// Command-line options for a download with these settings, URLs excluded,
// for the yt-dlp of `engine_version` (empty when unknown), handed the Deno
// at `deno` when given; `stop` ends the look for JavaScript runtimes.
QStringList download_arguments(const Settings &settings, const QString &engine_version = QString(),
                               const QString &deno = QString(), const WorkPaths &paths = {},
                               const std::atomic<bool> *stop = nullptr);

namespace detail {

// Options of an inspection, its URL excluded.
QStringList inspection_options(const QString &engine_version = QString(), const QString &deno = QString(),
                               const std::atomic<bool> *stop = nullptr);
// The JavaScript runtimes a release that can take them is given, beyond its
// default Deno: those of `runtimes` that it supports, so that it picks the
// best of them. A `deno` given by path is the one it runs in place of PATH's.
QStringList runtime_options(const QString &engine_version, const std::vector<JsRuntime> &runtimes,
                            const QString &deno = QString());
// The same for the runtimes at hand now (js_runtimes_at_hand()), looked for
// only when the release can take them.
QStringList runtime_options(const QString &engine_version, const QString &deno = QString(),
                            const std::atomic<bool> *stop = nullptr);
// Options that write `tags` into the saved file.
QStringList tag_arguments(const Tags &tags);
// Options of a merge beyond its container: the sound made AAC when asked.
QStringList merge_arguments(const Settings &settings);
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

// Arguments as one request line for the helper.
QByteArray helper_request(const QStringList &arguments);

} // namespace detail
} // namespace engine
