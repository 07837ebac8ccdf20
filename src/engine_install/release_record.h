#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QString>

#include <optional>

namespace engine_install {

// yt-dlp publishes stable releases and, from the same sources and signed
// by the same key, a build of the day.
enum class Channel { Stable, Nightly };

// What was checked of a yt-dlp release when it was installed: its version,
// the SHA-256 of its file and the time its signed sums were signed (seconds
// since 1970). Kept in the release's folder.
struct InstalledRelease
{
    QString version;
    QByteArray sha256;
    qint64 signed_at = 0;
    QByteArray tree_sha256; // the digest of its unpacked tree; empty: a ZIP run as it came
    QString folder; // its folder, resolved
    Channel channel = Channel::Stable;
};

// A small JSON record of the engine folder's, read whole; empty when it is
// missing or unreadable. Written to disk before it takes its name.
QJsonObject read_record(const QString &path);
bool write_record(const QString &path, const QJsonObject &fields);

// The file in a release's folder that holds its record.
QString release_record_name();
// The record in `release_folder`; none when it is missing or unreadable.
std::optional<InstalledRelease> read_release_record(const QString &release_folder);
// Written to disk before it takes its name. False when it cannot be.
bool write_release_record(const QString &release_folder, const InstalledRelease &release);

// What the engine folder keeps of the Deno it unpacked: the archive's sum,
// to know whether a release is new without fetching it, and the program's
// own, to find it damaged.
struct DenoRecord
{
    QByteArray archive_sha256;
    QByteArray sha256;
    QString version;
};

// The record in the engine folder `folder`; an empty one when there is none.
DenoRecord read_deno_record(const QString &folder);
bool write_deno_record(const QString &folder, const DenoRecord &deno);

} // namespace engine_install
