/*
 * Gives a folder a small file system of its own by running the system's mount tools, and undoes it
 * on destruction. The constructor builds the arguments for the kind asked, formats an image file
 * first for FAT and ext4, then lets mountpoint, not the exit code, decide whether it worked. The
 * destructor relies on m_folder, m_fuse and m_image alone, so each is set as soon as there is
 * something to undo.
 */
#include "mount.h"

#include <QDir>
#include <QFile>
#include <QProcess>

#include <unistd.h>

Mount::Mount(const QString &folder, Kind kind, const QString &size)
{
    QStringList arguments;
    switch (kind) {
    case Kind::Tmpfs:
        arguments = {QStringLiteral("-t"),           QStringLiteral("tmpfs"), QStringLiteral("-o"),
                     QStringLiteral("size=") + size, QStringLiteral("tmpfs"), folder};
        break;
    case Kind::Fat:
        // The size is 32 << 20 = 33554432 bytes, that is 32 MiB.
        m_why = make_image(QStringLiteral("fat.img"), qint64(32) << 20, QStringLiteral("mkfs.vfat"),
                           {QStringLiteral("-n"), QStringLiteral("CLE")});
        // FAT stores no owners, so uid= gives every file to the user who runs the test.
        arguments = {QStringLiteral("-o"), QStringLiteral("loop,utf8,uid=%1").arg(::getuid()), m_image, folder};
        break;
    case Kind::Ext4:
        // 4 << 20 bytes in blocks of 1024 make 4096 blocks; doing without a journal leaves more of
        // them to files. -F lets mkfs.ext4 format a plain file.
        m_why = make_image(QStringLiteral("ext4.img"), qint64(4) << 20, QStringLiteral("mkfs.ext4"),
                           {QStringLiteral("-q"), QStringLiteral("-F"), QStringLiteral("-b"), QStringLiteral("1024"),
                            QStringLiteral("-m"), QStringLiteral("0"), QStringLiteral("-O"),
                            QStringLiteral("^has_journal")});
        arguments = {QStringLiteral("-o"), QStringLiteral("loop"), m_image, folder};
        break;
    }
    // Nothing is mounted yet: m_folder stays empty, and the destructor has only the image to
    // remove.
    if (!m_why.isEmpty())
        return;
    QDir().mkpath(folder);
    QString refused = run(QStringLiteral("mount"), arguments);
    // Without the kernel's FAT (a container), the FUSE one reads the image.
    if (!refused.isEmpty() && kind == Kind::Fat) {
        m_fuse = true;
        const QString fuse_refused
            = run(QStringLiteral("fusefat"), {QStringLiteral("-o"), QStringLiteral("rw+"), m_image, folder});
        if (!fuse_refused.isEmpty())
            refused += QStringLiteral("; fusefat: ") + fuse_refused;
    }
    // Unmounted at the end once mounted, whatever the tool said.
    if (mounted(folder))
        m_folder = folder;
    else
        m_why = QStringLiteral("the machine refuses to mount it (needs root, and a loop device or FUSE for FAT): ")
            + refused;
}

Mount::~Mount()
{
    // FUSE 3 names its tool fusermount3 (Debian 13's fusefat), FUSE 2
    // fusermount; a mount still busy is detached all the same.
    const QStringList tries[] = {{QStringLiteral("fusermount3"), QStringLiteral("-u")},
                                 {QStringLiteral("fusermount"), QStringLiteral("-u")},
                                 {QStringLiteral("umount")},
                                 {QStringLiteral("umount"), QStringLiteral("-l")}};
    if (!m_folder.isEmpty())
        for (const QStringList &unmount : tries) {
            // Asked again before each tool, so that the loop ends at the first success and never
            // unmounts what lies beneath.
            if (!mounted(m_folder))
                break;
            // The fusermount tools serve FUSE mounts only; other kinds go straight to umount.
            if (m_fuse || unmount.first() == QLatin1String("umount"))
                run(unmount.first(), unmount.mid(1) << m_folder);
        }
    // Removed after the unmounting, since the mounted file system reads from it.
    if (!m_image.isEmpty())
        QFile::remove(m_image);
}

QString Mount::make_image(const QString &name, qint64 size, const QString &format, const QStringList &arguments)
{
    m_image = QDir(QDir::tempPath()).filePath(name);
    QFile image(m_image);
    // mkfs takes the length of the file as the size of the disk, so it must be set before
    // formatting.
    if (!image.open(QIODevice::WriteOnly) || !image.resize(size))
        return QStringLiteral("no room for the image ") + m_image;
    image.close();
    const QString failed = run(format, QStringList(arguments) << m_image);
    return failed.isEmpty() ? QString() : failed + QStringLiteral(" (is its package installed?)");
}

bool Mount::mounted(const QString &folder)
{
    // QProcess::execute() returns a negative number when the tool cannot start or crashes, which
    // counts as not mounted.
    return QProcess::execute(QStringLiteral("mountpoint"), {QStringLiteral("-q"), folder}) == 0;
}

QString Mount::run(const QString &program, const QStringList &arguments)
{
    QProcess process;
    process.start(program, arguments);
    // A program that cannot start also makes waitForFinished() return false. The message always
    // begins with the program's name, so a failure is never an empty string, even when the tool
    // wrote nothing.
    if (!process.waitForFinished(20000) || process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0)
        return program + QStringLiteral(": ")
            + (process.error() == QProcess::FailedToStart
                   ? process.errorString()
                   : QString::fromLocal8Bit(process.readAllStandardError()).trimmed());
    return {};
}
