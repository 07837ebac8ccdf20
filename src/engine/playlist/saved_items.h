#pragma once

#include "engine/files/download_folder.h"
#include "engine/files/state_folder.h"
#include "engine/playlist/playlist_report.h"

#include <QHash>
#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>

#include <memory>

class QLockFile;

// The playlist items saved, per user, so that a playlist asked again saves
// only what is missing, without reading the pages of the others: each
// item's key as yt-dlp's download archive names it ("youtube ID"), with the
// file it was saved as. An item counts as saved only while that file is
// there. Kept in the user's state folder, never in the download folder.
namespace engine {

class SavedItems
{
public:
    // `folder` holds the record; made when first written.
    explicit SavedItems(QString folder);
    // The state folder.
    static QString default_folder();

    // The keys whose files are still there. The entries whose files are
    // gone leave the record, so that it never grows without bound.
    QSet<QString> present() const;
    // Adds the items just saved (key → the file's full path), keeping what
    // another window wrote meanwhile.
    void add(const QHash<QString, QString> &saved) const;

    QString path() const;

private:
    // Read and written under the record's lock. A record that cannot be
    // read is set aside, said on standard error, and taken as empty.
    QHash<QString, QString> read() const;
    void write(const QHash<QString, QString> &items) const;

    QString m_folder;
};

// One playlist job's use of the record: what yt-dlp is handed so that it
// passes over the items saved before it reads their pages, and what it
// saved, added to the record after each run.
class PlaylistArchive
{
public:
    // `work` is a private folder of the job's.
    PlaylistArchive(SavedItems record, const QList<PlaylistEntry> &entries, const QString &work);

    QStringList options() const { return m_options; }
    // The listing's items that were saved before the job.
    int already_saved() const { return m_already; }
    // The keys of every item saved before the job.
    QSet<QString> saved_before() const { return m_present; }
    // What yt-dlp saved so far, into the record: each item under the name
    // the job moved it to in the end, and none that a file of the user's
    // stood for.
    void take_saved(const QList<Delivery> &deliveries);

private:
    SavedItems m_record;
    QString m_moved; // yt-dlp writes there each item it finished: key, then path
    QStringList m_options;
    QSet<QString> m_present;
    int m_already = 0;
};

} // namespace engine
