#include "engine/files/owned_folder.h"

#include "platform/process_identity.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QTemporaryDir>

#include <algorithm>

using platform::process_start;

namespace engine {
namespace {

const QByteArray program_name = QByteArrayLiteral("telechargeur");

QString lock_path(const QString &folder)
{
    return QDir(folder).filePath(owned_folder_lock_name());
}

} // namespace

QString owned_folder_lock_name()
{
    return QStringLiteral("verrou");
}

QByteArray owned_folder_lock(qint64 pid, const QByteArray &start)
{
    return program_name + '\n' + QByteArray::number(pid) + '\n' + start + '\n';
}

FolderOwner folder_owner(const QString &folder)
{
    QFile lock(lock_path(folder));
    if (!lock.exists())
        return FolderOwner::NotOurs;
    const bool readable = lock.open(QIODevice::ReadOnly);
    const QByteArray content = readable ? lock.read(4096) : QByteArray();
    const QList<QByteArray> lines = content.split('\n');
    // Ours are written whole or not at all (QSaveFile): anything less, an
    // empty file included, or one that cannot be read, is someone else's.
    if (!readable || lines.size() < 4 || lines.first() != program_name)
        return FolderOwner::NotOurs;
    bool number = false;
    const qint64 pid = lines.at(1).toLongLong(&number);
    if (!number || pid <= 0 || lines.at(2).isEmpty())
        return FolderOwner::Abandoned;
    // The same id with another start is another process.
    const QByteArray start = process_start(pid);
    return !start.isEmpty() && start == lines.at(2) ? FolderOwner::Running : FolderOwner::Abandoned;
}

std::unique_ptr<OwnedFolder> OwnedFolder::create(const QString &parent, const QString &pattern)
{
    if (parent.isEmpty() || !QDir().mkpath(parent))
        return nullptr;
    QTemporaryDir made(QDir(parent).filePath(pattern));
    if (!made.isValid())
        return nullptr;
    const qint64 pid = QCoreApplication::applicationPid();
    const QByteArray content = owned_folder_lock(pid, process_start(pid));
    // In place by one rename, whole: a power cut leaves no lock, or ours.
    QSaveFile lock(lock_path(made.path()));
    if (!lock.open(QIODevice::WriteOnly) || lock.write(content) != content.size() || !lock.commit())
        return nullptr; // `made` removes it
    made.setAutoRemove(false);
    return std::unique_ptr<OwnedFolder>(new OwnedFolder(made.path()));
}

OwnedFolder::OwnedFolder(QString path) : m_path(std::move(path)) {}

OwnedFolder::~OwnedFolder()
{
    if (m_kept)
        return;
    // The lock last: until then the folder is still known as ours.
    const QDir folder(m_path);
    for (const QFileInfo &entry :
         folder.entryInfoList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot)) {
        if (entry.fileName() == owned_folder_lock_name())
            continue;
        if (entry.isDir() && !entry.isSymLink())
            QDir(entry.filePath()).removeRecursively();
        else
            QFile::remove(entry.filePath());
    }
    QFile::remove(lock_path(m_path));
    QDir().rmdir(m_path);
}

QString OwnedFolder::file_path(const QString &name) const
{
    return QDir(m_path).filePath(name);
}

void OwnedFolder::keep()
{
    QSaveFile lock(lock_path(m_path));
    if (lock.open(QIODevice::WriteOnly)) {
        lock.write(owned_folder_lock(0, {}));
        lock.commit();
    }
    m_kept = true;
}

namespace {

// A folder of ours whose lock was never in place: killed before the lock's
// rename, it holds the lock's unfinished copy (QSaveFile's "verrou.XXXXXX")
// alone. An empty folder of our name may be the user's, and stays. Only once
// it is older than any such moment can be: a folder just made is another
// window's, its lock coming.
bool lock_never_committed(const QFileInfo &folder)
{
    if (folder.lastModified().secsTo(QDateTime::currentDateTime()) < 10 * 60)
        return false;
    const QFileInfoList entries
        = QDir(folder.absoluteFilePath())
              .entryInfoList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    const QString unfinished = owned_folder_lock_name() + QLatin1Char('.');
    return !entries.isEmpty() && std::all_of(entries.begin(), entries.end(), [&](const QFileInfo &entry) {
        return entry.isFile() && !entry.isSymLink() && entry.fileName().startsWith(unfinished)
            && entry.fileName().size() == unfinished.size() + 6;
    });
}

} // namespace

void remove_abandoned_folders(const QString &parent, const QString &pattern,
                              const std::function<bool(const QString &path)> &salvage)
{
    const QString prefix = pattern.left(pattern.indexOf(QStringLiteral("XXXXXX")));
    const QFileInfoList folders = QDir(parent).entryInfoList(
        {prefix + QLatin1Char('*')}, QDir::Dirs | QDir::Hidden | QDir::NoDotAndDotDot | QDir::NoSymLinks);
    for (const QFileInfo &folder : folders) {
        const QString path = folder.absoluteFilePath();
        if (folder.fileName().size() != pattern.size())
            continue;
        const FolderOwner owner = folder_owner(path);
        if (owner == FolderOwner::NotOurs && lock_never_committed(folder)) {
            for (const QString &left : QDir(path).entryList(QDir::Files | QDir::Hidden | QDir::System))
                QFile::remove(QDir(path).filePath(left));
            QDir().rmdir(path);
            continue;
        }
        if (owner != FolderOwner::Abandoned)
            continue;
        if (salvage && !salvage(path))
            continue; // kept, its lock with it, for the next start
        QDir(path).removeRecursively();
    }
}

} // namespace engine
