/*
 * Finds a file's SHA-256 in a published list, reads and compares Deno's version, and runs tools
 * for their output. The text functions depend on their arguments alone. The runners pass the time
 * limit and the stop flag on to platform::run_to_end; version_output turns every failure into an
 * empty result.
 */
#include "engine_install/release_files.h"

#include "platform/child_process.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QVersionNumber>

#include <memory>

namespace engine_install {
namespace {

// The 64 hex digits of a 32-byte SHA-256, in either case; callers lower them before comparing.
bool is_sum(const QByteArray &text)
{
    if (text.size() != 64)
        return false;
    for (const char c : text)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F')))
            return false;
    return true;
}

} // namespace

std::optional<QByteArray> listed_sum(const QByteArray &list, const QString &name, bool lone_sum)
{
    const QByteArray wanted = name.toUtf8();
    std::optional<QByteArray> found;
    int lines = 0;
    QByteArray lone;
    for (QByteArray line : list.split('\n')) {
        if (line.endsWith('\r'))
            line.chop(1);
        if (line.trimmed().isEmpty())
            continue;
        // Counts lines that hold no sum as well, so a bare sum followed by other text does not
        // pass for a lone one.
        ++lines;
        // Cut at the first space only, so a name with spaces stays whole: "HASH  a b.zip" leaves "
        // a b.zip", then "a b.zip" once the marker is removed.
        const int space = line.indexOf(' ');
        const QByteArray sum = space < 0 ? line.trimmed() : line.left(space);
        if (!is_sum(sum))
            continue;
        if (space < 0) {
            lone = sum.toLower();
            continue;
        }
        // "HASH  NAME" for text mode, "HASH *NAME" for binary mode.
        QByteArray listed = line.mid(space + 1);
        if (listed.startsWith(' ') || listed.startsWith('*'))
            listed = listed.mid(1);
        if (listed != wanted)
            continue;
        // The scan goes on after a match to find such a conflict; the same sum repeated, in
        // whatever case, is accepted.
        if (found && *found != sum.toLower())
            return std::nullopt; // two different sums for one file: trust neither
        found = sum.toLower();
    }
    if (!found && lone_sum && lines == 1 && !lone.isEmpty())
        return lone;
    return found;
}

QString deno_version(const QByteArray &output)
{
    // A space or the line's end must follow the number: "deno 2.9.6 (stable" gives 2.9.6, "deno
    // 2.9.6-rc1" gives nothing.
    static const QRegularExpression first_line(QStringLiteral("^deno (\\d+\\.\\d+\\.\\d+)(?: |$)"));
    const QString line = QString::fromUtf8(output.left(output.indexOf('\n')).trimmed());
    const QRegularExpressionMatch match = first_line.match(line);
    return match.hasMatch() ? match.captured(1) : QString();
}

bool deno_supported(const QString &version)
{
    // Compared number by number, so 2.10.0 ranks above 2.3.0, which a text comparison would
    // reverse. An empty version is null and refused.
    const QVersionNumber number = QVersionNumber::fromString(version);
    return !number.isNull() && number >= QVersionNumber(2, 3, 0);
}

namespace {

// Its standard output, or none when it failed.
std::optional<QByteArray> run_tool(const QString &program, const QStringList &arguments, int timeout_ms,
                                   const std::atomic<bool> *stop = nullptr)
{
    ToolOutput run = platform::run_to_end(program, arguments, timeout_ms, stop);
    if (!run.ran || run.code != 0)
        return std::nullopt;
    return std::move(run.output);
}

} // namespace

ToolOutput tool_output(const QString &program, const QStringList &arguments, int timeout_ms,
                       const std::atomic<bool> *stop)
{
    return platform::run_to_end(program, arguments, timeout_ms, stop);
}

QByteArray version_output(const QString &program, int timeout_ms, const std::atomic<bool> *stop)
{
    // Failure and silence both come out empty, and a talkative program is cut to 4096 bytes.
    return run_tool(program, {QStringLiteral("--version")}, timeout_ms, stop).value_or(QByteArray()).left(4096);
}

} // namespace engine_install
