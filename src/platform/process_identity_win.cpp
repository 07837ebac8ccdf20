/*
 * Identifies a running process by its creation time, so that a reused id gives another value. An
 * empty result means the process could not be opened, has ended or gave no times.
 */
#include "platform/process_identity.h"

#include <QFile>
#include <QTimeZone>

#include <windows.h>

namespace platform {

QByteArray process_start(qint64 pid)
{
    const HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, DWORD(pid));
    if (!process)
        return {};
    FILETIME created{}, exited{}, kernel{}, user{};
    DWORD code = 0;
    const bool running = GetExitCodeProcess(process, &code) && code == STILL_ACTIVE;
    const bool read = GetProcessTimes(process, &created, &exited, &kernel, &user);
    // Closed before the results are judged, so that both returns below leave no handle open.
    CloseHandle(process);
    if (!running || !read)
        return {};
    return QByteArray::number((quint64(created.dwHighDateTime) << 32) | created.dwLowDateTime);
}

QList<QByteArray> process_stat_fields(qint64)
{
    return {};
}

QDateTime boot_time()
{
    // Worked out anew at each call from two clocks, so two calls may differ slightly.
    return QDateTime::currentDateTimeUtc().addMSecs(-qint64(GetTickCount64()));
}

} // namespace platform
