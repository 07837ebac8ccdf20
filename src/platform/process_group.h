#pragma once

#include <memory>

class QProcess;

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
    // Asks the whole group to stop (SIGINT; CTRL+BREAK on Windows).
    void interrupt();
    // Ends the whole group at once, stragglers included.
    void kill();

private:
    struct Private;
    std::unique_ptr<Private> d;
};
