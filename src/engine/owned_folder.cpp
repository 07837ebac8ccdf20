/*
 * Makes temporary folders marked by a QLockFile, and clears those whose owner is gone. create()
 * takes the lock as soon as the folder exists and the object holds it for its whole life, so
 * remove_abandoned_folders() can read a lock it obtains at once as one without a live owner.
 */
#include "engine/owned_folder.h"

#include <QDir>
#include <QFileInfo>
#include <QLockFile>
#include <QTemporaryDir>

namespace engine {
namespace {

std::unique_ptr<QLockFile> lock_of(const QString &folder)
{
    auto lock = std::make_unique<QLockFile>(QDir(folder).filePath(owned_folder_lock_name()));
    // Its owner may work for hours: only a lock whose process is gone is stale.
    lock->setStaleLockTime(0);
    return lock;
}

} // namespace

QString owned_folder_lock_name()
{
    return QStringLiteral("verrou");
}

std::unique_ptr<OwnedFolder> OwnedFolder::create(const QString &parent, const QString &pattern)
{
    if (parent.isEmpty() || !QDir().mkpath(parent))
        return nullptr;
    QTemporaryDir made(QDir(parent).filePath(pattern));
    if (!made.isValid())
        return nullptr;
    std::unique_ptr<QLockFile> lock = lock_of(made.path());
    if (!lock->tryLock(0))
        return nullptr; // `made` removes it
    // From here the returned object removes the folder; left on, auto-removal would delete it as
    // `made` goes out of scope.
    made.setAutoRemove(false);
    return std::unique_ptr<OwnedFolder>(new OwnedFolder(made.path(), std::move(lock)));
}

OwnedFolder::OwnedFolder(QString path, std::unique_ptr<QLockFile> lock)
    : m_path(std::move(path)), m_lock(std::move(lock))
{}

OwnedFolder::~OwnedFolder()
{
    m_lock.reset();
    QDir(m_path).removeRecursively();
}

QString OwnedFolder::file_path(const QString &name) const
{
    return QDir(m_path).filePath(name);
}

void remove_abandoned_folders(const QString &parent, const QString &pattern,
                              const std::function<void(const QString &path)> &salvage)
{
    const QString prefix = pattern.left(pattern.indexOf(QStringLiteral("XXXXXX")));
    const QFileInfoList folders = QDir(parent).entryInfoList(
        {prefix + QLatin1Char('*')}, QDir::Dirs | QDir::Hidden | QDir::NoDotAndDotDot | QDir::NoSymLinks);
    for (const QFileInfo &folder : folders) {
        const QString path = folder.absoluteFilePath();
        // The length check completes the prefix match: six characters, no more, may stand for the
        // XXXXXX. The lock file must be looked for before tryLock(), which would create one in a
        // folder that had none.
        if (folder.fileName().size() != pattern.size()
            || !QFileInfo::exists(QDir(path).filePath(owned_folder_lock_name())))
            continue;
        const std::unique_ptr<QLockFile> lock = lock_of(path);
        if (!lock->tryLock(0))
            continue; // a running program's
        // Called with the lock still held, so no other program can take the folder during the
        // salvage.
        if (salvage)
            salvage(path);
        lock->unlock();
        QDir(path).removeRecursively();
    }
}

} // namespace engine
