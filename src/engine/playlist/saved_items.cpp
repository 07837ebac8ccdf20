/*
 * Keeps a JSON record of the items saved and the file each became, and turns it into what yt-dlp
 * needs to pass over them. Queries go through current(), which drops the entries whose file is
 * gone or changed and writes the shortened record back; add() replaces the entries of the same
 * item and extension. Both hold one lock from the read to the write, so that two windows do not
 * undo each other's changes; read() and write() take no lock themselves and count on the caller's.
 * PlaylistArchive then writes the identities from files() into a job's private folder.
 */
#include "engine/playlist/saved_items.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>
#include <QLockFile>
#include <QSaveFile>
#include <QStorageInfo>

#include <cstdio>
#include <cstdlib>

namespace engine {

SavedItems::SavedItems(QString folder) : m_folder(std::move(folder)) {}

QString SavedItems::default_folder()
{
    return state_folder();
}

QString SavedItems::path() const
{
    return QDir(m_folder).filePath(QStringLiteral("enregistres.json"));
}

namespace {

// Apart from the record itself, because a QSaveFile commit replaces that file while the lock is
// held.
const QString lock_name = QStringLiteral("enregistres.verrou");

// Size and time are taken at the call, so the file must already be in its final place and form: a
// later change makes unchanged() refuse the entry.
SavedItems::Entry entry_now(const QString &item, const QString &path)
{
    const QFileInfo file(path);
    return {item, path, file.size(), file.lastModified().toSecsSinceEpoch()};
}

// Unchanged: its size, and its time (see same_file_time()). What each
// folder's file system keeps is looked up once: a record names thousands
// of files in a few folders.
bool unchanged(const SavedItems::Entry &entry, QHash<QString, bool> *local_time)
{
    const QFileInfo file(entry.path);
    if (!file.isFile())
        return false;
    if (entry.size < 0)
        return true; // an earlier record named the file alone
    if (file.size() != entry.size)
        return false;
    const QString folder = file.absolutePath();
    auto known = local_time->constFind(folder);
    if (known == local_time->constEnd())
        known = local_time->insert(folder, keeps_local_time(entry.path));
    return same_file_time(entry.modified, file.lastModified().toSecsSinceEpoch(), *known);
}

// Lower case and without the dot, after the last dot only: "Clip.final.MP3" gives "mp3", and a
// name without a dot gives an empty text.
QString extension_of(const QString &path)
{
    return QFileInfo(path).suffix().toLower();
}

} // namespace

bool same_file_time(qint64 recorded, qint64 now, bool local_time)
{
    const qint64 shift = std::abs(now - recorded);
    // With local time, a shift of 7201 s passes (1 s past two hours), as does 7199 s (3599 is
    // within 2 s of the next hour), but 5400 s leaves 1800 and is refused. Without it, 3 s is
    // already a change.
    if (!local_time)
        return shift <= 2;
    // Whole hours, 14 at most (UTC+14 to UTC), each to FAT's 2 s.
    const qint64 off_the_hour = shift % 3600;
    return shift <= 14 * 3600 + 2 && (off_the_hour <= 2 || off_the_hour >= 3600 - 2);
}

bool keeps_local_time(const QString &path)
{
    // "vfat", "exfat", "fuse.fusefat" on Linux; "FAT32", "exFAT" on Windows.
    const QString type = QString::fromUtf8(QStorageInfo(QFileInfo(path).absolutePath()).fileSystemType());
    // "msdos" does not contain "fat", hence its own test. A type that cannot be read is empty and
    // gives false, so times are then compared strictly.
    return type.contains(QLatin1String("fat"), Qt::CaseInsensitive) || type == QLatin1String("msdos");
}

QString deliver_abandoned_items(const QString &download_folder)
{
    KeptItems kept;
    SavedItems(SavedItems::default_folder()).add(remove_abandoned_job_folders(download_folder, apart_folder(), &kept));
    // Only after the statement above, which fills `kept` while it moves the files.
    return kept_items_report(kept);
}

QString item_identity(const QString &extractor, const QString &id, const QString &url)
{
    const QString key = extractor.toLower();
    // The extractor is put in lower case, so "Youtube" and "abc" give "youtube abc".
    // PlaylistArchive tells such a key from an address by its space, so the separator must stay.
    if (!key.isEmpty() && !id.isEmpty() && key != QLatin1String("generic"))
        return key + QLatin1Char(' ') + id;
    return url;
}

QList<SavedItems::Entry> SavedItems::read() const
{
    QList<Entry> entries;
    QFile file(path());
    // No record yet is the ordinary first run: nothing is set aside or said.
    if (!file.exists())
        return entries;
    QJsonParseError error{};
    const QJsonDocument document
        = file.open(QIODevice::ReadOnly) ? QJsonDocument::fromJson(file.readAll(), &error) : QJsonDocument();
    if (!file.isOpen() || error.error != QJsonParseError::NoError || !document.isObject()) {
        // Closed before the rename, which Windows refuses for an open file. Moving the record away
        // keeps its content from being replaced by the next write().
        file.close();
        // A name of its own for each, however many come within a second.
        const QString stamp = path() + QStringLiteral(".illisible-")
            + QDateTime::currentDateTimeUtc().toString(QStringLiteral("yyyyMMddhhmmss"));
        QString aside = stamp;
        for (int count = 2; QFileInfo::exists(aside) && count < 1000; ++count)
            aside = stamp + QLatin1Char('-') + QString::number(count);
        QFile::rename(path(), aside);
        std::fprintf(stderr, "%s\n",
                     qPrintable(QStringLiteral("Le registre des éléments enregistrés était illisible ; mis de côté "
                                               "sous %1, les playlists seront enregistrées en entier.")
                                    .arg(aside)));
        return entries;
    }
    // Entries without an item or a path are passed over. A missing size becomes -1, for which
    // unchanged() asks only that the file exist.
    for (const QJsonValue &value : document.object().value(QLatin1String("saved")).toArray()) {
        const QJsonObject saved = value.toObject();
        const QString item = saved.value(QLatin1String("item")).toString();
        const QString file_path = saved.value(QLatin1String("path")).toString();
        if (!item.isEmpty() && !file_path.isEmpty())
            entries.append({item, file_path, qint64(saved.value(QLatin1String("size")).toDouble(-1)),
                            qint64(saved.value(QLatin1String("modified")).toDouble(-1))});
    }
    // An earlier version's: the playlists' items by key, each with its file.
    const QJsonObject items = document.object().value(QLatin1String("items")).toObject();
    // These have no size or time, so both stay -1. The next write() puts them under "saved" with
    // the rest, and "items" is gone from the record.
    for (auto it = items.begin(); it != items.end(); ++it)
        if (it.value().isString())
            entries.append({it.key(), it.value().toString()});
    return entries;
}

QString SavedItems::write(const QList<Entry> &entries) const
{
    QJsonArray saved;
    for (const Entry &entry : entries)
        saved.append(QJsonObject{{QStringLiteral("item"), entry.item},
                                 {QStringLiteral("path"), entry.path},
                                 {QStringLiteral("size"), double(entry.size)},
                                 {QStringLiteral("modified"), double(entry.modified)}});
    // QSaveFile writes beside the record and replaces it only on commit(), so a failure at any
    // step leaves the earlier record whole.
    QSaveFile file(path());
    if (file.open(QIODevice::WriteOnly)) {
        file.write(QJsonDocument(QJsonObject{{QStringLiteral("saved"), saved}}).toJson(QJsonDocument::Compact));
        if (file.commit())
            return {};
    }
    return QStringLiteral("impossible d'écrire « %1 » (%2).").arg(QDir::toNativeSeparators(path()), file.errorString());
}

QList<SavedItems::Entry> SavedItems::current() const
{
    const std::unique_ptr<QLockFile> lock = state_lock(m_folder, lock_name);
    // Without the lock nothing counts as saved: items are fetched again rather than passed over on
    // a record that may be changing.
    if (!lock)
        return {};
    QList<Entry> entries = read();
    const qsizetype before = entries.size();
    QHash<QString, bool> local_time;
    entries.removeIf([&local_time](const Entry &entry) { return !unchanged(entry, &local_time); });
    // Entries only ever leave here, so an equal count means the same list and spares the write.
    if (entries.size() != before)
        write(entries);
    return entries;
}

// An item saved as both MP3 and MP4 has two entries but appears once here.
QSet<QString> SavedItems::present() const
{
    QSet<QString> items;
    for (const Entry &entry : current())
        items.insert(entry.item);
    return items;
}

// `extension` comes without its dot, in either case. If two entries share item and extension, the
// later one in the record wins.
QHash<QString, QString> SavedItems::files(const QString &extension) const
{
    QHash<QString, QString> files;
    for (const Entry &entry : current())
        if (extension_of(entry.path) == extension.toLower())
            files.insert(entry.item, entry.path);
    return files;
}

QString SavedItems::add(const QHash<QString, QString> &saved) const
{
    if (saved.isEmpty())
        return {};
    // Taken before read() and held until write() is done; otherwise entries added by another
    // window in between would be lost.
    const std::unique_ptr<QLockFile> lock = state_lock(m_folder, lock_name);
    if (!lock)
        return QStringLiteral("le dossier « %1 » n'est pas accessible en écriture.")
            .arg(QDir::toNativeSeparators(m_folder));
    // One file per item and extension: the newest.
    QSet<QString> added;
    // Saving "youtube abc" as MP4 thus replaces its earlier MP4 entry and leaves its MP3 one. The
    // line break keeps the two parts of the key from running together.
    for (auto it = saved.begin(); it != saved.end(); ++it)
        added.insert(it.key() + QLatin1Char('\n') + extension_of(it.value()));
    QList<Entry> entries = read();
    entries.removeIf(
        [&](const Entry &entry) { return added.contains(entry.item + QLatin1Char('\n') + extension_of(entry.path)); });
    for (auto it = saved.begin(); it != saved.end(); ++it)
        entries.append(entry_now(it.key(), it.value()));
    return write(entries);
}

PlaylistArchive::PlaylistArchive(const QHash<QString, QString> &saved, const QList<PlaylistEntry> &entries,
                                 const QString &work)
{
    if (work.isEmpty())
        return; // nothing passed over: the playlist is saved whole
    QByteArray archive;
    QSet<QString> present;
    for (auto it = saved.begin(); it != saved.end(); ++it) {
        if (!it.key().contains(QLatin1Char(' ')))
            continue; // an address: yt-dlp's archive knows items by key alone
        archive += it.key().toUtf8() + '\n';
        present.insert(it.key());
    }
    const QString archive_path = QDir(work).filePath(QStringLiteral("archive.txt"));
    // flush() brings out write errors while they can still be acted on. On failure the members
    // stay empty, so no option is passed and nothing is counted as already saved.
    QFile file(archive_path);
    if (!file.open(QIODevice::WriteOnly) || file.write(archive) != archive.size() || !file.flush())
        return;
    m_present = present;
    // Counts places in the listing: an item listed twice counts twice, and a saved item from
    // elsewhere does not count. An empty archive_key matches nothing, as the keys kept hold a
    // space.
    for (const PlaylistEntry &entry : entries)
        if (present.contains(entry.archive_key))
            ++m_already;
    m_options << QStringLiteral("--download-archive") << archive_path;
}

} // namespace engine
