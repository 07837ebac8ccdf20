#include "engine/files/state_folder.h"

#include <QDir>
#include <QLockFile>

namespace engine {

QString state_folder()
{
    // Qt 6.4 has no location for it.
    QString state = qEnvironmentVariable("XDG_STATE_HOME");
    if (state.isEmpty() || QDir::isRelativePath(state))
        state = QDir::home().filePath(QStringLiteral(".local/state"));
    return QDir(state).filePath(QStringLiteral("telechargeur"));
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
