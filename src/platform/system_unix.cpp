/*
 * Gives the Linux answers, with a crash's exit code read as the signal's number.
 */
#include "platform/system.h"

namespace platform {

System this_system()
{
    return System::Linux;
}

QString crash_name(int exit_code)
{
    return QStringLiteral("signal %1").arg(exit_code);
}

} // namespace platform
