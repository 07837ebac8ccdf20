/*
 * Carries out the file operations with Win32 calls and turns the errors of moves and copies into
 * errno values, so that callers can test for EEXIST as on Unix. Questions about the file system
 * get fixed answers instead of a look at the disk: file_system_of() tells nothing and
 * on_file_system() agrees to everything, and the two have to change together.
 */
#include "platform/file_moves.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStorageInfo>

#include <cerrno>
#include <windows.h>

namespace platform {

namespace {

const wchar_t *native(const QString &path)
{
    return reinterpret_cast<const wchar_t *>(path.utf16());
}

} // namespace

// Without MOVEFILE_COPY_ALLOWED a target on another volume makes this fail rather than turn into a
// copy.
bool rename_over(const QString &from, const QString &to)
{
    return MoveFileExW(native(from), native(to), MOVEFILE_REPLACE_EXISTING);
}

bool move_no_replace(const QString &from, const QString &to, int *error)
{
    // Without MOVEFILE_COPY_ALLOWED it stays a rename, and it refuses an existing target.
    if (MoveFileExW(native(from), native(to), 0))
        return true;
    if (error) {
        // GetLastError() holds only until a later call sets it, so nothing may come between the
        // move and this switch. Codes not listed become EIO, a target on another volume
        // (ERROR_NOT_SAME_DEVICE) among them.
        switch (GetLastError()) {
        case ERROR_ALREADY_EXISTS:
        case ERROR_FILE_EXISTS:
            *error = EEXIST;
            break;
        case ERROR_DISK_FULL:
        case ERROR_HANDLE_DISK_FULL:
            *error = ENOSPC;
            break;
        case ERROR_ACCESS_DENIED:
        case ERROR_WRITE_PROTECT:
            *error = EACCES;
            break;
        default:
            *error = EIO;
        }
    }
    return false;
}

bool copy_no_replace(const QString &from, const QString &to, int *error)
{
    // CopyFileW with fail-if-exists refuses a taken name.
    if (CopyFileW(native(from), native(to), TRUE))
        return true;
    // Access denied ends up as EIO here, while move_no_replace() reports it as EACCES.
    if (error)
        *error = GetLastError() == ERROR_FILE_EXISTS ? EEXIST : GetLastError() == ERROR_DISK_FULL ? ENOSPC : EIO;
    return false;
}

// The folder is not probed, so true does not even mean that it exists.
bool renames_over(const QString &)
{
    return true;
}

bool same_file(const QString &first, const QString &second)
{
    const auto id = [](const QString &path, BY_HANDLE_FILE_INFORMATION &info) {
        const HANDLE handle = CreateFileW(native(path), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                          nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
        if (handle == INVALID_HANDLE_VALUE)
            return false;
        const bool read = GetFileInformationByHandle(handle, &info);
        CloseHandle(handle);
        return read;
    };
    BY_HANDLE_FILE_INFORMATION a{}, b{};
    // The file index is unique only within a volume, so the serial number is compared as well. If
    // either file cannot be opened or queried the answer is false, the same as for two different
    // files.
    return id(first, a) && id(second, b) && a.dwVolumeSerialNumber == b.dwVolumeSerialNumber
        && a.nFileIndexHigh == b.nFileIndexHigh && a.nFileIndexLow == b.nFileIndexLow;
}

bool sync_file(const QString &path)
{
    // The handle needs write access for FlushFileBuffers, and the open fails while another handle
    // is writing to the file: close the written file before calling this.
    const HANDLE handle = CreateFileW(native(path), GENERIC_WRITE, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                      FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE)
        return false;
    const bool flushed = FlushFileBuffers(handle);
    CloseHandle(handle);
    return flushed;
}

bool sync_file_system(const QString &)
{
    return true; // NTFS commits its metadata; files are flushed one by one there
}

QString file_system_of(const QString &, const QString &, const QString &)
{
    return {}; // not told: a kept item is placed wherever its folder is
}

// It must not compare: file_system_of() is always empty here, so a text noted on another system
// would never match.
bool on_file_system(const QString &, const QString &)
{
    return true;
}

} // namespace platform
