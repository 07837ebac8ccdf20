#pragma once

#include <QByteArray>

#include <memory>

class QProcess;

namespace platform {

// Platform layer: a child process and everything it starts, handled as one.
// On Unix the child leads a process group of its own; on Windows it is put
// in a job object. Used from the thread that owns the QProcess.
class ProcessGroup
{
public:
    ProcessGroup();
    ~ProcessGroup();
    ProcessGroup(const ProcessGroup &) = delete;
    ProcessGroup &operator=(const ProcessGroup &) = delete;

    // Before QProcess::start().
    void prepare(QProcess &process);
    // After the process has started.
    void attach(QProcess &process);
    // Asks the whole group to stop (SIGINT; Ctrl+C to its console on Windows).
    void interrupt();
    // Ends the whole group at once, stragglers included.
    void kill();
    // The processor time the group has used so far, its members that ended
    // included, in milliseconds: what tells a busy child from a stuck one
    // when it says nothing.
    qint64 cpu_ms() const;

private:
    struct Private;
    std::unique_ptr<Private> d;
};

// Ends what is left of a group that one of our children led, told by its
// leader's id and start (process_start()) and by `mark`, the "NAME=VALUE"
// entry that every process the job started carries in its environment:
// FFmpeg, after its yt-dlp died with a killed program. The whole group
// while that very leader lives; once it is gone, only the members that
// carry the mark, since another program may have led a group of that id
// since. Nothing without a mark. (On Windows the job object ends them with
// the program.)
void end_group_left(qint64 leader, const QByteArray &start, const QByteArray &mark);

} // namespace platform
