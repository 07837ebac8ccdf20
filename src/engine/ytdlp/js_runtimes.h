#pragma once

#include <QByteArray>
#include <QString>

#include <atomic>
#include <vector>

// The JavaScript runtimes that today's YouTube needs of yt-dlp, judged as
// yt-dlp judges them (its utils/_jsruntime.py): found where it looks, their
// version read from what they print, and below its minimum not used at all.
namespace engine {

struct JsRuntime
{
    enum class Kind { Deno, Node, QuickJs, Bun };

    Kind kind = Kind::Deno;
    QString path;
    QString version; // as the runtime prints it ("20.19.2", "2025-04-26"); "unknown" when unread
    bool ng = false; // QuickJS-ng, which yt-dlp takes at any version
    bool supported = false;

    // yt-dlp's name, as `--js-runtimes` takes it.
    QString name() const;
    // As the user knows it: "Node.js", "QuickJS-ng".
    QString label() const;
    // Why yt-dlp does not use it, in French; empty when it does:
    // « Node.js 20 est trop ancien pour yt-dlp (il faut la version 22 ou plus) ».
    QString refusal() const;
};

// What `kind` at `path` printed (`--version`, or `--help` for QuickJS, both
// outputs together), judged; the runtime is not there when it printed
// nothing.
JsRuntime judge_js_runtime(JsRuntime::Kind kind, const QString &path, const QByteArray &printed);

// The runtimes at hand, in yt-dlp's order of preference: the Deno at `deno`
// when given, else PATH's, then PATH's Node.js, QuickJS (`qjs`) and Bun.
// Each executable is asked once in this process (again when it changes),
// for a bounded time; `stop` ends the asking at once. Call it off the
// window's thread.
std::vector<JsRuntime> js_runtimes_at_hand(const QString &deno = QString(), const std::atomic<bool> *stop = nullptr);

// Forgets what every runtime printed (tests, whose stand-ins change answer).
void forget_known_runtimes();

// Whether yt-dlp would use one of them.
bool any_supported(const std::vector<JsRuntime> &runtimes);
// Why none of them serves, in French: each one found, refused; empty when
// one serves or none was found.
QString refusals(const std::vector<JsRuntime> &runtimes);

} // namespace engine
