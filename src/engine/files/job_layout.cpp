/*
 * Lists the finished items of a working folder and puts one in the download folder without
 * replacing anything: by a rename, or by a copy when the two are on different file systems. A copy
 * is made whole in an owned folder beside the target, and the name it is to take is noted there
 * before the final move. After a kill, undo_cut_placement() reads that note, and placed_already()
 * tells an item that had arrived before its source was removed.
 */
#include "engine/files/job_layout.h"

#include "engine/files/file_names.h"
#include "engine/files/owned_folder.h"
#include "platform/file_moves.h"

#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QSaveFile>

#include <algorithm>
#include <cerrno>
#include <utility>

using platform::copy_no_replace;
using platform::move_no_replace;

namespace engine {

QString job_folder_pattern()
{
    return QStringLiteral(".telechargeur-XXXXXX");
}

} // namespace engine

namespace engine::job_layout {

QStringList files_in(const QString &folder)
{
    return QDir(folder).entryList(QDir::Files | QDir::Hidden | QDir::System, QDir::Name);
}

QStringList finished_items(const QString &finished)
{
    const QDir folder(finished);
    QStringList items = files_in(finished);
    const QFileInfoList item_folders = folder.entryInfoList(QDir::Dirs | QDir::Hidden | QDir::NoDotAndDotDot);
    QList<std::pair<qlonglong, QString>> numbered;
    for (const QFileInfo &item : item_folders)
        numbered.append({item.fileName().section(QLatin1Char(' '), 0, 0).toLongLong(), item.fileName()});
    // By number, then by folder name: "2 abc" comes before "10 xyz", which a sort by name alone
    // would reverse. A name that begins with no number counts as 0.
    std::sort(numbered.begin(), numbered.end());
    for (const auto &item : numbered)
        for (const QString &name : files_in(folder.filePath(item.second)))
            items << item.second + QLatin1Char('/') + name;
    return items;
}

bool place_no_replace(const QString &from, const QString &to, int *error)
{
    if (move_no_replace(from, to, error))
        return true;
    // Only EXDEV, a move across file systems, leads to a copy; for any other error the caller gets
    // it unchanged.
    if (*error != EXDEV)
        return false;
    const auto held = [&] {
        // exists() follows links, so a link to nothing needs the second test to count as holding
        // the name.
        if (!QFileInfo::exists(to) && !QFileInfo(to).isSymLink())
            return false;
        *error = EEXIST;
        return true;
    };
    if (held())
        return false; // no copy made for nothing
    const std::unique_ptr<OwnedFolder> staging = OwnedFolder::create(QFileInfo(to).path(), job_folder_pattern());
    if (!staging) {
        *error = EACCES;
        return false;
    }
    const QString copy = staging->file_path(copy_name);
    if (!copy_no_replace(from, copy, error))
        return false;
    // Named only while nothing holds the name (it may have been taken
    // during the copy): an empty file there already is someone else's.
    if (held())
        return false;
    QSaveFile note(staging->file_path(copy_target_name));
    const QByteArray target = QFileInfo(to).fileName().toUtf8();
    if (!note.open(QIODevice::WriteOnly) || note.write(target) != target.size() || !note.commit()) {
        *error = EIO;
        return false;
    }
    if (!move_no_replace(copy, to, error))
        return false;
    // The source goes last, so that a failure in any earlier step leaves the item where it was.
    QFile::remove(from);
    return true;
}

void undo_cut_placement(const QString &staging, const QString &download_folder)
{
    QFile note(QDir(staging).filePath(copy_target_name));
    if (!note.open(QIODevice::ReadOnly))
        return;
    const QString name = QString::fromUtf8(note.read(4096));
    const QFileInfo taken(QDir(download_folder).filePath(name));
    // Made after the note, to FAT's 2 s: the name was free when it was written.
    const QDateTime noted = QFileInfo(note.fileName()).lastModified().addSecs(-2);
    // Once the copy has taken its name it is no longer in the staging folder, and the file in the
    // download folder is left alone. The slash test keeps the note from naming a file in another
    // folder.
    if (!name.isEmpty() && !name.contains(QLatin1Char('/')) && QFileInfo(QDir(staging).filePath(copy_name)).isFile()
        && taken.isFile() && !taken.isSymLink() && taken.size() == 0 && taken.lastModified() >= noted)
        QFile::remove(taken.filePath());
}

bool placed_already(const QString &item, const QString &folder)
{
    QFile there(QDir(folder).filePath(saved_file_name(QFileInfo(item).fileName())));
    QFile own(item);
    // Different sizes settle it without reading either file; equal ones are compared in blocks of
    // 1 MiB.
    if (there.size() != own.size() || !there.open(QIODevice::ReadOnly) || !own.open(QIODevice::ReadOnly))
        return false;
    while (!own.atEnd())
        if (own.read(1 << 20) != there.read(1 << 20))
            return false;
    return true;
}

} // namespace engine::job_layout
