#pragma once

#include "platform/process_group.h"

#include <QByteArray>
#include <QProcess>
#include <QStringList>

#include <algorithm>
#include <atomic>
#include <functional>
#include <memory>

// Platform layer: running one child process (yt-dlp, our helper, gpgv,
// Python, a runtime asked its version): started in a process group of its
// own, followed to its end with both outputs drained line by line, and
// stopped on request, the whole group with it. Everything here is used from
// the thread that started the child.
namespace platform {

// Longest line kept from a child's standard output, where a page's record
// comes as one line (a feed of thousands of items, an item's captions:
// megabytes): past it the line is cut, so that memory stays bounded.
inline constexpr qsizetype max_line_length = qsizetype(64) << 20;
// Longest line kept from its standard error, where only messages come: cut
// as it is read, so a runaway line neither grows memory nor reaches a box.
inline constexpr qsizetype max_error_line_length = qsizetype(8) << 10;

// Splits a byte stream into lines, carrying a partial last line over, each
// line cut at `longest` bytes.
class LineSplitter
{
public:
    explicit LineSplitter(qsizetype longest) : m_longest(longest) {}

    template <typename Handler> void feed(const QByteArray &data, Handler &&handle)
    {
        qsizetype start = 0;
        for (;;) {
            const qsizetype end = data.indexOf('\n', start);
            if (end < 0)
                break;
            append(data.constData() + start, end - start);
            take_line(handle);
            start = end + 1;
        }
        append(data.constData() + start, data.size() - start);
    }

    template <typename Handler> void finish(Handler &&handle)
    {
        if (!m_pending.isEmpty())
            take_line(handle);
    }

    // Whether a line was cut.
    bool cut() const { return m_cut; }

private:
    void append(const char *data, qsizetype size)
    {
        const qsizetype room = std::max<qsizetype>(m_longest - m_pending.size(), 0);
        if (size > room)
            m_cut = true;
        m_pending.append(data, std::min(size, room));
    }

    template <typename Handler> void take_line(Handler &&handle)
    {
        QByteArray line;
        line.swap(m_pending);
        if (line.endsWith('\r'))
            line.chop(1);
        handle(line);
    }

    qsizetype m_longest;
    QByteArray m_pending;
    bool m_cut = false;
};

// A started child with its process group; whatever still runs of it is
// killed and reaped when it goes.
struct ChildProcess
{
    QProcess process;
    ProcessGroup group;

    ~ChildProcess();
};

struct StartFailure
{
    bool not_found = false; // no such program
    QString reason;
};

// What a child is started as.
struct ChildStart
{
    QString program; // a path, or a bare name looked up on PATH alone
    QStringList arguments;
    bool open_input = false; // standard input stays open for writing; else it reads nothing
    QStringList environment = {}; // "NAME=VALUE", added to this process's
};

// Null, with `failure` filled in, when the program cannot be started.
std::unique_ptr<ChildProcess> start_child(const ChildStart &start, StartFailure *failure);

// How a child followed to its end ended.
enum class ChildEnd {
    Exited, // by itself; `code` is its exit status
    Crashed, // by itself, by a signal (Linux) or an exception (Windows) that `code` names
    Stopped, // asked to stop: interrupted, then killed if it did not end
    StillRunning, // `done` said so first: it serves the next request
};

struct ChildExit
{
    ChildEnd end = ChildEnd::Exited;
    int code = 0; // exit status, or the signal or exception
    bool output_cut = false; // a line of standard output, or all of it collected, passed max_line_length

    bool succeeded() const { return end == ChildEnd::Exited && code == 0; }
};

struct ChildOutput
{
    std::function<void(const QByteArray &line)> standard_output; // unset: collected whole instead
    std::function<void(const QByteArray &line)> standard_error;
    QByteArray *collected = nullptr; // whole standard output, up to max_line_length, when no line handler is set
    std::function<void()> collected_grew; // told when `collected` grows; may be unset
    // Asked after each read: true ends the following with the child still
    // running, for a child that serves one request after another.
    std::function<bool()> done;
};

// Follows `child` to its end. While it runs, `should_stop` is asked often:
// once it says yes the group is interrupted, then killed after a grace
// period. The group is also killed after a crash or a failure, since
// helpers it started may still run. A handler that throws kills the group
// before the exception goes on.
ChildExit follow_child(ChildProcess &child, const ChildOutput &output, const std::function<bool()> &should_stop);

// A program run to its end: `ran` is false when it could not start, was
// stopped or crashed; `output` its whole standard output, `errors` its
// standard error's lines, up to 64 KiB.
struct FinishedRun
{
    bool ran = false;
    int code = -1;
    QByteArray output;
    QByteArray errors;
};
// Runs `program` so, for `timeout_ms` at most, and no longer once `stop` is set.
FinishedRun run_to_end(const QString &program, const QStringList &arguments, int timeout_ms,
                       const std::atomic<bool> *stop = nullptr);

} // namespace platform
