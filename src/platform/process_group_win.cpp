#include "platform/process_group.h"

#include "platform/process_identity.h"

#include <QProcess>

#include <mutex>

#include <windows.h>

namespace platform {

struct ProcessGroup::Private
{
    HANDLE job = nullptr;
    DWORD pid = 0;
    // Where QProcess keeps what CreateProcess returned: the child starts
    // suspended, and runs once it is in the job object, so that nothing it
    // starts at once escapes the job.
    PROCESS_INFORMATION *started = nullptr;
};

ProcessGroup::ProcessGroup() : d(std::make_unique<Private>())
{
    d->job = CreateJobObjectW(nullptr, nullptr);
    if (d->job) {
        JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits = {};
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
    process.setCreateProcessArgumentsModifier([d = d.get()](QProcess::CreateProcessArguments *args) {
        // A console of its own, hidden, rather than none (CREATE_NO_WINDOW):
        // interrupt() sends Ctrl+C to that console, which reaches the child
        // and all it started there, and which yt-dlp ends on as on a
        // terminal's Ctrl+C, its part files closed.
        args->flags &= ~DWORD(CREATE_NO_WINDOW);
        args->flags |= CREATE_NEW_CONSOLE | CREATE_SUSPENDED;
        args->startupInfo->dwFlags |= STARTF_USESHOWWINDOW;
        args->startupInfo->wShowWindow = SW_HIDE;
        d->started = args->processInformation;
    });
}

void ProcessGroup::attach(QProcess &process)
{
    d->pid = DWORD(process.processId());
    if (!d->started)
        return;
    if (d->job)
        AssignProcessToJobObject(d->job, d->started->hProcess);
    ResumeThread(d->started->hThread);
    d->started = nullptr;
}

void ProcessGroup::interrupt()
{
    if (!d->pid)
        return;
    // A process has one console at a time: the program borrows the child's
    // for the time of the event, one child at a time. It stays deaf to
    // Ctrl+C itself, which a windowed program never gets otherwise.
    static std::mutex borrowing;
    const std::lock_guard<std::mutex> lock(borrowing);
    if (!AttachConsole(d->pid))
        return;
    SetConsoleCtrlHandler(nullptr, TRUE);
    GenerateConsoleCtrlEvent(CTRL_C_EVENT, 0);
    FreeConsole();
}

void ProcessGroup::kill()
{
    if (d->job)
        TerminateJobObject(d->job, 1);
}

qint64 ProcessGroup::cpu_ms() const
{
    JOBOBJECT_BASIC_ACCOUNTING_INFORMATION info{};
    if (!d->job || !QueryInformationJobObject(d->job, JobObjectBasicAccountingInformation, &info, sizeof info, nullptr))
        return 0;
    // In units of 100 ns.
    return (info.TotalUserTime.QuadPart + info.TotalKernelTime.QuadPart) / 10000;
}

void end_group_left(qint64, const QByteArray &, const QByteArray &) {}

} // namespace platform
