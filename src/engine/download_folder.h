#pragma once

#include <QString>
#include <QStringList>

#include <memory>

#include "engine/owned_folder.h"

// The download folder is the user's: a job never writes, changes or removes
// anything there but the finished items it moves in. yt-dlp works in a
// folder of the job's own, hidden inside the download folder so that the
// move is a rename, and a finished item leaves it only under a name that
// nothing holds yet.
namespace engine {

class JobFolder
{
public:
    // Null when the working folder cannot be made (the download folder
    // cannot be created or written): yt-dlp is then left to say why.
    static std::unique_ptr<JobFolder> create(const QString &download_folder);
    // Moves in what is finished and removes the working folder with all
    // that is not: partial files, streams awaiting a merge, thumbnails.
    ~JobFolder();

    JobFolder(const JobFolder &) = delete;
    JobFolder &operator=(const JobFolder &) = delete;

    // Where yt-dlp puts its unfinished files, and where it moves each item
    // once done (its `--paths temp:` and `home:`).
    QString unfinished_path() const;
    QString finished_path() const;

    // Moves each finished item into the download folder. An item whose name
    // a file holds there already is left out: that file stays as it was.
    void deliver();
    // The files of the download folder that kept the place of an item of
    // this job (full paths): those this job did not move in itself.
    QStringList already_present() const { return m_present; }
    // The names of the items this job moved in.
    QStringList delivered() const { return m_delivered; }

private:
    JobFolder(QString download_folder, std::unique_ptr<OwnedFolder> folder);

    QString m_download_folder;
    std::unique_ptr<OwnedFolder> m_folder;
    QStringList m_delivered;
    QStringList m_present;
};

// The name pattern of the working folders in a download folder.
QString job_folder_pattern();

// Removes the working folders that runs now ended left in `download_folder`
// (after a crash, a logout, a power cut): only those of our own pattern, and
// only those that no running program holds. Items they had finished are
// moved in first, when their names are free.
void remove_abandoned_job_folders(const QString &download_folder);

} // namespace engine
