#include "engine/files/state_folder.h"

#include "platform/user_folders.h"

#include <QDir>
#include <QFileInfo>
#include <QLockFile>

namespace engine {
namespace {

// What an earlier build kept elsewhere comes over, each entry that the new
// folder lacks; one that both hold stays where it was, so nothing is lost.
void move_former_state(const QString &folder)
{
    const QString former_root = platform::former_state_root();
    if (former_root.isEmpty())
        return;
    QDir former(QDir(former_root).filePath(QStringLiteral("telechargeur")));
    if (!former.exists() || !QDir().mkpath(folder))
        return;
    const QStringList entries = former.entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    for (const QString &entry : entries) {
        const QString to = QDir(folder).filePath(entry);
        if (!QFileInfo::exists(to))
            QDir().rename(former.filePath(entry), to);
    }
    former.rmdir(former.path());
}

} // namespace

QString state_folder()
{
    const QString folder = QDir(platform::state_root()).filePath(QStringLiteral("telechargeur"));
    static const bool moved = (move_former_state(folder), true);
    Q_UNUSED(moved);
    return folder;
}

std::unique_ptr<QLockFile> state_lock(const QString &folder, const QString &name)
{
    if (!QDir().mkpath(folder))
        return nullptr;
    // Each holder keeps it a few milliseconds: one held longer was left by a crash.
    auto lock = std::make_unique<QLockFile>(QDir(folder).filePath(name));
    lock->setStaleLockTime(30000);
    if (!lock->tryLock(10000))
        return nullptr;
    return lock;
}

} // namespace engine
