#pragma once

#include "engine_install/release_record.h"

#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <QUrl>

#include <memory>
#include <optional>

// Where the program's own engine lives, and which engine a job runs.
namespace engine_install {

// The per-user folder of the program's own yt-dlp and Deno:
// $XDG_DATA_HOME/telechargeur/moteur (usually ~/.local/share/…), on Windows
// %LOCALAPPDATA%\telechargeur\moteur. Each release of yt-dlp has a folder
// of its own under `versions/`, and `actuel` names the one jobs start
// (current_release.h): an update switches it by one rename, and a job
// started on the previous release ends on it.
QString engine_folder();

// The release that `actuel` names, as recorded when it was installed; none
// when there is none, or its record is unreadable.
std::optional<InstalledRelease> installed_release(const QString &folder = engine_folder());

// What a job runs: the yt-dlp to start (a path, or the bare name for PATH
// to find) and the Deno to hand it (empty: yt-dlp looks for its own).
struct EngineChoice
{
    QString yt_dlp;
    QString deno;
    // Held while the job may run that release: an update does not remove it.
    std::shared_ptr<void> in_use;
    // The yt-dlp chosen is the program's own release in use.
    bool program_release = false;
};

// The yt-dlp of `ffmpeg_folder` (the folder beside the program) first, then
// the engine folder's, then PATH's; the engine folder's Deno when it has one.
EngineChoice choose_engine(const QString &ffmpeg_folder, const QString &folder = engine_folder());

// The name pattern of an update's folder of files being fetched, in the engine folder.
QString staging_pattern();

// Whether the engine folder holds a yt-dlp of the program's own.
bool own_engine_installed(const QString &folder = engine_folder());

// The lock that one update at a time holds on the engine folder.
QString update_lock_path(const QString &folder);

// Removes what no job can still run and no update still writes: the
// releases that `actuel` no longer names and no running program uses (the
// previous one after its seven days), and what an update that was killed
// left. Nothing while an update runs.
void remove_leftovers(const QString &folder = engine_folder(), const QDateTime &now = QDateTime::currentDateTimeUtc());

// The release `actuel` named before the last update switched it, kept for
// seven days after (and as long as a running program uses it), so that a
// release that turns out broken can be left for it by one rename.
struct PreviousRelease
{
    InstalledRelease release;
    QDateTime replaced_at;
    bool proven = false; // a YouTube job succeeded on the release that replaced it
};
constexpr int previous_kept_days = 7;

// The previous release, while it is kept and its folder is whole.
std::optional<PreviousRelease> previous_release(const QString &folder = engine_folder(),
                                                const QDateTime &now = QDateTime::currentDateTimeUtc());
// Written by an update before it switches `actuel` away from `release`, so
// that a kill right after the switch still finds the way back. Returns the
// record it replaced (empty: none), for undo_previous_release() should the
// switch fail; nullopt when it could not be written.
std::optional<QByteArray> note_previous_release(const QString &folder, const QString &release_folder,
                                                const QDateTime &when);
void undo_previous_release(const QString &folder, const QByteArray &earlier);
// A YouTube job succeeded on the release in use: a later failure is not
// blamed on the update that brought it.
void note_youtube_success(const QString &folder = engine_folder());

// Switches `actuel` back to the previous release, by one rename, under the
// update lock. The release left is set aside: no update installs that same
// file again (a newer one, yes). Returns an empty text, or the reason in French.
QString return_to_previous(const QString &folder = engine_folder());
// The release the user left for the previous one: its SHA-256 (empty: none)
// and version.
struct SetAsideRelease
{
    QByteArray sha256;
    QString version;
};
SetAsideRelease set_aside_release(const QString &folder);

// Whether the daily look for a newer release is due: an own engine, and no
// look in the last 24 hours.
bool check_due(const QString &folder = engine_folder(), const QDateTime &now = QDateTime::currentDateTimeUtc());
// Notes that a look was made now.
void note_check(const QString &folder = engine_folder());

// Where releases come from: each address stands for GitHub's
// `…/releases/latest/download/`, and the key is the armored public key
// that signs yt-dlp's sums.
struct Releases
{
    QUrl yt_dlp;
    QUrl yt_dlp_nightly; // yt-dlp's build of the day, the same files signed by the same key
    QUrl deno;
    QString key_file;
    // Our helper, which tries a release as a job would before it is put in
    // use; empty: `--version` alone.
    QString check_helper;
    // The primary key whose signature counts: yt-dlp's release key.
    QByteArray key_fingerprint = "AC0CBBE6848D6A873464AF4E57CF65933B5A7581";
    int stall_ms = 30000; // a transfer that moves nothing this long is given up
    // A transfer slower than this on average over the window is given up
    // too, however little it moves.
    qint64 slowest_bytes_per_second = 10000;
    int slow_window_ms = 60000;
    int whole_update_ms = 15 * 60 * 1000; // the longest an update may take
};

// GitHub's addresses and the key shipped beside the program (in
// `base_folder`, or the data folder of an installed program). A build made
// with TELECHARGEUR_TESTING, and no other, takes each from its environment
// variable when set: TELECHARGEUR_YTDLP_RELEASES,
// TELECHARGEUR_YTDLP_NIGHTLY_RELEASES, TELECHARGEUR_DENO_RELEASES, TELECHARGEUR_RELEASE_KEY and
// TELECHARGEUR_RELEASE_FINGERPRINT (the key's).
Releases default_releases(const QString &base_folder);

// Whether releases may be fetched from `url`: HTTPS, or HTTP on the loopback
// address for a release server of the tests.
bool trusted_address(const QUrl &url);

} // namespace engine_install
