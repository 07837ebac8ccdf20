#include "engine/files/job_folder.h"

#include "engine/files/file_names.h"
#include "engine/files/job_layout.h"
#include "platform/file_moves.h"
#include "platform/user_folders.h"

#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSaveFile>
#include <QStandardPaths>

#include <algorithm>
#include <cerrno>
#include <cstring>

using platform::file_system_of;
using platform::on_file_system;
using platform::renames_over;
using platform::same_file;
using platform::sync_file;

namespace engine {

using namespace job_layout;

QString numbered_name(const QString &name, int number)
{
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    const QString mark = QStringLiteral(" (%1)").arg(number);
    return dot > 0 ? name.left(dot) + mark + name.mid(dot) : name + mark;
}

bool move_to_free_name(const QString &from, const QString &folder, const QString &given, QString *placed, int *error)
{
    const QString name = saved_file_name(given);
    int reason = EEXIST;
    for (int number = 1; number < 1000 && reason == EEXIST; ++number) {
        const QString to = QDir(folder).filePath(number == 1 ? name : numbered_name(name, number));
        if (place_no_replace(from, to, &reason)) {
            *placed = to;
            return true;
        }
    }
    *error = reason;
    return false;
}

QString move_failure_reason(int error)
{
    switch (error) {
    case ENOSPC:
        return QStringLiteral("le disque est plein");
#ifdef EDQUOT
    case EDQUOT:
        return QStringLiteral("le quota d'espace disque est atteint");
#endif
    case EACCES:
    case EPERM:
    case EROFS:
        return QStringLiteral("le dossier n'est pas accessible en écriture");
    case EIO:
        return QStringLiteral("le disque a signalé une erreur de lecture ou d'écriture");
    case ENAMETOOLONG:
        return QStringLiteral("le nom du fichier est trop long");
    case ENODEV:
        return QStringLiteral("le disque du dossier de téléchargement n'est plus là (une clé débranchée ?)");
    default:
        return QStringLiteral("erreur du système (%1)").arg(QString::fromLocal8Bit(std::strerror(error)));
    }
}

QString kept_items_text(const QHash<QString, int> &kept)
{
    QStringList paths = kept.keys();
    paths.sort();
    QStringList text;
    for (const QString &path : paths) {
        const QString name = QFileInfo(path).fileName();
        const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
        text << QStringLiteral("« %1 » n'a pas pu être placé dans le dossier de téléchargement : %2. Il est conservé "
                               "sous %3, et il y sera placé au prochain démarrage du programme.")
                    .arg(dot > 0 ? name.left(dot) : name, move_failure_reason(kept.value(path)),
                         QDir::toNativeSeparators(path));
    }
    return text.join(QLatin1Char('\n'));
}

QString apart_folder()
{
    return QDir(QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation))
        .filePath(QStringLiteral("telechargeur"));
}

std::unique_ptr<JobFolder> JobFolder::create(const QString &download_folder, Placement placement, QString *failure)
{
    const auto failed = [failure](const QString &folder, const QString &reason) {
        if (failure)
            *failure = QStringLiteral("Le dossier de travail %1 n'a pas pu être créé : %2.")
                           .arg(QDir::toNativeSeparators(folder), reason);
        return nullptr;
    };
    // Why a folder could not be made in `parent`.
    const auto why = [](const QString &parent) {
        const QFileInfo info(parent);
        const QString shown = QDir::toNativeSeparators(parent);
        if (info.exists() && !info.isDir())
            return QStringLiteral("%1 est un fichier, pas un dossier").arg(shown);
        if (info.isDir() && !info.isWritable())
            return QStringLiteral("le dossier %1 n'est pas accessible en écriture").arg(shown);
        return QStringLiteral("le système refuse de créer un dossier dans %1").arg(shown);
    };
    std::unique_ptr<OwnedFolder> folder;
    QString held_on; // apart: the file system its download folder is on
    if (placement != Placement::Apart) {
        folder = OwnedFolder::create(download_folder, job_folder_pattern());
        if (!folder)
            return failed(QDir(download_folder).filePath(job_folder_pattern()), why(download_folder));
        if (placement == Placement::Fitting && !renames_over(folder->path()))
            folder.reset();
    }
    if (!folder) {
        if (!QDir().mkpath(download_folder))
            return failed(download_folder, why(download_folder));
        folder = OwnedFolder::create(apart_folder(), job_folder_pattern());
        if (!folder)
            return failed(QDir(apart_folder()).filePath(job_folder_pattern()), why(apart_folder()));
        // On disk before the folder counts: the next start reads it to
        // know where its items go, and that they go there only on the
        // same file system (not under an unplugged key's mount point).
        QFile file_system(folder->file_path(file_system_name));
        held_on = file_system_of(download_folder);
        const QByteArray noted = held_on.toUtf8();
        if (!file_system.open(QIODevice::WriteOnly) || file_system.write(noted) != noted.size() || !file_system.flush())
            return failed(folder->path(), QStringLiteral("le disque refuse l'écriture"));
        QFile destination(folder->file_path(destination_name));
        const QByteArray target = QFileInfo(download_folder).absoluteFilePath().toUtf8();
        if (!destination.open(QIODevice::WriteOnly) || destination.write(target) != target.size()
            || !destination.flush() || !sync_file(destination.fileName()))
            return failed(folder->path(), QStringLiteral("le disque refuse l'écriture"));
    }
    if (!QDir(folder->path()).mkdir(unfinished_name) || !QDir(folder->path()).mkdir(finished_name))
        return failed(folder->path(), QStringLiteral("le disque refuse l'écriture"));
    // Out of the user's sight in the download folder, as its dot says on Linux.
    platform::hide_folder(folder->path());
    return std::unique_ptr<JobFolder>(new JobFolder(download_folder, std::move(folder), held_on));
}

