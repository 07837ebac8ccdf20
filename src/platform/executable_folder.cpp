/*
 * Finds the program's folder from what the system reports, then from argv0, and at last takes the
 * current folder.
 */
#include "platform/executable_folder.h"

#include <QDir>
#include <QFileInfo>

#if defined(Q_OS_WIN)
#include <iterator>
#include <windows.h>
#elif defined(Q_OS_MACOS)
#include <mach-o/dyld.h>
#include <vector>
#endif

namespace platform {

namespace {

QString running_executable()
{
#if defined(Q_OS_WIN)
    wchar_t buffer[32768];
    const DWORD length = GetModuleFileNameW(nullptr, buffer, DWORD(std::size(buffer)));
    // A length equal to the buffer's size means that the path was cut, so it counts as not found.
    if (length > 0 && length < std::size(buffer))
        return QString::fromWCharArray(buffer, int(length));
    return {};
#elif defined(Q_OS_MACOS)
    uint32_t size = 0;
    // With a size of 0 this call just writes the size needed, which the second call then uses.
    _NSGetExecutablePath(nullptr, &size);
    std::vector<char> buffer(size + 1, '\0');
    if (_NSGetExecutablePath(buffer.data(), &size) == 0)
        return QFileInfo(QString::fromLocal8Bit(buffer.data())).canonicalFilePath();
    return {};
#else
    return QFileInfo(QStringLiteral("/proc/self/exe")).symLinkTarget();
#endif
}

} // namespace

QString executable_folder(const char *argv0)
{
    QString program = running_executable();
    // A relative argv0 is resolved against the current folder.
    if (program.isEmpty() && argv0)
        program = QFileInfo(QString::fromLocal8Bit(argv0)).absoluteFilePath();
    if (program.isEmpty())
        return QDir::currentPath();
    return QFileInfo(program).absolutePath();
}

} // namespace platform
