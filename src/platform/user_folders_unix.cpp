/*
 * Finds the per-user folders from the XDG variables and Qt's standard locations; nothing is
 * created here.
 */
#include "platform/user_folders.h"

#include <QDir>
#include <QStandardPaths>

namespace platform {

QString state_root()
{
    // Qt 6.4 has no location for it.
    const QString state = qEnvironmentVariable("XDG_STATE_HOME");
    // The XDG rules have a relative path ignored, so it falls back to the default as an unset or
    // empty variable does.
    if (state.isEmpty() || QDir::isRelativePath(state))
        return QDir::home().filePath(QStringLiteral(".local/state"));
    return state;
}

QString former_state_root()
{
    return {};
}

QString session_root()
{
    return QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
}

void hide_folder(const QString &) {}

} // namespace platform
