/*
 * Converts between UTF-8 bytes and the UTF-16 environment of Windows.
 */
#include "platform/environment.h"

#include <QFile>

#include <cstdlib>

namespace platform {

QByteArray environment_bytes(const QString &text)
{
    return text.toUtf8();
}

std::optional<QByteArray> environment_variable(const char *name)
{
    if (!qEnvironmentVariableIsSet(name))
        return std::nullopt;
    return qEnvironmentVariable(name).toUtf8();
}

void set_environment_variable(const char *name, const QByteArray &value)
{
    // The C library's copy and Windows' own, which children inherit, both.
    const QString wide_name = QString::fromLatin1(name);
    const QString wide_value = QString::fromUtf8(value);
    // wchar_t has 16 bits on Windows, so the UTF-16 units pass as they are; an empty value removes
    // the variable.
    _wputenv_s(reinterpret_cast<const wchar_t *>(wide_name.utf16()),
               reinterpret_cast<const wchar_t *>(wide_value.utf16()));
}

} // namespace platform
