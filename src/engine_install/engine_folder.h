#pragma once

#include <QDateTime>
#include <QString>
#include <QUrl>

// Where the program's own engine lives, and which engine a job runs.
namespace engine_install {

// The per-user folder of the program's own yt-dlp and Deno:
// $XDG_DATA_HOME/telechargeur/moteur (usually ~/.local/share/…).
QString engine_folder();

// What a job runs: the yt-dlp to start (a path, or the bare name for PATH
// to find) and the Deno to hand it (empty: yt-dlp looks for its own).
struct EngineChoice
{
    QString yt_dlp;
    QString deno;
};

// The yt-dlp of `ffmpeg_folder` (the folder beside the program) first, then
// the engine folder's, then PATH's; the engine folder's Deno when it has one.
EngineChoice choose_engine(const QString &ffmpeg_folder, const QString &folder = engine_folder());

// Whether the engine folder holds a yt-dlp of the program's own.
bool own_engine_installed(const QString &folder = engine_folder());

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
    QUrl deno;
    QString key_file;
    int stall_ms = 30000; // a transfer that moves nothing this long is given up
};

// GitHub's addresses and the key shipped beside the program (in
// `base_folder`, or the data folder of an installed program), each
// replaced by its environment variable when set: TELECHARGEUR_YTDLP_RELEASES,
// TELECHARGEUR_DENO_RELEASES and TELECHARGEUR_RELEASE_KEY.
Releases default_releases(const QString &base_folder);

} // namespace engine_install
