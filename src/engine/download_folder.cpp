#include "engine/download_folder.h"

#include "platform/file_moves.h"

#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QLockFile>
#include <QTemporaryDir>

namespace engine {
namespace {

const QString lock_name = QStringLiteral("verrou");
const QString unfinished_name = QStringLiteral("partiel");
const QString finished_name = QStringLiteral("fini");

QStringList files_in(const QString &folder)
{
    return QDir(folder).entryList(QDir::Files | QDir::Hidden | QDir::System);
}

std::unique_ptr<QLockFile> lock_of(const QString &folder)
{
    auto lock = std::make_unique<QLockFile>(QDir(folder).filePath(lock_name));
    // A job may take hours: only a lock whose process is gone is stale.
    lock->setStaleLockTime(0);
    return lock;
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
    if (download_folder.isEmpty() || !QDir().mkpath(download_folder))
        return nullptr;
    QTemporaryDir made(QDir(download_folder).filePath(job_folder_pattern()));
    if (!made.isValid())
        return nullptr;
    std::unique_ptr<QLockFile> lock = lock_of(made.path());
    const QDir folder(made.path());
    if (!lock->tryLock(0) || !folder.mkdir(unfinished_name) || !folder.mkdir(finished_name))
        return nullptr; // `made` removes it all
    made.setAutoRemove(false);
    return std::unique_ptr<JobFolder>(new JobFolder(download_folder, made.path(), std::move(lock)));
}

JobFolder::JobFolder(QString download_folder, QString path, std::unique_ptr<QLockFile> lock)
    : m_download_folder(std::move(download_folder)), m_path(std::move(path)), m_lock(std::move(lock))
{}

JobFolder::~JobFolder()
{
    deliver();
    m_lock.reset();
    QDir(m_path).removeRecursively();
}

QString JobFolder::unfinished_path() const
{
    return QDir(m_path).filePath(unfinished_name);
}

QString JobFolder::finished_path() const
{
    return QDir(m_path).filePath(finished_name);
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
    const QString prefix = job_folder_pattern().left(job_folder_pattern().indexOf(QLatin1Char('X')));
    const QFileInfoList folders
        = QDir(download_folder)
              .entryInfoList({prefix + QLatin1Char('*')},
                             QDir::Dirs | QDir::Hidden | QDir::NoDotAndDotDot | QDir::NoSymLinks);
    const QDir target(download_folder);
    for (const QFileInfo &folder : folders) {
        const QString path = folder.absoluteFilePath();
        if (folder.fileName().size() != job_folder_pattern().size())
            continue;
        std::unique_ptr<QLockFile> lock;
        if (!QFileInfo::exists(QDir(path).filePath(lock_name))) {
            // No lock: a folder being made this instant, or one of an earlier
            // version, which held none; left alone while it may still serve.
            if (folder.lastModified().secsTo(QDateTime::currentDateTime()) < 3600)
                continue;
            if (!QFileInfo(QDir(path).filePath(finished_name)).isDir()) {
                remove_links_aside(download_folder, path);
                continue;
            }
        } else {
            lock = lock_of(path);
            if (!lock->tryLock(0))
                continue; // a running program's job
        }
        const QDir finished(QDir(path).filePath(finished_name));
        for (const QString &name : files_in(finished.path()))
            move_no_replace(finished.filePath(name), target.filePath(name));
        if (lock)
            lock->unlock();
        QDir(path).removeRecursively();
    }
}

} // namespace engine
