/*
 * Moves, copies, compares and flushes files with POSIX calls, and tells which file system a path
 * is on. The operations that must not replace anything let the kernel claim the target name where
 * they can, and hand back the errno of the step that failed. A move goes from the strongest method
 * to the weakest: a no-replace rename, a hard link, then a placeholder file. A file system is
 * named by UUID, label or device number, in that order, and on_file_system() has to read back what
 * file_system_of() wrote.
 */
#include "platform/file_moves.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStorageInfo>

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace platform {

bool rename_over(const QString &from, const QString &to)
{
    return std::rename(QFile::encodeName(from).constData(), QFile::encodeName(to).constData()) == 0;
}

bool move_no_replace(const QString &from, const QString &to, int *error)
{
    const QByteArray source = QFile::encodeName(from);
    const QByteArray target = QFile::encodeName(to);
    const auto failed = [error](int reason) {
        if (error)
            *error = reason;
        return false;
    };
#if defined(Q_OS_LINUX)
    if (::renameat2(AT_FDCWD, source.constData(), AT_FDCWD, target.constData(), RENAME_NOREPLACE) == 0)
        return true;
    // Older kernels, FUSE, NFS and SMB may not know the flag.
    if (errno != EINVAL && errno != ENOSYS && errno != ENOTSUP && errno != EOPNOTSUPP)
        return failed(errno);
#endif
    // Both names exist between the two calls, so an interruption leaves the file with an extra
    // name but never without one. Folders cannot be hard linked and go on to the placeholder.
    if (::link(source.constData(), target.constData()) == 0) {
        if (::unlink(source.constData()) == 0)
            return true;
        // Saved before the clean-up, whose own unlink() may overwrite errno.
        const int reason = errno;
        ::unlink(target.constData()); // the item stays where it was, whole
        return failed(reason);
    }
    // A taken name, a full or read-only disk and an I/O error would stop the placeholder as well.
    // Other errors, such as EPERM, may only mean that links are not supported, so the next method
    // is tried.
    if (errno == EEXIST || errno == ENOSPC || errno == EDQUOT || errno == EROFS || errno == EIO)
        return failed(errno);
    // No hard links here (FAT, exFAT, some FUSE and network file systems):
    // the name is taken first by an empty file of ours, which only the
    // item then replaces.
    const int placeholder = ::open(target.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    // O_EXCL makes the open fail with EEXIST when anything holds the name, a dangling symbolic
    // link included.
    if (placeholder < 0)
        return failed(errno);
    ::close(placeholder);
    if (std::rename(source.constData(), target.constData()) == 0)
        return true;
    const int reason = errno;
    ::unlink(target.constData());
    // Some file systems refuse to rename over any file, the placeholder
    // included (FUSE's FAT of Debian 13): there a plain rename never replaces.
    struct stat held;
    // Tried only once the placeholder is seen gone. A folder gets here too: renaming it over the
    // placeholder file gives ENOTDIR, and the plain rename then succeeds. If this one fails as
    // well, the first rename's reason is reported.
    if (reason != ENOSPC && reason != EDQUOT && reason != EROFS && reason != EIO
        && ::lstat(target.constData(), &held) != 0 && errno == ENOENT
        && std::rename(source.constData(), target.constData()) == 0)
        return true;
    return failed(reason);
}

bool copy_no_replace(const QString &from, const QString &to, int *error)
{
    const auto failed = [error](int reason) {
        if (error)
            *error = reason;
        return false;
    };
    const QByteArray target = QFile::encodeName(to);
    const int source = ::open(QFile::encodeName(from).constData(), O_RDONLY | O_CLOEXEC);
    if (source < 0)
        return failed(errno);
    // The source is opened first, so an unreadable one leaves no empty target behind. Past this
    // point the target is ours, which is why only later failures remove it. The umask narrows mode
    // 0666.
    const int copy = ::open(target.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (copy < 0) {
        const int reason = errno;
        ::close(source);
        return failed(reason);
    }
    int reason = 0;
    std::vector<char> buffer(1 << 20);
    for (;;) {
        const ssize_t got = ::read(source, buffer.data(), buffer.size());
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0) {
            reason = got < 0 ? errno : 0;
            break;
        }
        // write() may take less than it is given: of 1048576 bytes read, a first write of 400000
        // leaves 648576 to go from offset 400000. EINTR matches none of the branches and simply
        // tries again; a write of 0 becomes EIO, so the loop cannot spin for ever.
        for (ssize_t written = 0; written < got && reason == 0;) {
            const ssize_t put = ::write(copy, buffer.data() + written, size_t(got - written));
            if (put < 0 && errno != EINTR)
                reason = errno;
            else if (put == 0)
                reason = EIO;
            else if (put > 0)
                written += put;
        }
        if (reason != 0)
            break;
    }
    // EINVAL and ENOSYS mean that this file system has no fsync() for the file, which does not
    // make the copy a failure.
    if (reason == 0 && ::fsync(copy) != 0 && errno != EINVAL && errno != ENOSYS)
        reason = errno;
    // close() can be the first to report a failed write, on NFS for one, so it counts; an earlier
    // reason is kept over it.
    if (::close(copy) != 0 && reason == 0)
        reason = errno;
    ::close(source);
    if (reason == 0)
        return true;
    ::unlink(target.constData());
    return failed(reason);
}

bool renames_over(const QString &folder)
{
    const QByteArray first = QFile::encodeName(folder + QStringLiteral("/essai-1"));
    const QByteArray second = QFile::encodeName(folder + QStringLiteral("/essai-2"));
    // Closed first: FUSE moves an open target aside itself, and the rename
    // would then pass where a closed file's is refused.
    bool made = true;
    for (const QByteArray &name : {first, second}) {
        const int descriptor = ::open(name.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        made = made && descriptor >= 0;
        if (descriptor >= 0)
            ::close(descriptor);
    }
    // False also when either file could not be created, as in a missing or read-only folder. After
    // a successful rename the first name is already gone and its unlink() does nothing.
    const bool renamed = made && std::rename(first.constData(), second.constData()) == 0;
    ::unlink(first.constData());
    ::unlink(second.constData());
    return renamed;
}

bool same_file(const QString &first, const QString &second)
{
    struct stat a, b;
    return ::stat(QFile::encodeName(first).constData(), &a) == 0
        && ::stat(QFile::encodeName(second).constData(), &b) == 0 && a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

namespace {

// The device number in decimal, for example 2049 for major 8, minor 1 on Linux; empty when stat()
// fails. on_file_system() relies on this being digits alone.
QString device_number(const QString &path)
{
    struct stat status;
    if (::stat(QFile::encodeName(path).constData(), &status) != 0)
        return {};
    return QString::number(quint64(status.st_dev));
}

// The name under which `folder` (udev's /dev/disk/by-…) links to `device`.
QString linked_name(const QString &folder, const QString &device)
{
    // Both sides are resolved to their final path, since the device may itself be given as a link,
    // as under /dev/mapper.
    const QString target = QFileInfo(device).canonicalFilePath();
    if (target.isEmpty())
        return {};
    // QDir::System is needed: the links lead to device nodes, which QDir::Files alone does not
    // list.
    const QFileInfoList links = QDir(folder).entryInfoList(QDir::System | QDir::Files | QDir::NoDotAndDotDot);
    for (const QFileInfo &link : links)
        if (link.isSymLink() && link.canonicalFilePath() == target)
            return link.fileName();
    return {};
}

} // namespace

QString file_system_of(const QString &path, const QString &by_uuid, const QString &by_label)
{
    const QString number = device_number(path);
    if (number.isEmpty())
        return {};
    const QStorageInfo storage(path);
    const QString device = QString::fromLocal8Bit(storage.device());
    // Only a device given as a path can have links in the udev folders. A tmpfs or a network share
    // such as server:/share falls through to the number.
    if (storage.isValid() && device.startsWith(QLatin1Char('/'))) {
        if (const QString uuid = linked_name(by_uuid, device); !uuid.isEmpty())
            return QStringLiteral("uuid:") + uuid;
        // Labels are less distinctive than UUIDs, so the type is added, as in label:PHOTOS:vfat.
        if (const QString label = linked_name(by_label, device); !label.isEmpty())
            return QStringLiteral("label:") + label + QLatin1Char(':') + QString::fromLatin1(storage.fileSystemType());
    }
    return number;
}

bool on_file_system(const QString &noted, const QString &path)
{
    bool number = false;
    noted.toULongLong(&number);
    // A text that parses as a number, such as 2049, is compared with the device number even if the
    // file system now has a UUID to show; uuid: and label: texts do not parse and are compared
    // whole. That comparison uses the default link folders, so a text made with other folders may
    // not match.
    return number ? noted == device_number(path) : noted == file_system_of(path);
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
    // Any readable file or folder on the file system will do: syncfs() uses the descriptor only to
    // find it.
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

} // namespace platform
