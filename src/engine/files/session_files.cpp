/*
 * Keeps one job's private files in an owned folder under the session root. The folder is made by
 * the first call that needs it and goes with the SessionFiles object.
 */
#include "engine/files/session_files.h"

#include "engine/files/owned_folder.h"
#include "platform/user_folders.h"

#include <QDir>
#include <QFile>

namespace engine {
namespace {

QString session_pattern()
{
    return QStringLiteral("telechargeur-session-XXXXXX");
}

QString runtime_folder()
{
    return platform::session_root();
}

} // namespace

SessionFiles::SessionFiles() = default;
// Defined here, where OwnedFolder is a complete type, as the unique_ptr needs to delete it.
SessionFiles::~SessionFiles() = default;

QString SessionFiles::folder()
{
    // A failed creation leaves the pointer null, so the next call tries again.
    if (!m_folder)
        m_folder = OwnedFolder::create(runtime_folder(), session_pattern());
    return m_folder ? m_folder->path() : QString();
}

QString SessionFiles::private_copy(const QString &file, const QString &name)
{
    const QString here = folder();
    if (here.isEmpty())
        return {};
    const QString copy_path = QDir(here).filePath(name);
    // Not QFile::copy(), which would give the copy the original's mode.
    QFile source(file);
    QFile copy(copy_path);
    // NewOnly makes the open fail when `name` exists already, so an earlier copy is never
    // overwritten.
    if (!source.open(QIODevice::ReadOnly)
        || !copy.open(QIODevice::WriteOnly | QIODevice::NewOnly, QFile::ReadOwner | QFile::WriteOwner))
        return {};
    constexpr qint64 largest = 64 * 1024 * 1024; // a cookies file is some kilobytes
    // The one byte more tells a file over the limit from one exactly at it.
    const QByteArray content = source.read(largest + 1);
    if (content.size() > largest || copy.write(content) != content.size() || !copy.flush()) {
        copy.remove();
        return {};
    }
    return copy_path;
}

void remove_abandoned_session_folders()
{
    remove_abandoned_folders(runtime_folder(), session_pattern());
}

} // namespace engine
