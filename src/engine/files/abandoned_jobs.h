#pragma once

#include "engine/files/job_folder.h"

#include <QHash>
#include <QString>
#include <QStringList>

// What a start does with the working folders of jobs whose program ended
// first (a crash, a logout, a power cut): what they left running ended,
// their finished items moved in, their folders removed.
namespace engine {

// Removes the working folders that runs now ended left in `download_folder`,
// and apart from it (after a crash, a logout, a power cut, a full disk):
// only those whose lock names this program and a process that has ended.
// Items they had finished are moved in first, under a free name when theirs
// is taken; a folder whose items cannot be moved in yet stays, for the next
// start. Returns the items delivered that their job named: identity → file.
// The items kept apart by earlier jobs (their folder was not there) that a
// start placed now, and those that still wait for their folder.
struct KeptItems
{
    QStringList placed; // full paths
    QStringList waiting; // full paths, where they wait
    QStringList waiting_for; // the folder each waits for
};
QHash<QString, QString> remove_abandoned_job_folders(const QString &download_folder,
                                                     const QString &apart = apart_folder(), KeptItems *kept = nullptr);
// What a start says of `kept`, in French; empty when there is nothing to say.
QString kept_items_report(const KeptItems &kept);

} // namespace engine
