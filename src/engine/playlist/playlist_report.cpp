/*
 * Turns a playlist's listing and the error lines of its download into the French text shown at the
 * end. playlist_entries() reads the listing in order, and playlist_failure_text() ties each error
 * line to an entry, by id or else by position, to name what failed and why. The failure and
 * rate-limit texts open with the same count, from saved_sentence().
 */
#include "engine/playlist/playlist_report.h"

#include "engine/ytdlp/ytdlp_advice.h"

#include <QJsonArray>
#include <QRegularExpression>

#include <algorithm>

namespace engine {

namespace {

constexpr int named_at_most = 10;

// `saved` includes the `already` ones: 12, 20 and 5 read as 12 of 20 saved, 5 of them beforehand.
// The order of the cases matters: with a single item saved, the `already` part is left out and the
// singular is used.
QString saved_sentence(int saved, int count, int already)
{
    if (already > 0 && saved > 1)
        return QStringLiteral("%1 des %2 éléments de la playlist ont été enregistrés, dont %3 qui l'étaient déjà.")
            .arg(saved)
            .arg(count)
            .arg(already);
    if (saved <= 0 && count == 1)
        return QStringLiteral("L'unique élément de la playlist n'a pas été enregistré.");
    if (saved <= 0)
        return QStringLiteral("Aucun des %1 éléments de la playlist n'a été enregistré.").arg(count);
    if (saved == 1)
        return QStringLiteral("1 des %1 éléments de la playlist a été enregistré.").arg(count);
    return QStringLiteral("%1 des %2 éléments de la playlist ont été enregistrés.").arg(saved).arg(count);
}

// An address of 60 characters at most: its start and its end, which tell
// the site and the item.
QString shortened(const QString &url)
{
    constexpr qsizetype longest = 60;
    if (url.size() <= longest)
        return url;
    // 32 characters, the ellipsis and the last 27 make exactly 60.
    return url.left(32) + QStringLiteral("…") + url.right(longest - 33);
}

} // namespace

QList<PlaylistEntry> playlist_entries(const QJsonObject &record)
{
    QList<PlaylistEntry> entries;
    if (record.value(QLatin1String("_type")).toString() != QLatin1String("playlist"))
        return entries;
    // No element is skipped, even one without id or title: playlist_failure_text() finds entries
    // by their position, which must stay that of the listing.
    for (const QJsonValue &value : record.value(QLatin1String("entries")).toArray()) {
        const QJsonObject entry = value.toObject();
        const QString id = entry.value(QLatin1String("id")).toString();
        const QString extractor = entry.value(QLatin1String("ie_key")).toString().toLower();
        // A generic page's id is no more than a file's name: no key.
        const bool keyed = !extractor.isEmpty() && !id.isEmpty() && extractor != QLatin1String("generic");
        // The key joins the lower-cased extractor and the id: "Youtube" and "abc" give "youtube
        // abc". It stays empty when either is missing.
        entries.append({id, entry.value(QLatin1String("title")).toString(),
                        keyed ? extractor + QLatin1Char(' ') + id : QString(),
                        entry.value(QLatin1String("url")).toString()});
    }
    return entries;
}

// `error_items` runs parallel to `error_lines` and holds positions counted from 1. It may be
// shorter: value() then gives 0, which stands for no known item.
QString playlist_failure_text(int saved, const QList<PlaylistEntry> &entries, const QStringList &error_lines,
                              int already, const QList<int> &error_items)
{
    // "ERROR: [youtube] ID: reason", as yt-dlp names the item it failed on.
    static const QRegularExpression named_item(QStringLiteral("^ERROR: \\[[^\\]]+\\] ([^:\\s]+): "));
    QStringList failed;
    QList<qsizetype> seen;
    for (qsizetype at = 0; at < error_lines.size(); ++at) {
        const QString &line = error_lines.at(at);
        const QString id = named_item.match(line).captured(1);
        qsizetype entry = -1;
        for (qsizetype candidate = 0; candidate < entries.size() && !id.isEmpty(); ++candidate)
            if (entries.at(candidate).id == id)
                entry = candidate;
        // A site whose lines name no id of the listing: the item under way.
        const int under_way = error_items.value(at);
        // The id found in the line wins; the position serves only when no entry matched. Position
        // 3 is index 2, and one outside the listing is ignored.
        if (entry < 0 && under_way >= 1 && under_way <= entries.size())
            entry = under_way - 1;
        if (entry >= 0 && seen.contains(entry))
            continue; // one line per item: its first
        const QString explanation = refusal_explanation(line);
        const QString reason = explanation.isEmpty() ? line : explanation;
        if (entry < 0) {
            // Tied to no entry, the line is shown as it came, and repeats of it are not merged.
            failed << QStringLiteral("– ") + line;
            continue;
        }
        seen << entry;
        const PlaylistEntry &item = entries.at(entry);
        // The title is preferred, then the address cut short, then the bare id.
        const QString name = !item.title.isEmpty() ? item.title : !item.url.isEmpty() ? shortened(item.url) : item.id;
        // Both values go in through one arg() call: chained calls would replace a "%2" found
        // inside a title.
        failed << QStringLiteral("– %1 : %2").arg(name, reason);
    }
    QStringList text{saved_sentence(saved, int(entries.size()), already)};
    if (!failed.isEmpty())
        text << QStringLiteral("Non enregistrés :");
    text << failed.mid(0, named_at_most);
    // Negative or zero up to ten failures, and then no closing line is added. With 13 failures,
    // ten are named and the last line tells of 3 others.
    const qsizetype others = failed.size() - named_at_most;
    if (others == 1)
        text << QStringLiteral("… et 1 autre.");
    else if (others > 1)
        text << QStringLiteral("… et %1 autres.").arg(others);
    return text.join(QLatin1Char('\n'));
}

// Names no failed item: only the count, then the reason for the stop and how to resume.
QString playlist_rate_limit_text(int saved, int count, int already)
{
    return saved_sentence(saved, count, already) + QLatin1Char('\n')
        + QStringLiteral("YouTube limite les téléchargements depuis cette connexion pour une heure environ : la "
                         "playlist s'est arrêtée là, sans rien lui demander de plus. Appuyez plus tard sur "
                         "« Valider » avec le même lien : le téléchargement reprendra où il s'est arrêté.");
}

QString already_saved_text(int already)
{
    // Empty when nothing was there beforehand, so a caller can tell that there is nothing to say.
    if (already <= 0)
        return {};
    if (already == 1)
        return QStringLiteral("1 élément de la playlist était déjà enregistré : il n'a pas été téléchargé de nouveau.");
    return QStringLiteral("%1 éléments de la playlist étaient déjà enregistrés : ils n'ont pas été téléchargés de "
                          "nouveau.")
        .arg(already);
}

} // namespace engine
