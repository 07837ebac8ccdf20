#pragma once

#include "engine_install/engine_folder.h"
#include "engine_install/release_record.h"

#include <QByteArray>
#include <QFileDevice>
#include <QString>
#include <QUrl>

// What the steps of an update share: the files of a release, the limits of
// their transfers, and where the bar stands as the update goes.
namespace engine_install::update_steps {

inline const QString sums_name = QStringLiteral("SHA2-256SUMS");
inline const QString signature_name = QStringLiteral("SHA2-256SUMS.sig");
inline const QString deno_name = QStringLiteral("deno");
inline const QString deno_archive_name = QStringLiteral("deno-x86_64-unknown-linux-gnu.zip");
inline const QString deno_sum_name = QStringLiteral("deno-x86_64-unknown-linux-gnu.zip.sha256sum");

inline constexpr qint64 small_file_limit = 1 << 20;
inline constexpr qint64 yt_dlp_limit = qint64(128) << 20;
inline constexpr qint64 deno_archive_limit = qint64(512) << 20;
inline // Where the bar stands, in per cent, as the update goes.
    namespace progress {
inline constexpr int looked = 2; // the sums and the signature read
inline constexpr int yt_dlp_before_deno = 7; // yt-dlp fetched and made ready, when Deno follows
inline constexpr int yt_dlp_alone = 95; // yt-dlp fetched and made ready, alone
inline constexpr int fetched = 97; // everything fetched and checked; the rest is putting in place
} // namespace progress

// rwxr-xr-x, as a program installed for one user has.
inline constexpr QFileDevice::Permissions executable_permissions = QFileDevice::ReadOwner | QFileDevice::WriteOwner
    | QFileDevice::ExeOwner | QFileDevice::ReadGroup | QFileDevice::ExeGroup | QFileDevice::ReadOther
    | QFileDevice::ExeOther;

// Where a channel's releases are.
QUrl channel_address(const Releases &releases, Channel channel);
// The SHA-256 of a file, in hexadecimal; empty when it cannot be read.
QByteArray file_sum(const QString &path);

} // namespace engine_install::update_steps
