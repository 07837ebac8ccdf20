#pragma once

#include "engine_install/release_signature.h"
#include "platform/child_process.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <atomic>
#include <optional>

// Reading what a release publishes beside its files: sums, keys, archives.
// None of these run anything of the release.
namespace engine_install {

// The SHA-256 that a list in `sha256sum`'s format ("HASH  NAME" or "HASH
// *NAME" per line) gives for `name`, in lower-case hex. None when the name
// is missing, listed twice with different sums, or its sum is malformed.
// With `lone_sum`, a list of one bare sum stands for `name` too (how some
// projects publish the sum of a single file).
std::optional<QByteArray> listed_sum(const QByteArray &list, const QString &name, bool lone_sum = false);

// The version number that `deno --version` prints on its first line
// ("deno 2.9.6 (stable, …)"); empty when the output is not Deno's.
QString deno_version(const QByteArray &output);
// Whether yt-dlp accepts this Deno (2.3.0 or later).
bool deno_supported(const QString &version);

// Copies the regular file named exactly `entry` out of the ZIP archive at
// `archive` into the open file `to`, at most `max_size` bytes. Refuses
// anything else under that name (a link, a folder), so that nothing outside
// the one file is ever written. Returns an empty text, or the reason in
// French.
QString unpack_entry(const QString &archive, const QByteArray &entry, const QString &to,
                     qint64 max_size = qint64(1) << 30);

// The path of the system's gpgv: never PATH's, whose first folder is the one
// beside the program. Linux's only.
QString system_gpgv();

// Checks the detached signature `signature` of `data` with gpgv, against a
// keyring that holds the one armored key `armored_key`. It counts only when
// gpgv says it is valid and made by the key whose primary fingerprint is
// `fingerprint` (hex), whatever else the key file holds. On Windows, by
// check_signature().
SignatureCheck verify_signature(const QByteArray &data, const QByteArray &signature, const QByteArray &armored_key,
                                const QByteArray &fingerprint);

// What a program run to its end with a time limit said on its standard
// output; `ran`: it started and ended by itself, with status `code`.
using ToolOutput = platform::FinishedRun;
ToolOutput tool_output(const QString &program, const QStringList &arguments, int timeout_ms,
                       const std::atomic<bool> *stop = nullptr);

// How long a tool of the program's own engine (yt-dlp, Deno, our helper's
// check) is given to answer its version, wherever it is asked.
inline constexpr int tool_version_timeout_ms = 30000;
// The version line of `program --version`, run with a time limit; empty when
// it does not start, fails, takes too long or `stop` is set.
QByteArray version_output(const QString &program, int timeout_ms, const std::atomic<bool> *stop = nullptr);

} // namespace engine_install
