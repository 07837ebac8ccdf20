#pragma once

#include <QString>

#include <functional>
#include <memory>

class QLockFile;

namespace engine {

// A folder of a running program's own, made under a name of `pattern`
// (ending in XXXXXX) and known as its by the lock inside: when the program
// ends, however it ends, the lock names a process that is gone, and the
// folder can be told abandoned from one still in use.
class OwnedFolder
{
public:
    // Null when it cannot be made.
    static std::unique_ptr<OwnedFolder> create(const QString &parent, const QString &pattern);
    // Removes the folder with all it holds.
    ~OwnedFolder();

    OwnedFolder(const OwnedFolder &) = delete;
    OwnedFolder &operator=(const OwnedFolder &) = delete;

    QString path() const { return m_path; }
    QString file_path(const QString &name) const;

private:
    OwnedFolder(QString path, std::unique_ptr<QLockFile> lock);

    QString m_path;
    std::unique_ptr<QLockFile> m_lock;
};

// The name of the lock inside such a folder.
QString owned_folder_lock_name();

// Each folder of `pattern` in `parent` whose lock names a process that has
// ended: `salvage` is handed its path, then it is removed. Folders held by
// a running program, and those without a lock, are left alone.
void remove_abandoned_folders(const QString &parent, const QString &pattern,
                              const std::function<void(const QString &path)> &salvage = {});

} // namespace engine
