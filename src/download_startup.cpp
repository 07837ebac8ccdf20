// Start-up: the process's environment, before any window.
#include "download.h"

#include "platform/environment.h"

#include <QDir>

using platform::environment_bytes;
using platform::environment_variable;
using platform::set_environment_variable;

QString ffmpeg_folder(const QString &base_folder)
{
    return QDir::toNativeSeparators(QDir(base_folder).filePath(QStringLiteral("ffmpeg")));
}

QByteArray prefixed_path(const QString &folder, const std::optional<QByteArray> &previous)
{
    // On Linux, "/app/ffmpeg" before "/usr/bin" gives "/app/ffmpeg:/usr/bin", so the folder's
    // tools are found first.
    return environment_bytes(folder + QDir::listSeparator()) + previous.value_or(QByteArray());
}

void prepend_to_path(const QString &folder)
{
    // PATH is read before it is replaced, which keeps its earlier entries; a second call would add
    // the folder again.
    set_environment_variable("PATH", prefixed_path(folder, environment_variable("PATH")));
}
