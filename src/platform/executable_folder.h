#pragma once

#include <QString>

namespace platform {

// Platform layer: the absolute folder that holds the running executable. It is
// needed before the Qt application object exists, so it cannot use
// QCoreApplication::applicationDirPath(). `argv0` is the fallback.
QString executable_folder(const char *argv0);

} // namespace platform
