#pragma once

#include <QString>

#include <memory>

namespace engine {

class OwnedFolder;

// A folder of one job's own, readable by the user alone and kept in memory
// (the user's runtime folder), for what holds the session's secrets: the
// copy of the cookies file, the page records made with it. Made on first
// use, removed with the object; the next start removes one a crash left.
class SessionFiles
{
public:
    SessionFiles();
    ~SessionFiles();

    // Empty when it cannot be made.
    QString folder();
    // A copy of `file` under `name`, readable by the user alone; empty when
    // `file` cannot be read or the copy made.
    QString private_copy(const QString &file, const QString &name);

private:
    std::unique_ptr<OwnedFolder> m_folder;
};

// The session folders left by runs that ended.
void remove_abandoned_session_folders();

} // namespace engine
