/*
 * Renames, compares and flushes files by name through native calls, with one set of functions for
 * Windows and another for the other systems, chosen at compile time. The functions share no state:
 * paths are converted at each call and failure comes back as a plain false, without a reason. A
 * flush belongs before the rename that publishes a file, since a rename alone does not put the
 * file's data on disk.
 */
#include "platform/file_moves.h"

#include <QFile>

#if defined(Q_OS_WIN)
#include <windows.h>

namespace {

// The pointer borrows the QString's own UTF-16 buffer, which Windows takes as it is because
// wchar_t has 16 bits there. It is good only while that string lives unchanged, so use it within
// the call and do not store it.
const wchar_t *native(const QString &path)
{
    return reinterpret_cast<const wchar_t *>(path.utf16());
}

} // namespace

bool rename_over(const QString &from, const QString &to)
{
    return MoveFileExW(native(from), native(to), MOVEFILE_REPLACE_EXISTING);
}

bool move_no_replace(const QString &from, const QString &to)
{
    // Without MOVEFILE_COPY_ALLOWED it stays a rename, and it refuses an existing target.
    return MoveFileExW(native(from), native(to), 0);
}

bool same_file(const QString &first, const QString &second)
{
    const auto id = [](const QString &path, BY_HANDLE_FILE_INFORMATION &info) {
        // Access 0 is enough to query attributes and asks for no read right.
        // FILE_FLAG_BACKUP_SEMANTICS is what lets CreateFileW open a folder, so folders can be
        // compared too.
        const HANDLE handle = CreateFileW(native(path), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                          nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
        if (handle == INVALID_HANDLE_VALUE)
            return false;
        const bool read = GetFileInformationByHandle(handle, &info);
        CloseHandle(handle);
        return read;
    };
    BY_HANDLE_FILE_INFORMATION a{}, b{};
    return id(first, a) && id(second, b) && a.dwVolumeSerialNumber == b.dwVolumeSerialNumber
        && a.nFileIndexHigh == b.nFileIndexHigh && a.nFileIndexLow == b.nFileIndexLow;
}

bool sync_file(const QString &path)
{
    // FlushFileBuffers needs a handle with write access, so a read-only file gives false. Writing
    // is not shared: the open also fails while another handle has the file open for writing, so
    // the writer closes it first.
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

#else
#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

bool rename_over(const QString &from, const QString &to)
{
    return std::rename(QFile::encodeName(from).constData(), QFile::encodeName(to).constData()) == 0;
}

bool move_no_replace(const QString &from, const QString &to)
{
    const QByteArray source = QFile::encodeName(from);
    const QByteArray target = QFile::encodeName(to);
#if defined(Q_OS_LINUX)
    if (::renameat2(AT_FDCWD, source.constData(), AT_FDCWD, target.constData(), RENAME_NOREPLACE) == 0)
        return true;
    // Older kernels, and some file systems, do not know the flag.
    if (errno != EINVAL && errno != ENOSYS && errno != ENOTSUP)
        return false;
#endif
    // link() fails with EEXIST when the name is taken, with no gap between check and creation. For
    // a moment the file has both names, and removing the old one completes the move.
    if (::link(source.constData(), target.constData()) == 0)
        return ::unlink(source.constData()) == 0;
    if (errno == EEXIST)
        return false;
    // No hard links here (FAT, exFAT): a rename once the name is seen free.
    struct stat info;
    // lstat() rather than stat(), so that a dangling symbolic link counts as a taken name. An
    // error other than ENOENT also stops the move, as the name was not seen free.
    if (::lstat(target.constData(), &info) == 0 || errno != ENOENT)
        return false;
    return std::rename(source.constData(), target.constData()) == 0;
}

bool same_file(const QString &first, const QString &second)
{
    struct stat a, b;
    // An inode number is unique only within its file system, hence the device too. stat() follows
    // symbolic links, so a link and its target count as one file.
    return ::stat(QFile::encodeName(first).constData(), &a) == 0
        && ::stat(QFile::encodeName(second).constData(), &b) == 0 && a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

bool sync_file(const QString &path)
{
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    const bool synced = ::fsync(fd) == 0;
    ::close(fd);
    return synced;
}

bool sync_file_system(const QString &path)
{
#if defined(Q_OS_LINUX)
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    const bool synced = ::syncfs(fd) == 0;
    ::close(fd);
    return synced;
#else
    ::sync();
    return true;
#endif
}

#endif
