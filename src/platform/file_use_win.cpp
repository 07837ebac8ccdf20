#include "platform/file_use.h"

#include <QFile>

#include <windows.h>

namespace platform {

std::unique_ptr<FileUse> FileUse::take(const QString &path, Mode mode)
{
    const HANDLE file = CreateFileW(reinterpret_cast<const wchar_t *>(path.utf16()), GENERIC_READ | GENERIC_WRITE,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_ALWAYS,
                                    FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return nullptr;
    // The whole file, as flock(2) takes it: shared waits for one taken
    // alone to go, alone is refused at once while any is held.
    OVERLAPPED whole{};
    const DWORD flags = mode == Mode::Shared ? 0 : LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY;
    if (!LockFileEx(file, flags, 0, MAXDWORD, MAXDWORD, &whole)) {
        CloseHandle(file);
        return nullptr;
    }
    return std::unique_ptr<FileUse>(new FileUse(reinterpret_cast<qintptr>(file)));
}

FileUse::~FileUse()
{
    // Closing the handle releases its locks.
    if (m_handle != -1)
        CloseHandle(reinterpret_cast<HANDLE>(m_handle));
}

} // namespace platform
