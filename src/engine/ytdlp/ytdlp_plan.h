#pragma once

#include "engine/engine.h"
#include "engine/ytdlp/ytdlp_job.h"
#include "engine/ytdlp/ytdlp_launcher.h"

#include <QStringList>

namespace engine::detail {

// A job's download of `urls` on yt-dlp with `settings`: a plan made before
// its first run (its options, its working folder, the inspection's record
// handed back, the record of what was saved), its runs on what `runs`
// kept, whole or one item at a time under the pacing, and what they saved,
// or the failure that tells what they could not.
DownloadReport run_download(YtDlpJob &job, const Settings &settings, const QStringList &urls,
                            YtDlpLauncher::Download &runs);

} // namespace engine::detail
