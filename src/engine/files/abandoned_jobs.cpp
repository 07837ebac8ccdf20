#include "engine/files/abandoned_jobs.h"

#include "engine/files/file_names.h"
#include "engine/files/job_layout.h"
#include "platform/file_moves.h"
#include "platform/process_group.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>

using platform::end_group_left;
using platform::on_file_system;

namespace engine {

using namespace job_layout;

namespace {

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
