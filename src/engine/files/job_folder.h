#pragma once

#include <QHash>
#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>

#include <memory>

#include "engine/files/job_layout.h"
#include "engine/files/owned_folder.h"

// The download folder is the user's: a job never writes, changes or removes
// anything there but the finished items it moves in. yt-dlp works in a
// folder of the job's own, hidden inside the download folder so that the
// move is a rename, and a finished item leaves it only under a name that
// nothing holds yet.
namespace engine {

// One finished item that the job handed on: the name yt-dlp gave it, where
// it went, and where yt-dlp had put it. `name_taken`: another file than this
// job's held that name (the user's, another program's, another window's),
// and stays as it was; the item went under a free name of its title.
struct Delivery
{
    QString name;
    QString path;
    QString source;
    bool name_taken = false;
};

// The item's number in its playlist that its folder in the working folder
// names ("2 abc/Intro.mp3" → 2); 0 for a single item, -1 when not told.
int delivered_item(const Delivery &delivery);

class JobFolder
{
public:
    // Where yt-dlp works.
    enum class Placement {
        // In the download folder, so that an item is moved in by a rename;
        // apart where its file system refuses what yt-dlp does there.
        Fitting,
        Beside,
        // In the user's cache folder: each item is copied in when done,
        // since yt-dlp renames files over others, which some file systems
        // refuse (FUSE's FAT of Debian 13), and FAT takes no permissions.
        Apart,
    };

    // Null when the working folder cannot be made (the download folder
    // cannot be created or written, nor the cache's), with the folder that
    // could not be made and why in `failure`, when given.
    static std::unique_ptr<JobFolder> create(const QString &download_folder, Placement placement = Placement::Fitting,
                                             QString *failure = nullptr);
    // Moves in what is finished and removes the working folder with all
    // that is not: partial files, streams awaiting a merge, thumbnails. A
    // finished item that cannot be moved in keeps the folder, for the next
    // start to move it in.
    ~JobFolder();

    JobFolder(const JobFolder &) = delete;
    JobFolder &operator=(const JobFolder &) = delete;

    // Where yt-dlp puts its unfinished files, and where it moves each item
    // once done (its `--paths temp:` and `home:`): there, in a folder of the
    // item's own whose name begins with its number in the playlist.
    QString unfinished_path() const;
    QString finished_path() const;
    // The folder itself, for the job's other files.
    QString path() const { return m_folder->path(); }
    // Where the job notes the process group of each run: the next start
    // ends what a killed program left running of it.
    QString group_note() const;

    // Moves each finished item into the download folder, never over a file
    // and never to be removed: an item whose name is held there (by a file
    // of the user's, another item of this job, or, on a file system blind
    // to case, a name that differs by case alone) goes under a free name of
    // the same title ("Intro (2).mp3").
    void deliver();
    // Each item's identity by its number in the playlist (0: a single item),
    // kept in the folder: the next start tells what it delivers of them.
    void name_items(const QHash<int, QString> &identities);
    // The item whose file `file` (a path in its item's folder) came cut
    // short: never handed on, and gone with the working folder.
    void refuse_item(const QString &file);
    // Each finished item, in the order yt-dlp finished them.
    const QList<Delivery> &deliveries() const { return m_deliveries; }
    // The full paths of the items this job moved in.
    QStringList delivered() const;
    // The finished items that could not be moved in (full paths, where
    // they are kept) with the reason, an errno value.
    QHash<QString, int> kept() const { return m_kept; }

private:
    JobFolder(QString download_folder, std::unique_ptr<OwnedFolder> folder, QString held_on);
    // Whether what holds `name` in the download folder is an item this job placed.
    bool held_by_ours(const QString &name) const;
    // Noted before `item` (a path under the finished folder) is moved in as `name`.
    void note_placement(const QString &item, const QString &name, const QString &from);

    QString m_download_folder;
    std::unique_ptr<OwnedFolder> m_folder;
    QList<Delivery> m_deliveries;
    QSet<QString> m_placed; // the paths of `delivered()`
    QHash<QString, int> m_kept;
    QSet<QString> m_refused; // the item folders of refuse_item()
    QString m_held_on; // apart: the file system that held the download folder
};

// $XDG_CACHE_HOME/telechargeur (~/.cache/telechargeur).
QString apart_folder();

// "Intro.mp3" as "Intro (2).mp3": the title's own dots stay in it.
QString numbered_name(const QString &name, int number);

// A name for `name` in `folder` that nothing holds yet: `name` itself, else
// "TITLE (2).EXT", "TITLE (3).EXT"… Moves `from` there without replacing
// anything (a copy made whole under a name of its own first, when `folder`
// is on another file system); false, with the errno value in `error`, when
// it cannot.
bool move_to_free_name(const QString &from, const QString &folder, const QString &name, QString *placed, int *error);

// The French words for why a finished item could not be moved in.
QString move_failure_reason(int error);
// What a job says of its items finished but not moved in (`kept`, as
// JobFolder::kept() gives them): each by its title, why, and where it is.
QString kept_items_text(const QHash<QString, int> &kept);

} // namespace engine
