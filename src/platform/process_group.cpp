/*
 * Stops a child process together with what it started, through a job object on Windows and a
 * process group elsewhere. prepare() sets up the QProcess before it starts and attach() records
 * its id afterwards; until then interrupt() and kill() reach no process.
 */
#include "platform/process_group.h"

#include <QProcess>

#if defined(Q_OS_WIN)
#include <windows.h>

struct ProcessGroup::Private
{
    HANDLE job = nullptr;
    DWORD pid = 0;
};

ProcessGroup::ProcessGroup() : d(std::make_unique<Private>())
{
    d->job = CreateJobObjectW(nullptr, nullptr);
    if (d->job) {
        JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits = {};
        // Closing the last handle to the job ends its members, so destroying the ProcessGroup
        // kills what still runs.
        limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
        SetInformationJobObject(d->job, JobObjectExtendedLimitInformation, &limits, sizeof limits);
    }
}

ProcessGroup::~ProcessGroup()
{
    if (d->job)
        CloseHandle(d->job);
}

void ProcessGroup::prepare(QProcess &process)
{
    // The flag makes the child's id a group id, which interrupt() needs to aim its event. It also
    // turns off Ctrl+C in that group, hence CTRL_BREAK_EVENT there.
    process.setCreateProcessArgumentsModifier(
        [](QProcess::CreateProcessArguments *args) { args->flags |= CREATE_NEW_PROCESS_GROUP; });
}

void ProcessGroup::attach(QProcess &process)
{
    d->pid = DWORD(process.processId());
    // AssignProcessToJobObject requires these two rights.
    HANDLE handle = OpenProcess(PROCESS_SET_QUOTA | PROCESS_TERMINATE, FALSE, d->pid);
    if (handle) {
        if (d->job)
            AssignProcessToJobObject(d->job, handle);
        CloseHandle(handle);
    }
}

void ProcessGroup::interrupt()
{
    if (d->pid)
        GenerateConsoleCtrlEvent(CTRL_BREAK_EVENT, d->pid);
}

void ProcessGroup::kill()
{
    if (d->job)
        TerminateJobObject(d->job, 1);
}

#else
#include <csignal>
#include <sys/types.h>
#include <unistd.h>

struct ProcessGroup::Private
{
    pid_t group = 0;
};

ProcessGroup::ProcessGroup() : d(std::make_unique<Private>()) {}

ProcessGroup::~ProcessGroup() = default;

void ProcessGroup::prepare(QProcess &process)
{
    // Runs in the child between fork and exec: only async-signal-safe calls.
    process.setChildProcessModifier([] { ::setpgid(0, 0); });
}

void ProcessGroup::attach(QProcess &process)
{
    // setpgid(0, 0) in the child made its own id the group's id.
    d->group = pid_t(process.processId());
}

void ProcessGroup::interrupt()
{
    // A negative id signals the whole group. Zero must be kept out: kill(0) would signal the
    // program's own group.
    if (d->group > 0)
        ::kill(-d->group, SIGINT);
}

void ProcessGroup::kill()
{
    if (d->group > 0)
        ::kill(-d->group, SIGKILL);
}
#endif
