/*
 * Passes variables as raw bytes, text being encoded as file names are, and tells an unset variable
 * from an empty one.
 */
#include "platform/environment.h"

#include <QFile>

namespace platform {

QByteArray environment_bytes(const QString &text)
{
    return QFile::encodeName(text);
}

std::optional<QByteArray> environment_variable(const char *name)
{
    if (!qEnvironmentVariableIsSet(name))
        return std::nullopt;
    return qgetenv(name);
}

void set_environment_variable(const char *name, const QByteArray &value)
{
    qputenv(name, value);
}

} // namespace platform
