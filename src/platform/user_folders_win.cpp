#include "platform/user_folders.h"

#include <QDir>
#include <QStandardPaths>

#include <windows.h>

namespace platform {

QString state_root()
{
    // %LOCALAPPDATA%: Qt's generic data location on Windows.
    return QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
}

QString former_state_root()
{
    // The first Windows builds kept it where Linux does.
    return QDir::home().filePath(QStringLiteral(".local/state"));
}

QString session_root()
{
    // Qt's runtime location is the profile folder itself on Windows.
    return QStandardPaths::writableLocation(QStandardPaths::TempLocation);
}

void hide_folder(const QString &path)
{
    const std::wstring native = QDir::toNativeSeparators(path).toStdWString();
    const DWORD attributes = GetFileAttributesW(native.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES)
        SetFileAttributesW(native.c_str(), attributes | FILE_ATTRIBUTE_HIDDEN);
}

} // namespace platform
