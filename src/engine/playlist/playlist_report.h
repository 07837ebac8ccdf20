#pragma once

#include <QJsonObject>
#include <QList>
#include <QString>
#include <QStringList>

// What a playlist job tells when it did not save every item: how many it
// saved, then which items it did not and why.
namespace engine {

struct PlaylistEntry
{
    QString id;
    QString title;
    QString archive_key; // "youtube ID", as yt-dlp's download archive names it; empty when unknown
    QString url; // as the listing gives it; empty when it gives none
};

// The entries of a playlist's record, as its listing gives them; none for
// a record of one item.
QList<PlaylistEntry> playlist_entries(const QJsonObject &record);

// The French text of such a job: « 18 des 20 éléments de la playlist ont
// été enregistrés. », then each item that the engine's `error_lines` name
// (by its id, else by `error_items`, the item under way at each line, from
// 1), by its title, else its address shortened in the middle, with the
// cause's sentence when it is known, else the engine's line. The first 10
// are named and the others counted. `already` of the saved ones were there
// before the job.
QString playlist_failure_text(int saved, const QList<PlaylistEntry> &entries, const QStringList &error_lines,
                              int already = 0, const QList<int> &error_items = {});
// The text of a playlist that YouTube's rate limit stopped.
QString playlist_rate_limit_text(int saved, int count, int already = 0);
// Said below a success when `already` of the items were saved before.
QString already_saved_text(int already);

} // namespace engine
