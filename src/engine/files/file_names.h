#pragma once

#include <QString>

// Names Windows refuses for a file: a device's (CON, NUL, COM1…), whatever
// follows it after a dot, in any case. Such a file opens the device: FFmpeg
// writing "CON.webm.part" reads the console and never ends. Download
// folders go from one system to another (a USB key, a shared disk), so the
// rule holds everywhere.
namespace engine {

// The pattern of such a name, for both Python's re (yt-dlp's metadata
// replacements) and Qt's: group 1 the device, group 2 what follows it.
QString device_name_pattern();
// `name` with "_" after its device word ("CON.mp3" → "CON_.mp3"); any
// other name as it is.
QString device_safe_name(const QString &name);
// The name a saved file takes: device-safe, and without the spaces that a
// title cut short leaves before the extension ("Titre .mp3" → "Titre.mp3").
QString saved_file_name(const QString &name);

} // namespace engine
