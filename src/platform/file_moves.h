#pragma once

#include <QString>

namespace platform {

// Platform layer: the file operations that Qt does not offer as such.
// QFile::rename() refuses an existing target, falls back to copying when it
// cannot rename and checks for a free name only before it renames; Qt has
// no way to flush one file to disk by its name.

// A rename that replaces its target, atomically.
bool rename_over(const QString &from, const QString &to);
// A rename that never replaces anything: false when `to` exists. No copy is
// ever made, so it succeeds only within one file system; it works on those
// without hard links or a no-replace rename too (FAT, exFAT, FUSE, network
// shares). On failure `error`, when given, is set to the reason as an errno
// value: EEXIST when the name is taken.
bool move_no_replace(const QString &from, const QString &to, int *error = nullptr);
// A copy of `from` made under `to` only where nothing holds that name: the
// name is taken first, so it never replaces anything (QFile::copy() checks
// and then renames a copy into place). Written to disk before it returns; a
// copy cut short by an error is removed. On failure `error` is set as above.
bool copy_no_replace(const QString &from, const QString &to, int *error = nullptr);
// Whether a file can be renamed over another in `folder`: some file systems
// refuse (FUSE's FAT of Debian 13, for one), and then so do the programs
// that count on it.
bool renames_over(const QString &folder);
// Whether the two names are one file (hard links of each other).
bool same_file(const QString &first, const QString &second);
// Which file system holds `path` now, as a word to compare; empty when it
// cannot be told. A USB key's folder and the empty mount point left when
// it is unplugged answer differently. What stays across plugs, where the
// system tells it: the file system's UUID ("uuid:…"), else its label;
// else its device's number, which another device may take next time.
// `by_uuid` and `by_label` are where the system names them.
QString file_system_of(const QString &path, const QString &by_uuid = QStringLiteral("/dev/disk/by-uuid"),
                       const QString &by_label = QStringLiteral("/dev/disk/by-label"));
// Whether `path` is on the file system `noted` names, as file_system_of()
// gave it then (an earlier version noted the device's number alone).
bool on_file_system(const QString &noted, const QString &path);
// Writes the file's data to disk, so that a rename that follows never
// leaves a name on a truncated file after a power cut.
bool sync_file(const QString &path);
// The same for every file of the file system that holds `path`, at once
// (a tree of a thousand files).
bool sync_file_system(const QString &path);

} // namespace platform
