/*
 * Makes a name fit for saving: spaces before the extension go first, then a device word gets its
 * "_", so "CON .mp3" becomes "CON.mp3", then "CON_.mp3".
 */
#include "engine/files/file_names.h"

#include <QRegularExpression>

namespace engine {

QString device_name_pattern()
{
    // Windows 10 takes trailing spaces and any extension for the device
    // too; ¹ ² ³ count as digits there.
    return QStringLiteral(
        "(?i)^(CON|PRN|AUX|NUL|CONIN\\$|CONOUT\\$|COM[1-9\u00b9\u00b2\u00b3]|LPT[1-9\u00b9\u00b2\u00b3])"
        "( *(?:\\..*)?)$");
}

QString device_safe_name(const QString &name)
{
    // The option lets the pattern's dot take line breaks, so a device name with one in its
    // extension still matches.
    static const QRegularExpression device(device_name_pattern(), QRegularExpression::DotMatchesEverythingOption);
    const QRegularExpressionMatch match = device.match(name);
    if (!match.hasMatch())
        return name;
    return match.captured(1) + QLatin1Char('_') + match.captured(2);
}

QString saved_file_name(const QString &name)
{
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    QString stem = dot > 0 ? name.left(dot) : name;
    while (!stem.isEmpty() && stem.back().isSpace())
        stem.chop(1);
    // A stem of spaces alone keeps them, rather than leave a bare extension as the name.
    if (stem.isEmpty())
        return device_safe_name(name);
    return device_safe_name(stem + (dot > 0 ? name.mid(dot) : QString()));
}

} // namespace engine