JobFolder::JobFolder(QString download_folder, std::unique_ptr<OwnedFolder> folder, QString held_on)
    : m_download_folder(std::move(download_folder)), m_folder(std::move(folder)), m_held_on(std::move(held_on))
{}

JobFolder::~JobFolder()
{
    deliver();
    // Nothing cut short waits for a next start to hand it on.
    for (const QString &refused : std::as_const(m_refused))
        QDir(QDir(finished_path()).filePath(refused)).removeRecursively();
    if (m_kept.isEmpty())
        return;
    // Only the finished items are worth keeping, and they are whole.
    QDir(unfinished_path()).removeRecursively();
    m_folder->keep();
}

QString JobFolder::group_note() const
{
    return m_folder->file_path(group_note_name);
}

QString JobFolder::unfinished_path() const
{
    return m_folder->file_path(unfinished_name);
}

QString JobFolder::finished_path() const
{
    return m_folder->file_path(finished_name);
}

void JobFolder::refuse_item(const QString &file)
{
    // Only an item's own folder of this job's, by its name alone.
    const QString item = QFileInfo(file).dir().dirName();
    if (!item.isEmpty() && item != QLatin1String(".") && item != QLatin1String("..") && item != unfinished_name
        && item != finished_name)
        m_refused.insert(item);
}

QStringList JobFolder::delivered() const
{
    QStringList paths;
    for (const Delivery &delivery : m_deliveries)
        paths << delivery.path;
    return paths;
}

void JobFolder::deliver()
{
    const QDir finished(finished_path());
    // Apart, for a download folder on another disk: only onto that disk,
    // never under the empty mount point an unplugged key leaves.
    if (!m_held_on.isEmpty() && !on_file_system(m_held_on, m_download_folder)) {
        for (const QString &item : finished_items(finished.path()))
            m_kept.insert(finished.filePath(item), ENODEV);
        return;
    }
    for (const QString &item : finished_items(finished.path())) {
        if (m_refused.contains(item.section(QLatin1Char('/'), 0, 0)))
            continue;
        const QString name = saved_file_name(QFileInfo(item).fileName());
        const QString from = finished.filePath(item);
        const QString to = QDir(m_download_folder).filePath(name);
        note_placement(item, name, from);
        int error = 0;
        QString placed = to;
        bool moved = place_no_replace(from, to, &error);
        bool taken = false;
        if (!moved && error == EEXIST) {
            // Held by an item of this job's own, under that name or, where
            // case tells no names apart, another: numbered as a second item
            // of the title. Else by a file that is not the job's, which stays.
            taken = !m_placed.contains(to) && !held_by_ours(name);
            moved = move_to_free_name(from, m_download_folder, name, &placed, &error);
        }
        if (!moved) {
            m_kept.insert(from, error); // tried again at the next call, and at the end
            continue;
        }
        m_kept.remove(from);
        m_placed.insert(placed);
        m_deliveries.append({name, placed, from, taken});
        // Its folder goes with it, so that each delivery lists only the
        // items still there, however long the playlist.
        if (item.contains(QLatin1Char('/')))
            QDir(finished.path()).rmdir(QFileInfo(item).path());
    }
}

void JobFolder::note_placement(const QString &item, const QString &name, const QString &from)
{
    const QFileInfo source(from);
    const QJsonObject placement{{QStringLiteral("item"), item},
                                {QStringLiteral("name"), name},
                                {QStringLiteral("size"), double(source.size())},
                                {QStringLiteral("modified"), double(source.lastModified().toMSecsSinceEpoch())}};
    QFile placements(m_folder->file_path(placements_name));
    // With the system before the move, which a kill may follow: written,
    // not synced (a sync an item would cost a long playlist on a USB key
    // minutes).
    if (placements.open(QIODevice::WriteOnly | QIODevice::Append))
        placements.write(QJsonDocument(placement).toJson(QJsonDocument::Compact) + '\n');
}

bool JobFolder::held_by_ours(const QString &name) const
{
    const QString to = QDir(m_download_folder).filePath(name);
    if (std::any_of(m_placed.begin(), m_placed.end(), [&](const QString &ours) { return same_file(ours, to); }))
        return true;
    // A folder blind to case holds no file of that very name, only one
    // whose name differs by case alone (FUSE gives no inode of its own to
    // tell it): ours, when we placed a file so named.
    if (files_in(m_download_folder).contains(name))
        return false;
    return std::any_of(m_placed.begin(), m_placed.end(), [&](const QString &ours) {
        return QFileInfo(ours).fileName().compare(name, Qt::CaseInsensitive) == 0;
    });
}

void JobFolder::name_items(const QHash<int, QString> &identities)
{
    if (identities.isEmpty())
        return;
    QJsonObject named;
    for (auto it = identities.begin(); it != identities.end(); ++it)
        named.insert(QString::number(it.key()), it.value());
    // On disk before an item can be finished: a power cut may follow.
    QSaveFile file(m_folder->file_path(identities_name));
    if (file.open(QIODevice::WriteOnly) && file.write(QJsonDocument(named).toJson(QJsonDocument::Compact)) > 0
        && file.commit())
        sync_file(file.fileName());
}

int delivered_item(const Delivery &delivery)
{
    const QFileInfo source(delivery.source);
    const QString folder = source.dir().dirName();
    if (folder == finished_name)
        return -1; // yt-dlp put it at the top, where no item is told
    bool number = false;
    const int index = folder.section(QLatin1Char(' '), 0, 0).toInt(&number);
    return number && index >= 0 ? index : -1;
}

} // namespace engine
