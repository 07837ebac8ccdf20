#include "engine/playlist/saved_items.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>
#include <QLockFile>
#include <QSaveFile>

#include <cstdio>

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

QHash<QString, QString> SavedItems::read() const
{
    QHash<QString, QString> items;
    QFile file(path());
    if (!file.exists())
        return items;
    QJsonParseError error{};
    const QJsonDocument document
        = file.open(QIODevice::ReadOnly) ? QJsonDocument::fromJson(file.readAll(), &error) : QJsonDocument();
    const QJsonObject saved = document.object().value(QLatin1String("items")).toObject();
    if (!file.isOpen() || error.error != QJsonParseError::NoError || !document.isObject()) {
        file.close();
        const QString aside = path() + QStringLiteral(".illisible-")
            + QDateTime::currentDateTimeUtc().toString(QStringLiteral("yyyyMMddhhmmss"));
        QFile::rename(path(), aside);
        std::fprintf(stderr, "%s\n",
                     qPrintable(QStringLiteral("Le registre des éléments enregistrés était illisible ; mis de côté "
                                               "sous %1, les playlists seront enregistrées en entier.")
                                    .arg(aside)));
        return items;
    }
    for (auto it = saved.begin(); it != saved.end(); ++it)
        if (it.value().isString())
            items.insert(it.key(), it.value().toString());
    return items;
}

void SavedItems::write(const QHash<QString, QString> &items) const
{
    QJsonObject saved;
    for (auto it = items.begin(); it != items.end(); ++it)
        saved.insert(it.key(), it.value());
    QSaveFile file(path());
    if (file.open(QIODevice::WriteOnly)) {
        file.write(QJsonDocument(QJsonObject{{QStringLiteral("items"), saved}}).toJson());
        file.commit();
    }
}

QSet<QString> SavedItems::present() const
{
    const std::unique_ptr<QLockFile> lock = state_lock(m_folder, QStringLiteral("enregistres.verrou"));
    if (!lock)
        return {};
    QHash<QString, QString> items = read();
    const qsizetype before = items.size();
    items.removeIf([](const QHash<QString, QString>::iterator it) { return !QFileInfo(it.value()).isFile(); });
    if (items.size() != before)
        write(items);
    QSet<QString> keys;
    for (auto it = items.begin(); it != items.end(); ++it)
        keys.insert(it.key());
    return keys;
}

void SavedItems::add(const QHash<QString, QString> &saved) const
{
    if (saved.isEmpty())
        return;
    const std::unique_ptr<QLockFile> lock = state_lock(m_folder, QStringLiteral("enregistres.verrou"));
    if (!lock)
        return;
    QHash<QString, QString> items = read();
    items.insert(saved);
    write(items);
}

PlaylistArchive::PlaylistArchive(SavedItems record, const QList<PlaylistEntry> &entries, const QString &work)
    : m_record(std::move(record))
{
    if (work.isEmpty())
        return; // nothing passed over, nothing recorded: the playlist is saved whole
    const QSet<QString> present = m_record.present();
    QByteArray archive;
    for (const QString &key : present)
        archive += key.toUtf8() + '\n';
    const QString archive_path = QDir(work).filePath(QStringLiteral("archive.txt"));
    QFile file(archive_path);
    if (!file.open(QIODevice::WriteOnly) || file.write(archive) != archive.size() || !file.flush())
        return;
    m_present = present;
    for (const PlaylistEntry &entry : entries)
        if (present.contains(entry.archive_key))
            ++m_already;
    m_moved = QDir(work).filePath(QStringLiteral("moved.txt"));
    // The file name is an output template: a "%" in it is one.
    QString moved = m_moved;
    moved.replace(QLatin1Char('%'), QStringLiteral("%%"));
    m_options << QStringLiteral("--download-archive") << archive_path << QStringLiteral("--print-to-file")
              << QStringLiteral("after_move:%(extractor_key)s %(id)s\t%(filepath)s") << moved;
}

void PlaylistArchive::take_saved(const QList<Delivery> &deliveries)
{
    QFile file(m_moved);
    if (m_moved.isEmpty() || !file.open(QIODevice::ReadOnly))
        return;
    // yt-dlp names each item where it put it, in a folder of the item's own;
    // the job moved it on from there.
    QHash<QString, QString> placed;
    for (const Delivery &delivery : deliveries)
        if (!delivery.path.isEmpty())
            placed.insert(QFileInfo(delivery.source).absoluteFilePath(), delivery.path);
    QHash<QString, QString> saved;
    for (const QByteArray &line : file.readAll().split('\n')) {
        const qsizetype tab = line.indexOf('\t');
        if (tab <= 0)
            continue;
        // As the archive names it: the extractor's key in lower case, the id as it is.
        const QString named = QString::fromUtf8(line.left(tab));
        const qsizetype space = named.indexOf(QLatin1Char(' '));
        const QString path = placed.value(QFileInfo(QString::fromUtf8(line.mid(tab + 1))).absoluteFilePath());
        if (space > 0 && !path.isEmpty() && QFileInfo(path).isFile())
            saved.insert(named.left(space).toLower() + named.mid(space), path);
    }
    m_record.add(saved);
}

} // namespace engine
