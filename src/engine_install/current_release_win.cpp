/*
 * Keeps the name of the release in use as one line of text, `versions/NAME`: the reader accepts
 * that shape alone, and the writer completes a second file before a rename makes it count.
 */
#include "engine_install/current_release.h"

#include "platform/file_moves.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace engine_install {

namespace {

const QString prefix = QStringLiteral("versions/");

} // namespace

QString current_release_folder(const QString &folder)
{
    if (folder.isEmpty())
        return {};
    QFile file(QDir(folder).filePath(QStringLiteral("actuel")));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    // Trimmed, so that the newline point_current() writes does not become part of the name.
    const QString named = QString::fromUtf8(file.read(1024)).trimmed();
    const QString name = named.mid(prefix.size());
    // A folder of `versions/` only, never a path elsewhere.
    if (!named.startsWith(prefix) || name.isEmpty() || name.contains(QLatin1Char('/'))
        || name.contains(QLatin1Char('\\')) || name.contains(QLatin1Char(':')) || name.startsWith(QLatin1Char('.')))
        return {};
    const QFileInfo release(QDir(folder).filePath(named));
    return release.isDir() ? release.canonicalFilePath() : QString();
}

bool point_current(const QString &folder, const QString &name, const QString &temporary)
{
    QFile file(temporary);
    const QByteArray content = (prefix + name + QLatin1Char('\n')).toUtf8();
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(content) != content.size()
        || !file.flush()) {
        file.remove();
        return false;
    }
    // Closed before the rename, which Windows refuses while the file is open here.
    file.close();
    // Synced before the rename, or a power cut could leave `actuel` in place without its content.
    if (!platform::sync_file(temporary)
        || !platform::rename_over(temporary, QDir(folder).filePath(QStringLiteral("actuel")))) {
        QFile::remove(temporary);
        return false;
    }
    return true;
}

} // namespace engine_install
