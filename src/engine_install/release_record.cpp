/*
 * Keeps small facts about an installed release and an unpacked Deno as JSON files and turns them
 * back into structs. Both kinds go through read_record and write_record, so a missing file, bad
 * JSON or an absent key ends as empty values, not as an error. Only the release reader then judges
 * the result, giving none without a version or a sum. Each key is spelled once in a reader and
 * once in its writer; the two must stay equal, or the field reads back empty.
 */
#include "engine_install/release_record.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSaveFile>

namespace engine_install {
namespace {

// 65536 bytes; a record cut short there would not parse and would read as empty.
constexpr qint64 record_limit = 1 << 16;

QString deno_record_path(const QString &folder)
{
    return QDir(folder).filePath(QStringLiteral("deno.json"));
}

} // namespace

QJsonObject read_record(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    // A parse error gives a null document, whose object() is empty, so it needs no branch of its
    // own.
    return QJsonDocument::fromJson(file.read(record_limit)).object();
}

bool write_record(const QString &path, const QJsonObject &fields)
{
    QSaveFile file(path);
    // The && chain reaches commit() only after a successful write; otherwise the old record stays
    // as it was.
    return file.open(QIODevice::WriteOnly) && file.write(QJsonDocument(fields).toJson()) > 0 && file.commit();
}

QString release_record_name()
{
    return QStringLiteral("publication.json");
}

std::optional<InstalledRelease> read_release_record(const QString &release_folder)
{
    if (release_folder.isEmpty())
        return std::nullopt;
    const QJsonObject fields = read_record(QDir(release_folder).filePath(release_record_name()));
    // Filled by position, so these values must follow the order of the fields in InstalledRelease.
    InstalledRelease installed{
        fields.value(QLatin1String("version")).toString(), fields.value(QLatin1String("sha256")).toString().toLatin1(),
        qint64(fields.value(QLatin1String("signed_at")).toDouble()),
        fields.value(QLatin1String("tree_sha256")).toString().toLatin1(), release_folder,
        // Records of before the second channel are the stable one's.
        fields.value(QLatin1String("channel")).toString() == QLatin1String("nightly") ? Channel::Nightly
                                                                                      : Channel::Stable};
    // The signing time and tree digest may be absent: they read as 0 and empty.
    if (installed.version.isEmpty() || installed.sha256.isEmpty())
        return std::nullopt;
    return installed;
}

bool write_release_record(const QString &release_folder, const InstalledRelease &release)
{
    return write_record(QDir(release_folder).filePath(release_record_name()),
                        {{QStringLiteral("version"), release.version},
                         {QStringLiteral("sha256"), QString::fromLatin1(release.sha256)},
                         {QStringLiteral("signed_at"), double(release.signed_at)},
                         {QStringLiteral("tree_sha256"), QString::fromLatin1(release.tree_sha256)},
                         {QStringLiteral("channel"),
                          release.channel == Channel::Nightly ? QStringLiteral("nightly") : QStringLiteral("stable")}});
}

DenoRecord read_deno_record(const QString &folder)
{
    const QJsonObject fields = read_record(deno_record_path(folder));
    return {fields.value(QLatin1String("archive_sha256")).toString().toLatin1(),
            fields.value(QLatin1String("sha256")).toString().toLatin1(),
            fields.value(QLatin1String("version")).toString()};
}

bool write_deno_record(const QString &folder, const DenoRecord &deno)
{
    return write_record(deno_record_path(folder),
                        {{QStringLiteral("archive_sha256"), QString::fromLatin1(deno.archive_sha256)},
                         {QStringLiteral("sha256"), QString::fromLatin1(deno.sha256)},
                         {QStringLiteral("version"), deno.version}});
}

} // namespace engine_install
