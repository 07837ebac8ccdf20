#pragma once

#include <QString>

#include <memory>

class QLockFile;

namespace engine {

// The program's state across runs, per user, never in the download folder:
// $XDG_STATE_HOME/telechargeur (~/.local/state/telechargeur), or
// %LOCALAPPDATA%\telechargeur on Windows.
QString state_folder();

// The lock `name` in the state folder `folder` (made if need be), held by
// one window at a time for a read and a write; none when it cannot be had
// within 10 s.
std::unique_ptr<QLockFile> state_lock(const QString &folder, const QString &name);

} // namespace engine
