/*
 * Gives the Windows answers, with crash codes in capital hex digits.
 */
#include "platform/system.h"

namespace platform {

System this_system()
{
    return System::Windows;
}

QString crash_name(int exit_code)
{
    // Made unsigned first, or a negative code would print with a minus: -1073741819 gives
    // C0000005.
    return QStringLiteral("code 0x%1").arg(QString::number(quint32(exit_code), 16).toUpper());
}

} // namespace platform
