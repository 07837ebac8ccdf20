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

// One French sentence on a refusal that the engine's error line names (a
// bot check, a private video, FFmpeg missing…); empty for any other error.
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
    bool runtime_missing = false; // yt-dlp said it found no JavaScript runtime
};

// The paragraphs below an error: the refusal's explanation, then, for an
// outdated engine or one without a runtime, how to get a working one here.
// Empty when there is nothing to say.
QString error_advice(const QString &error_text, const EngineState &engine, System system,
                     const QDate &today = QDate::currentDate());

// Whether a newer engine with a JavaScript runtime may cure the failure: the
// engine is outdated, or found no runtime.
bool engine_update_helps(const EngineState &engine, const QDate &today = QDate::currentDate());

} // namespace engine
