#pragma once

#include <QString>
#include <QStringList>

// How a job's working folder is laid out, and how a finished item goes into
// the download folder without replacing anything: shared by the running
// job (job_folder.cpp) and the start that takes over what ended jobs left
// (abandoned_jobs.cpp).
namespace engine {
// The name pattern of the working folders in a download folder, and of
// those made apart, in `apart_folder()`.
QString job_folder_pattern();
} // namespace engine

namespace engine::job_layout {

inline const QString unfinished_name = QStringLiteral("partiel");
inline const QString finished_name = QStringLiteral("fini");
// In a folder made apart: the download folder its items go to.
inline const QString destination_name = QStringLiteral("destination");
// Each item's identity by its number in the playlist, for the next start.
inline const QString identities_name = QStringLiteral("elements.json");
// In a copy's staging folder: the name the copy is to take, written before
// it takes it, so that the next start knows an empty file there as ours.
inline const QString copy_name = QStringLiteral("copie");
inline const QString copy_target_name = QStringLiteral("vers");
inline const QString group_note_name = QStringLiteral("groupe");
// The file system that held the download folder when the job began.
inline const QString file_system_name = QStringLiteral("systeme-de-fichiers");
// Each item's move into the download folder, noted before it is made (a
// line each: the item, its name, its size and time), so that a program
// killed between a move and the record of what it saved still knows, at the
// next start, which file is the item's.
inline const QString placements_name = QStringLiteral("placements");

QStringList files_in(const QString &folder);
// The finished items under `finished`, as paths relative to it, in the
// order the job made them: each in its item's folder, whose name begins
// with the item's number in the playlist ("2 abc", "10 xyz").
QStringList finished_items(const QString &finished);
// Moved when on one file system, else copied; never over anything. A copy
// is made whole under a name of its own in a folder of ours beside the
// target, then moved to its name: a copy cut short (a kill, a power cut)
// never stands under the item's name, and the next start removes it with
// that folder.
bool place_no_replace(const QString &from, const QString &to, int *error);
// What a copy killed on its way in left in the download folder: the empty
// file that took the item's name for it (where no hard link can be made)
// goes, so that the item takes that name at this start.
void undo_cut_placement(const QString &staging, const QString &download_folder);
// Whether `item` is in `folder` already under its own name, byte for byte:
// a job killed after its copy took the name, before the item left.
bool placed_already(const QString &item, const QString &folder);

} // namespace engine::job_layout
