#pragma once

#include "engine/cookies.h"

#include <QByteArray>
#include <QDate>
#include <QString>

// What the user is told below an engine's error: why YouTube refused, in
// French, and what gives a working engine on this very system.
namespace engine {

// The systems whose remedies differ.
enum class System {
    Debian12, // no package gives a current engine nor a runtime it accepts
    Debian13, // trixie-backports and QuickJS do
    Other,
};

// The system that an os-release file describes; Other when it is missing,
// unreadable or names another system.
System system_from_os_release(const QByteArray &content);
// This machine's, read once.
System this_system();

// What a failure comes of, read from the engine's line (its error, or a
// warning that explains it).
enum class Cause {
    Input, // not a link, a page without media
    Network, // refused, not resolved, timed out, TLS, a proxy
    Page, // 404, 410, a site's 401, 403, 429, 5xx
    YouTube, // YouTube's refusals: the bot check, a private video…
    Engine, // what a newer engine or a JavaScript runtime cures
    Machine, // the disk, the folder, FFmpeg, a name too long
    Unknown,
};

// What may cure it.
enum Remedy : unsigned {
    NoRemedy = 0,
    NewerEngine = 1,
    Runtime = 2, // a JavaScript runtime
    Session = 4, // the user's browser session
    Later = 8, // the same, tried again later
};

struct Diagnosis
{
    Cause cause = Cause::Unknown;
    QString sentence; // what happened and what to do, in French; empty when unknown
    unsigned remedies = NoRemedy;
    bool youtube = false; // the line is of YouTube's extractors
};

// Whether `line` is YouTube's: the extractor it names ("[youtube]",
// "[youtube:tab]"), else, for a line that names none, `youtube_job`.
bool youtube_line(const QString &line, bool youtube_job);
// The cause of the failure that `line` tells; `youtube_job` when the job's
// page is YouTube's, for a line that names no extractor.
Diagnosis diagnose(const QString &line, bool youtube_job = false);

// The sentence of the cause that the engine's error line names; empty when
// it is unknown.
QString refusal_explanation(const QString &error_text);

// Whether the user's YouTube session may pass the refusal that the error
// line names: the bot check, the age check, a private video, a video for
// the channel's members. An account does not help with the others.
bool account_may_help(const QString &error_text);
// Said below such a refusal when it came back with `cookies` in use.
QString session_refused_paragraph(const Cookies &cookies);
// Said below it when yt-dlp warned, in `warning`, that it could not
// decrypt some of the browser's cookies.
QString undecrypted_paragraph(const QString &warning, const Cookies &cookies);
// The error's text when yt-dlp could not load the session in `cookies`:
// why, in French, then the engine's line. Empty for any other error.
QString cookie_failure_text(const QString &error_text, const Cookies &cookies);

// What a failed job's engine was like.
struct EngineState
{
    QString version; // as `--version` prints it; empty when unreadable
    bool runtime_missing = false; // yt-dlp said it found no JavaScript runtime, or none it would use was found
    QString runtime_refusals = {}; // why those found do not serve, in French
};

// What is said below an error whose cause the engine may be (the engine's
// own causes, and an unknown one on YouTube): for an outdated engine or one
// without a runtime, how to get a working one here. Empty otherwise.
QString error_advice(const QString &error_text, const EngineState &engine, System system,
                     const QDate &today = QDate::currentDate(), bool youtube_job = false);

// Whether a newer engine with a JavaScript runtime may cure the failure: the
// engine may be its cause, and it is outdated or found no runtime.
bool engine_update_helps(const QString &error_text, const EngineState &engine,
                         const QDate &today = QDate::currentDate(), bool youtube_job = false);

} // namespace engine
