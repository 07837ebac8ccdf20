#include "engine/ytdlp/js_runtimes.h"

#include "engine/ytdlp/ytdlp_version.h"
#include "platform/child_process.h"

#include <QFileInfo>
#include <QRegularExpression>
#include <QStringList>

#include <algorithm>

namespace engine {

namespace {

using Kind = JsRuntime::Kind;

// Longest wait for a runtime to say its version (a first start from a cold
// disk); one that takes longer is not at hand.
constexpr int version_timeout_ms = 10000;

struct Rule
{
    Kind kind;
    const char *executable;
    const char *label;
    const char *pattern; // anchored at the output's start, as yt-dlp's
    QList<int> minimum;
    const char *minimum_text;
};

// yt-dlp's minimums (raised on 2026-05-24) and the way it reads each version.
const Rule rules[] = {
    {Kind::Deno, "deno", "Deno", "^deno (\\S+)", {2, 3, 0}, "2.3"},
    {Kind::Node, "node", "Node.js", "^v(\\S+)", {22, 0, 0}, "22"},
    {Kind::QuickJs, "qjs", "QuickJS", "^QuickJS(?:-ng)?\\s+version\\s+(\\S+)", {2023, 12, 9}, "2023-12-09"},
    {Kind::Bun, "bun", "Bun", "^(\\S+)", {1, 2, 11}, "1.2.11"},
};

const Rule &rule_of(Kind kind)
{
    return *std::find_if(std::begin(rules), std::end(rules), [&](const Rule &rule) { return rule.kind == kind; });
}

// yt-dlp's lenient version_tuple: parts split on "." and "-", each not a
// number counting as -1.
QList<int> version_parts(const QString &version)
{
    QList<int> parts;
    static const QRegularExpression separators(QStringLiteral("[-.]"));
    for (const QString &part : version.split(separators)) {
        bool number = false;
        const int value = part.toInt(&number);
        parts << (number ? value : -1);
    }
    return parts;
}

bool at_least(const QList<int> &version, const QList<int> &minimum)
{
    return !std::lexicographical_compare(version.begin(), version.end(), minimum.begin(), minimum.end());
}

// What the version is called in a sentence: Node.js by its major version,
// as its releases are known, Deno by its minor one.
QString shown_version(const JsRuntime &runtime)
{
    const QStringList parts = runtime.version.split(QLatin1Char('.'));
    switch (runtime.kind) {
    case Kind::Node:
        return parts.value(0);
    case Kind::Deno:
        return parts.mid(0, 2).join(QLatin1Char('.'));
    case Kind::QuickJs:
    case Kind::Bun:
        break;
    }
    return runtime.version;
}

// What the runtime prints, both outputs together as yt-dlp reads them:
// empty when it cannot start, fails (but QuickJS, which has no --version
// and ends its --help with status 1) or says nothing in time.
QByteArray printed_by(const Rule &rule, const QString &path, const std::atomic<bool> *stop)
{
    const bool quickjs = rule.kind == Kind::QuickJs;
    const platform::FinishedRun run = platform::run_to_end(
        path, {quickjs ? QStringLiteral("--help") : QStringLiteral("--version")}, version_timeout_ms, stop);
    if (!run.ran || (run.code != 0 && !quickjs))
        return {};
    return (run.output + run.errors).left(4096);
}

// What each runtime printed, by executable: asked once in this process.
PerExecutable &known_outputs()
{
    static PerExecutable known;
    return known;
}

} // namespace

QString JsRuntime::name() const
{
    return QString::fromLatin1(kind == Kind::QuickJs ? "quickjs" : rule_of(kind).executable);
}

QString JsRuntime::label() const
{
    return kind == Kind::QuickJs && ng ? QStringLiteral("QuickJS-ng") : QString::fromLatin1(rule_of(kind).label);
}

QString JsRuntime::refusal() const
{
    if (supported)
        return {};
    if (version_parts(version).value(0) < 0)
        return QStringLiteral("%1 ne dit pas sa version : yt-dlp ne s'en sert pas").arg(label());
    return QStringLiteral("%1 %2 est trop ancien pour yt-dlp (il faut la version %3 ou plus)")
        .arg(label(), shown_version(*this), QString::fromLatin1(rule_of(kind).minimum_text));
}

JsRuntime judge_js_runtime(Kind kind, const QString &path, const QByteArray &printed)
{
    const Rule &rule = rule_of(kind);
    JsRuntime runtime;
    runtime.kind = kind;
    runtime.path = path;
    const QString text = QString::fromUtf8(printed);
    const QRegularExpressionMatch match = QRegularExpression(QString::fromLatin1(rule.pattern)).match(text);
    runtime.version = match.hasMatch() ? match.captured(1) : QStringLiteral("unknown");
    runtime.ng = kind == Kind::QuickJs && text.contains(QLatin1String("QuickJS-ng"));
    const QList<int> parts = version_parts(runtime.version);
    runtime.supported = runtime.ng ? at_least(parts, {0}) && parts != QList<int>{0} : at_least(parts, rule.minimum);
    return runtime;
}

std::vector<JsRuntime> js_runtimes_at_hand(const QString &deno, const std::atomic<bool> *stop)
{
    std::vector<JsRuntime> found;
    for (const Rule &rule : rules) {
        const bool given = rule.kind == Kind::Deno && !deno.isEmpty();
        const EngineIdentity identity = identify(given ? deno : QString::fromLatin1(rule.executable));
        if (identity.path.isEmpty() || (stop && stop->load()))
            continue;
        // Read once per executable, as the engine's own version is.
        std::optional<QString> printed = known_outputs().find(identity);
        if (!printed) {
            printed = QString::fromUtf8(printed_by(rule, identity.path, stop));
            if (stop && stop->load())
                break;
            known_outputs().remember(identity, *printed);
        }
        if (!printed->isEmpty())
            found.push_back(judge_js_runtime(rule.kind, identity.path, printed->toUtf8()));
    }
    return found;
}

void forget_known_runtimes()
{
    known_outputs().forget();
}

bool any_supported(const std::vector<JsRuntime> &runtimes)
{
    return std::any_of(runtimes.begin(), runtimes.end(), [](const JsRuntime &runtime) { return runtime.supported; });
}

QString refusals(const std::vector<JsRuntime> &runtimes)
{
    if (any_supported(runtimes))
        return {};
    QStringList said;
    for (const JsRuntime &runtime : runtimes)
        said << runtime.refusal();
    return said.join(QStringLiteral(" ; "));
}

} // namespace engine
