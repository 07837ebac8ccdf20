#pragma once

#include <QByteArray>
#include <QString>

#include <functional>
#include <memory>

namespace engine {

// A folder of a running program's own, made under a name of `pattern`
// (ending in XXXXXX) and known as ours by the lock inside, which names this
// program, the process and when that process started: when the program
// ends, however it ends, the lock names a process that is gone, and the
// folder can be told abandoned from one still in use, even once its process
// id serves another process.
class OwnedFolder
{
public:
    // Null when it cannot be made.
    static std::unique_ptr<OwnedFolder> create(const QString &parent, const QString &pattern);
    // Removes the folder with all it holds, unless it is kept.
    ~OwnedFolder();

    OwnedFolder(const OwnedFolder &) = delete;
    OwnedFolder &operator=(const OwnedFolder &) = delete;

    QString path() const { return m_path; }
    QString file_path(const QString &name) const;
    // Leaves the folder in place, its lock saying that no process holds it
    // any more: the next start-up's clean-up takes what it holds.
    void keep();

private:
    explicit OwnedFolder(QString path);

    QString m_path;
    bool m_kept = false;
};

// The name of the lock inside such a folder.
QString owned_folder_lock_name();

// What a folder's lock says of it.
enum class FolderOwner {
    NotOurs, // no lock of this program's
    Running, // a process that runs holds it
    Abandoned, // its process has ended
};
FolderOwner folder_owner(const QString &folder);

// A lock's content: this program, then the process id and its start
// (empty for none: a folder kept for the next start).
QByteArray owned_folder_lock(qint64 pid, const QByteArray &start);

// Each folder of `pattern` in `parent` whose lock says it is abandoned:
// `salvage` is handed its path and says whether anything of ours is left
// there to keep; the folder is removed only once nothing is. Folders held
// by a running program, and those without our lock, are left alone.
void remove_abandoned_folders(const QString &parent, const QString &pattern,
                              const std::function<bool(const QString &path)> &salvage = {});

} // namespace engine
