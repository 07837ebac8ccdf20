#pragma once

#include <QString>

// `actuel` in the engine folder names the release that jobs start. On
// Linux it is a link to `versions/NAME`; on Windows, where a link needs a
// right that users lack, a small file that holds that path. Either is
// switched by one rename, so that a job sees the old release or the new.
namespace engine_install {

// The folder of the release `actuel` names, resolved; empty when none.
QString current_release_folder(const QString &folder);

// Makes `temporary` (a free path in `folder`'s file system) name
// `versions/NAME`, then renames it over `actuel`. False, and `actuel`
// unchanged, when that fails.
bool point_current(const QString &folder, const QString &name, const QString &temporary);

} // namespace engine_install
