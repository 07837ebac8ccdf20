#pragma once

#include "engine/files/abandoned_jobs.h"
#include "engine/files/state_folder.h"
#include "engine/playlist/playlist_report.h"

#include <QHash>
#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>

#include <memory>

class QLockFile;

// What the program saved, per user: each item by its identity ("youtube
// ID" as yt-dlp's download archive names it, else its address), with the
// file it was saved as, that file's size and modification time. A file
// counts as an item's only while the record names it for that item and it
// is unchanged: an item asked again is then not fetched, and a playlist
// asked again saves only what is missing, without reading the pages of the
// others. Kept in the user's state folder, never in the download folder.
namespace engine {

class SavedItems
{
public:
    // `folder` holds the record; made when first written.
    explicit SavedItems(QString folder);
    // The state folder.
    static QString default_folder();

    // The identities whose files are still there, unchanged. The entries
    // whose files are gone or changed leave the record, so that it never
    // grows without bound.
    QSet<QString> present() const;
    // The same, for the files of one extension ("mp3"): identity → file.
    QHash<QString, QString> files(const QString &extension) const;
    // Adds the items just saved (identity → the file's full path), with
    // their files as they are now, keeping what another window wrote
    // meanwhile. Empty, or why the record could not be written, in French.
    QString add(const QHash<QString, QString> &saved) const;

    QString path() const;

    struct Entry
    {
        QString item;
        QString path;
        qint64 size = -1; // -1: not known (a record of an earlier version)
        qint64 modified = -1; // seconds since 1970
    };

private:
    // Read and written under the record's lock. A record that cannot be
    // read is set aside, said on standard error, and taken as empty.
    QList<Entry> read() const;
    QString write(const QList<Entry> &entries) const;
    // The entries whose files are there unchanged; the others leave.
    QList<Entry> current() const;

    QString m_folder;
};

// What the working folders of runs now ended hold, moved into
// `download_folder` (see remove_abandoned_job_folders()), each item their
// job named recorded as saved, so that asked again it is found.
// Returns what the start says of the items kept apart (kept_items_report()).
QString deliver_abandoned_items(const QString &download_folder);

// Whether a file's modification time read now (`now`, seconds) is the one
// recorded: to the 2 s FAT keeps; where the file system keeps local time
// (`local_time`: FAT, exFAT), also moved by whole hours, as a USB key read
// in another time zone or across a change to summer time shows it.
bool same_file_time(qint64 recorded, qint64 now, bool local_time);
// Whether the file system that holds `path` keeps local time (FAT, exFAT).
bool keeps_local_time(const QString &path);

// An item's identity in that record, as yt-dlp's download archive names
// it where the extractor and the id are known ("youtube ID"); else its
// address. A site's own id alone can be a file's name (a direct link), so
// generic pages go by address.
QString item_identity(const QString &extractor, const QString &id, const QString &url);

// One playlist job's use of the record: what yt-dlp is handed so that it
// passes over the items saved before it reads their pages.
class PlaylistArchive
{
public:
    // `saved`: the record's files of the job's extension (an item saved as
    // MP3 is not saved as MP4), as SavedItems::files() gives them; `work`
    // is a private folder of the job's.
    PlaylistArchive(const QHash<QString, QString> &saved, const QList<PlaylistEntry> &entries, const QString &work);

    QStringList options() const { return m_options; }
    // The listing's items that were saved before the job.
    int already_saved() const { return m_already; }
    // The identities of every item saved before the job.
    QSet<QString> saved_before() const { return m_present; }

private:
    QStringList m_options;
    QSet<QString> m_present;
    int m_already = 0;
};

} // namespace engine
