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
};

// The entries of a playlist's record, as its listing gives them; none for
// a record of one item.
QList<PlaylistEntry> playlist_entries(const QJsonObject &record);

// The French text of such a job: « 18 des 20 éléments de la playlist ont
// été enregistrés. », then each item that the engine's `error_lines` name,
// by its title, with the refusal's explanation when there is one, else the
// engine's line. The first 10 are named and the others counted.
QString playlist_failure_text(int saved, const QList<PlaylistEntry> &entries, const QStringList &error_lines);

} // namespace engine
