// Start-up: the process's environment, before any window.
#include "download.h"

#include <QDir>

QString ffmpeg_folder(const QString &base_folder)
{
    return QDir::toNativeSeparators(QDir(base_folder).filePath(QStringLiteral("ffmpeg")));
}

QByteArray prefixed_path(const QString &folder, const std::optional<QByteArray> &previous)
{
    return QFile::encodeName(folder) + QFile::encodeName(QString(QDir::listSeparator()))
        + previous.value_or(QByteArray());
}

void prepend_to_path(const QString &folder)
{
    std::optional<QByteArray> previous;
    if (qEnvironmentVariableIsSet("PATH"))
        previous = qgetenv("PATH");
    qputenv("PATH", prefixed_path(folder, previous));
}
