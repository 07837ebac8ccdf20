#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

namespace platform {

// Platform layer: the process's environment variables as bytes, in the
// encoding each system keeps them: the file names' on Unix, UTF-8 for
// Windows' UTF-16 environment, so that a folder outside the code page goes
// whole (Qt 6.4's qputenv and qgetenv use the code page there).

// `text` as the environment holds it.
QByteArray environment_bytes(const QString &text);
// The variable's value; none when it is unset.
std::optional<QByteArray> environment_variable(const char *name);
// Sets it for this process and every child it starts from now on.
void set_environment_variable(const char *name, const QByteArray &value);

} // namespace platform
