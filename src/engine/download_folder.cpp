#include "engine/download_folder.h"

#include "platform/file_moves.h"

#include <QDateTime>
#include <QDir>
#include <QFileInfo>

namespace engine {
namespace {

const QString unfinished_name = QStringLiteral("partiel");
const QString finished_name = QStringLiteral("fini");

QStringList files_in(const QString &folder)
{
    return QDir(folder).entryList(QDir::Files | QDir::Hidden | QDir::System);
}

// A working folder of an earlier version of this program: hard links of the
// folder's files, kept aside while yt-dlp could rewrite them. A link whose
// file was replaced is the user's file as it was, and goes back.
void remove_links_aside(const QString &download_folder, const QString &aside)
{
    const QDir target(download_folder);
    for (const QString &name : files_in(aside)) {
        const QString kept = QDir(aside).filePath(name);
        const QString file = target.filePath(name);
        if (QFileInfo::exists(file) && !same_file(kept, file))
            rename_over(kept, file);
        else
            QFile::remove(kept);
    }
    QDir(aside).removeRecursively();
}

} // namespace

QString job_folder_pattern()
{
    return QStringLiteral(".telechargeur-XXXXXX");
}

std::unique_ptr<JobFolder> JobFolder::create(const QString &download_folder)
{
    std::unique_ptr<OwnedFolder> folder = OwnedFolder::create(download_folder, job_folder_pattern());
    if (!folder || !QDir(folder->path()).mkdir(unfinished_name) || !QDir(folder->path()).mkdir(finished_name))
        return nullptr;
    return std::unique_ptr<JobFolder>(new JobFolder(download_folder, std::move(folder)));
}

JobFolder::JobFolder(QString download_folder, std::unique_ptr<OwnedFolder> folder)
    : m_download_folder(std::move(download_folder)), m_folder(std::move(folder))
{}

JobFolder::~JobFolder()
{
    deliver();
}

QString JobFolder::unfinished_path() const
{
    return m_folder->file_path(unfinished_name);
}

QString JobFolder::finished_path() const
{
    return m_folder->file_path(finished_name);
}

void JobFolder::deliver()
{
    const QDir finished(finished_path());
    const QDir target(m_download_folder);
    for (const QString &name : files_in(finished.path())) {
        const QString to = target.filePath(name);
        if (move_no_replace(finished.filePath(name), to)) {
            m_delivered.append(name);
            continue;
        }
        if (!QFileInfo::exists(to))
            continue; // not movable now: tried again at the end
        // The name is taken: by an item this job moved in already (a title
        // twice in a playlist), else by a file that stays as it is.
        if (!m_delivered.contains(name) && !m_present.contains(to))
            m_present.append(to);
        QFile::remove(finished.filePath(name));
    }
}

void remove_abandoned_job_folders(const QString &download_folder)
{
    const QDir target(download_folder);
    // Its finished items are whole: yt-dlp moves an item there once done.
    remove_abandoned_folders(download_folder, job_folder_pattern(), [&](const QString &path) {
        const QDir finished(QDir(path).filePath(finished_name));
        for (const QString &name : files_in(finished.path()))
            move_no_replace(finished.filePath(name), target.filePath(name));
    });
    // Earlier versions' folders hold no lock: left alone while they may serve.
    const QString prefix = job_folder_pattern().left(job_folder_pattern().indexOf(QLatin1Char('X')));
    for (const QFileInfo &folder : target.entryInfoList(
             {prefix + QLatin1Char('*')}, QDir::Dirs | QDir::Hidden | QDir::NoDotAndDotDot | QDir::NoSymLinks)) {
        const QString path = folder.absoluteFilePath();
        if (folder.fileName().size() == job_folder_pattern().size()
            && !QFileInfo::exists(QDir(path).filePath(owned_folder_lock_name()))
            && !QFileInfo(QDir(path).filePath(finished_name)).exists()
            && folder.lastModified().secsTo(QDateTime::currentDateTime()) >= 3600)
            remove_links_aside(download_folder, path);
    }
}

} // namespace engine
