#pragma once

#include <QString>

// Where a program keeps things per user, by each system's custom: Linux's
// XDG folders; on Windows, the local application data and the temporary
// folder. Folders of ours in the user's folders are hidden as each system
// hides them.
namespace platform {

// The root of state kept across runs: $XDG_STATE_HOME (~/.local/state), or
// %LOCALAPPDATA% on Windows.
QString state_root();
// Where an earlier build kept that state, to move it from once; empty where
// it never was elsewhere.
QString former_state_root();
// The root of a session's short-lived files, for this user alone:
// $XDG_RUNTIME_DIR (Qt's runtime location), or %TEMP% on Windows.
QString session_root();
// Hides the folder `path` made by the program: its leading dot does it on
// Linux; on Windows, the file's hidden attribute.
void hide_folder(const QString &path);

} // namespace platform
