#include "engine/files/job_folder.h"

#include "engine/files/file_names.h"
#include "platform/file_moves.h"
#include "platform/process_group.h"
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

namespace engine {
namespace {

const QString unfinished_name = QStringLiteral("partiel");
const QString finished_name = QStringLiteral("fini");
// In a folder made apart: the download folder its items go to.
const QString destination_name = QStringLiteral("destination");
// Each item's identity by its number in the playlist, for the next start.
const QString identities_name = QStringLiteral("elements.json");
// In a copy's staging folder: the name the copy is to take, written before
// it takes it, so that the next start knows an empty file there as ours.
const QString copy_name = QStringLiteral("copie");
const QString copy_target_name = QStringLiteral("vers");
const QString group_note_name = QStringLiteral("groupe");
// The file system that held the download folder when the job began.
const QString file_system_name = QStringLiteral("systeme-de-fichiers");
// Each item's move into the download folder, noted before it is made (a
// line each: the item, its name, its size and time), so that a program
// killed between a move and the record of what it saved still knows, at the
// next start, which file is the item's.
const QString placements_name = QStringLiteral("placements");

QStringList files_in(const QString &folder)
{
    return QDir(folder).entryList(QDir::Files | QDir::Hidden | QDir::System, QDir::Name);
}

// The finished items under `finished`, as paths relative to it, in the
// order the job made them: each in its item's folder, whose name begins
// with the item's number in the playlist ("2 abc", "10 xyz").
QStringList finished_items(const QString &finished)
{
    const QDir folder(finished);
    QStringList items = files_in(finished);
    const QFileInfoList item_folders = folder.entryInfoList(QDir::Dirs | QDir::Hidden | QDir::NoDotAndDotDot);
    QList<std::pair<qlonglong, QString>> numbered;
    for (const QFileInfo &item : item_folders)
        numbered.append({item.fileName().section(QLatin1Char(' '), 0, 0).toLongLong(), item.fileName()});
    std::sort(numbered.begin(), numbered.end());
    for (const auto &item : numbered)
        for (const QString &name : files_in(folder.filePath(item.second)))
            items << item.second + QLatin1Char('/') + name;
    return items;
}

// Moved when on one file system, else copied; never over anything. A copy
// is made whole under a name of its own in a folder of ours beside the
// target, then moved to its name: a copy cut short (a kill, a power cut)
// never stands under the item's name, and the next start removes it with
// that folder.
bool place_no_replace(const QString &from, const QString &to, int *error)
{
    if (move_no_replace(from, to, error))
        return true;
    if (*error != EXDEV)
        return false;
    const auto held = [&] {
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
    QFile::remove(from);
    return true;
}

// What a copy killed on its way in left in the download folder: the empty
// file that took the item's name for it (where no hard link can be made)
// goes, so that the item takes that name at this start.
void undo_cut_placement(const QString &staging, const QString &download_folder)
{
    QFile note(QDir(staging).filePath(copy_target_name));
    if (!note.open(QIODevice::ReadOnly))
        return;
    const QString name = QString::fromUtf8(note.read(4096));
    const QFileInfo taken(QDir(download_folder).filePath(name));
    // Made after the note, to FAT's 2 s: the name was free when it was written.
    const QDateTime noted = QFileInfo(note.fileName()).lastModified().addSecs(-2);
    if (!name.isEmpty() && !name.contains(QLatin1Char('/')) && QFileInfo(QDir(staging).filePath(copy_name)).isFile()
        && taken.isFile() && !taken.isSymLink() && taken.size() == 0 && taken.lastModified() >= noted)
        QFile::remove(taken.filePath());
}

// Whether `item` is in `folder` already under its own name, byte for byte:
// a job killed after its copy took the name, before the item left.
bool placed_already(const QString &item, const QString &folder)
{
    QFile there(QDir(folder).filePath(saved_file_name(QFileInfo(item).fileName())));
    QFile own(item);
    if (there.size() != own.size() || !there.open(QIODevice::ReadOnly) || !own.open(QIODevice::ReadOnly))
        return false;
    while (!own.atEnd())
        if (own.read(1 << 20) != there.read(1 << 20))
            return false;
    return true;
}

// The file an item noted in `placements` became in `target`, under its name
// or a numbered one: a move keeps its size and time to the millisecond.
QString placed_as(const QJsonObject &placement, const QString &target)
{
    const QString name = placement.value(QLatin1String("name")).toString();
    if (name.isEmpty() || name.contains(QLatin1Char('/')) || name.contains(QLatin1Char('\\')))
        return {};
    const qint64 size = qint64(placement.value(QLatin1String("size")).toDouble(-1));
    const qint64 modified = qint64(placement.value(QLatin1String("modified")).toDouble(-1));
    for (int number = 1; number < 1000; ++number) {
        const QFileInfo there(QDir(target).filePath(number == 1 ? name : numbered_name(name, number)));
        if (!there.exists() && number > 1)
            break;
        if (there.isFile() && !there.isSymLink() && there.size() == size
            && there.lastModified().toMSecsSinceEpoch() == modified)
            return there.filePath();
    }
    return {};
}

// Delivers what a folder of an ended job had finished into `target`: true
// once nothing is left to deliver. Each item the job had named goes into
// `salvaged`, by its identity, with where it went.
bool salvage(const QString &folder, const QString &target, QHash<QString, QString> *salvaged,
             QStringList *placed_now = nullptr)
{
    const QDir finished(QDir(folder).filePath(finished_name));
    QFile named(QDir(folder).filePath(identities_name));
    const QJsonObject identities
        = named.open(QIODevice::ReadOnly) ? QJsonDocument::fromJson(named.readAll()).object() : QJsonObject();
    bool all_placed = true;
    for (const QString &item : finished_items(finished.path())) {
        QString placed;
        int error = 0;
        if (placed_already(finished.filePath(item), target)) {
            placed = QDir(target).filePath(saved_file_name(QFileInfo(item).fileName()));
            QFile::remove(finished.filePath(item));
        } else if (!move_to_free_name(finished.filePath(item), target, QFileInfo(item).fileName(), &placed, &error)) {
            all_placed = false;
            continue;
        }
        const Delivery delivery{QFileInfo(item).fileName(), placed, finished.filePath(item)};
        const QString identity = identities.value(QString::number(delivered_item(delivery))).toString();
        if (!identity.isEmpty())
            salvaged->insert(identity, placed);
        if (placed_now)
            placed_now->append(placed);
    }
    // Those moved in before the kill, whose record was not written.
    QFile placements(QDir(folder).filePath(placements_name));
    if (placements.open(QIODevice::ReadOnly)) {
        for (const QByteArray &line : placements.readAll().split('\n')) {
            const QJsonObject placement = QJsonDocument::fromJson(line).object();
            const QString item = placement.value(QLatin1String("item")).toString();
            if (item.isEmpty() || item.contains(QLatin1String("..")) || QFileInfo::exists(finished.filePath(item)))
                continue;
            const Delivery delivery{QString(), QString(), finished.filePath(item)};
            const QString identity = identities.value(QString::number(delivered_item(delivery))).toString();
            const QString placed = identity.isEmpty() ? QString() : placed_as(placement, target);
            if (!placed.isEmpty() && !salvaged->contains(identity))
                salvaged->insert(identity, placed);
        }
    }
    return all_placed;
}

} // namespace

QString numbered_name(const QString &name, int number)
{
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    const QString mark = QStringLiteral(" (%1)").arg(number);
    return dot > 0 ? name.left(dot) + mark + name.mid(dot) : name + mark;
}

QString job_folder_pattern()
{
    return QStringLiteral(".telechargeur-XXXXXX");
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

QString kept_items_report(const KeptItems &kept)
{
    QStringList text;
    for (const QString &placed : kept.placed)
        text << QStringLiteral("« %1 », conservé en attendant son dossier, y est maintenant : %2")
                    .arg(QFileInfo(placed).fileName(), QDir::toNativeSeparators(placed));
    for (qsizetype i = 0; i < kept.waiting.size(); ++i)
        text << QStringLiteral("« %1 » attend toujours le dossier %2 (une clé débranchée ?) : il est conservé sous %3, "
                               "et y sera placé au premier démarrage où ce dossier sera là.")
                    .arg(QFileInfo(kept.waiting.at(i)).fileName(), QDir::toNativeSeparators(kept.waiting_for.value(i)),
                         QDir::toNativeSeparators(kept.waiting.at(i)));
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

namespace {

// What a killed program's job left running (FFmpeg converting for a yt-dlp
// that died with it) is ended before its folder is looked at.
void end_what_was_left(const QString &folder)
{
    QFile note(QDir(folder).filePath(group_note_name));
    if (!note.open(QIODevice::ReadOnly))
        return;
    const QList<QByteArray> lines = note.read(4096).split('\n');
    bool number = false;
    const qint64 leader = lines.value(0).toLongLong(&number);
    // A note without the run's mark (an earlier build's, or one that is not
    // ours) ends nothing.
    if (number && lines.size() >= 3)
        end_group_left(leader, lines.at(1), lines.at(2));
}

} // namespace

QHash<QString, QString> remove_abandoned_job_folders(const QString &download_folder, const QString &apart,
                                                     KeptItems *kept)
{
    KeptItems ignored;
    if (!kept)
        kept = &ignored;
    QHash<QString, QString> salvaged;
    // Its finished items are whole: yt-dlp moves an item there once done.
    remove_abandoned_folders(download_folder, job_folder_pattern(), [&](const QString &path) {
        end_what_was_left(path);
        undo_cut_placement(path, download_folder);
        return salvage(path, download_folder, &salvaged);
    });
    // Those made apart name their download folder; one not there now (a USB
    // key unplugged) is waited for.
    remove_abandoned_folders(apart, job_folder_pattern(), [&](const QString &path) {
        end_what_was_left(path);
        QFile destination(QDir(path).filePath(destination_name));
        const QString target
            = destination.open(QIODevice::ReadOnly) ? QString::fromUtf8(destination.read(1 << 16)) : QString();
        const QString finished = QDir(path).filePath(finished_name);
        const auto wait = [&] {
            for (const QString &item : finished_items(finished)) {
                kept->waiting << QDir(finished).filePath(item);
                kept->waiting_for << target;
            }
            return finished_items(finished).isEmpty();
        };
        if (target.isEmpty() || !QFileInfo(target).isDir())
            return wait();
        QFile file_system(QDir(path).filePath(file_system_name));
        const QString held_on
            = file_system.open(QIODevice::ReadOnly) ? QString::fromUtf8(file_system.read(100)) : QString();
        if (!held_on.isEmpty() && !on_file_system(held_on, target))
            return wait();
        QStringList placed;
        const bool all_placed = salvage(path, target, &salvaged, &placed);
        kept->placed << placed;
        if (!all_placed)
            wait();
        return all_placed;
    });
    return salvaged;
}

} // namespace engine
