#pragma once

#include "engine/playlist/pacing.h"
#include "engine/playlist/playlist_report.h"
#include "engine/playlist/saved_items.h"
#include "engine/ytdlp/ytdlp_options.h"
#include "engine/ytdlp/ytdlp_output.h"

#include <functional>
#include <memory>
#include <optional>
#include <vector>

// How a playlist's download runs yt-dlp: once over the whole playlist, or,
// past the hour's threshold, once per item, each after its pause.
namespace engine::detail {

// One run of yt-dlp with `extra` options, the progress told to `hooks`.
using PlaylistRun = std::function<RunOutcome(const QStringList &extra, const std::vector<ProgressCallback> &hooks)>;

// The hooks of one run over the whole playlist, with each item page it
// reads counted: those it passes over from the listing are not read.
std::vector<ProgressCallback> counting_pages(std::vector<ProgressCallback> hooks, const QList<PlaylistEntry> &entries,
                                             const std::optional<PlaylistArchive> &archive,
                                             const std::shared_ptr<Pacing> &pacing);

// One run per item not saved before nor in `passed_over`, each after the pause that keeps the
// pages read under the budget, told to `hooks` as "pause" records. Ends at
// the first stop, rate limit or broken run; the outcome gathers the items'.
RunOutcome run_paced(const PlaylistRun &run, const std::vector<ProgressCallback> &hooks,
                     const QList<PlaylistEntry> &entries, const PlaylistArchive &archive, const Pacing &pacing,
                     const std::function<bool()> &stopped, const QList<int> &passed_over = {});

// Hooks that hear a run over `selection` of a playlist of `count` (which
// yt-dlp counts 1 to n) as the playlist's own items.
std::vector<ProgressCallback> renumbered(const std::vector<ProgressCallback> &hooks, const QList<int> &selection,
                                         int count);

} // namespace engine::detail
