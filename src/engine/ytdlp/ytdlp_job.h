#pragma once

#include "engine/cookies.h"
#include "engine/engine.h"
#include "engine/files/session_files.h"
#include "engine/ytdlp/ytdlp_advice.h"
#include "engine/ytdlp/ytdlp_launcher.h"
#include "engine/ytdlp/ytdlp_output.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <memory>
#include <optional>

namespace engine {

class Pacing;

namespace detail {

// What one job shares between its instances: how it starts yt-dlp, and
// what its inspection found. Used on the job's thread, but for stops.
struct YtDlpJob
{
    // What the box says first of a failure whose diagnosis is this, on the
    // engine's line `text`.
    QString sentence_of(const Diagnosis &diagnosis, const QString &text) const;

    struct Inspection
    {
        QString url;
        QByteArray json;
        bool playlist = false;
    };

    YtDlpJob(QString program, QString helper_script, QString deno, bool warm_up)
        : launcher(std::move(program), std::move(helper_script), std::move(deno), warm_up)
    {}

    // What the inspection found, when it was of `urls`.
    const Inspection *inspection_of(const QStringList &urls) const;

    // A failure of the engine's own, with what may cure it; a stop needs none.
    // `playlist_text`, when given, tells the items of a playlist that failed
    // (with their reasons) in place of the engine's lines.
    DownloadError advised(const DownloadError &error, const RunOutcome &outcome, const QString &playlist_text = {});

    // Whether the job's page is YouTube's, as the extractor that read it says.
    bool youtube_job() const;

    // The options that hand yt-dlp the user's session; none without one.
    // A cookies file is copied once per job, at its first call.
    QStringList session_options();

    YtDlpLauncher launcher;
    std::optional<Inspection> inspection;
    // The inspection's yt-dlp found no JavaScript runtime: what fails later
    // in the job may come of it.
    bool runtime_missing = false;
    Cookies cookies;
    QString cookie_copy;
    std::shared_ptr<Pacing> pacing; // a test's; else the user's, made for each playlist
    SessionFiles session_files; // go with the job, and the copy with them
};

} // namespace detail
} // namespace engine
