#pragma once

#include <QString>

// Mounts a small file system on a folder while it lives, and unmounts it
// when it goes, whatever its tool said: the tests that need a disk of their
// own (full, FAT, ext4 in blocks of 1 KiB) skip with why_not() where the
// machine refuses to mount (no root, no loop device, no FUSE).
class Mount
{
public:
    enum class Kind {
        Tmpfs, // of `size` ("1m")
        Fat, // an image of 32 MiB, the kernel's vfat or else FUSE's fusefat
        Ext4, // an image of 4 MiB in blocks of 1 KiB, none reserved for root
    };

    Mount(const QString &folder, Kind kind, const QString &size = QString());
    ~Mount();
    Mount(const Mount &) = delete;
    Mount &operator=(const Mount &) = delete;

    // Empty when mounted, else why not.
    QString why_not() const { return m_why; }

private:
    static bool mounted(const QString &folder);
    // What went wrong, or nothing.
    static QString run(const QString &program, const QStringList &arguments);
    // An image file of `size` bytes formatted by `format` (its arguments
    // before the image's path); empty, or what went wrong.
    QString make_image(const QString &name, qint64 size, const QString &format, const QStringList &arguments);

    bool m_fuse = false;
    QString m_folder;
    QString m_image;
    QString m_why;
};
