/*
 * Reads the link by resolving it to a canonical path, which Qt leaves empty when the link is
 * missing or dangling, and switches it by renaming a new link over it.
 */
#include "engine_install/current_release.h"

#include "platform/file_moves.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace engine_install {

QString current_release_folder(const QString &folder)
{
    if (folder.isEmpty())
        return {};
    return QFileInfo(QDir(folder).filePath(QStringLiteral("actuel"))).canonicalFilePath();
}

bool point_current(const QString &folder, const QString &name, const QString &temporary)
{
    // QFile::link() does not overwrite, so anything left at this path must go first.
    QFile::remove(temporary);
    if (!QFile::link(QStringLiteral("versions/") + name, temporary)
        || !platform::rename_over(temporary, QDir(folder).filePath(QStringLiteral("actuel")))) {
        QFile::remove(temporary);
        return false;
    }
    return true;
}

} // namespace engine_install
