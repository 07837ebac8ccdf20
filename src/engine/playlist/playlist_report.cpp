#include "engine/playlist/playlist_report.h"

#include "engine/ytdlp/ytdlp_advice.h"

#include <QJsonArray>
#include <QRegularExpression>

#include <algorithm>

namespace engine {

namespace {

constexpr int named_at_most = 10;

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

} // namespace

QList<PlaylistEntry> playlist_entries(const QJsonObject &record)
{
    QList<PlaylistEntry> entries;
    if (record.value(QLatin1String("_type")).toString() != QLatin1String("playlist"))
        return entries;
    for (const QJsonValue &value : record.value(QLatin1String("entries")).toArray()) {
        const QJsonObject entry = value.toObject();
        const QString id = entry.value(QLatin1String("id")).toString();
        const QString extractor = entry.value(QLatin1String("ie_key")).toString().toLower();
        entries.append({id, entry.value(QLatin1String("title")).toString(),
                        extractor.isEmpty() || id.isEmpty() ? QString() : extractor + QLatin1Char(' ') + id});
    }
    return entries;
}

QString playlist_failure_text(int saved, const QList<PlaylistEntry> &entries, const QStringList &error_lines,
                              int already)
{
    // "ERROR: [youtube] ID: reason", as yt-dlp names the item it failed on.
    static const QRegularExpression named_item(QStringLiteral("^ERROR: \\[[^\\]]+\\] ([^:\\s]+): "));
    QStringList failed;
    QStringList seen;
    for (const QString &line : error_lines) {
        const QString id = named_item.match(line).captured(1);
        auto entry = std::find_if(entries.begin(), entries.end(),
                                  [&](const PlaylistEntry &candidate) { return !id.isEmpty() && candidate.id == id; });
        if (entry != entries.end() && seen.contains(id))
            continue; // one line per item: its first
        const QString explanation = refusal_explanation(line);
        const QString reason = explanation.isEmpty() ? line : explanation;
        if (entry == entries.end()) {
            failed << QStringLiteral("– ") + line;
            continue;
        }
        seen << id;
        const QString title = entry->title.isEmpty() ? id : entry->title;
        failed << QStringLiteral("– %1 : %2").arg(title, reason);
    }
    QStringList text{saved_sentence(saved, int(entries.size()), already)};
    if (!failed.isEmpty())
        text << QStringLiteral("Non enregistrés :");
    text << failed.mid(0, named_at_most);
    const qsizetype others = failed.size() - named_at_most;
    if (others == 1)
        text << QStringLiteral("… et 1 autre.");
    else if (others > 1)
        text << QStringLiteral("… et %1 autres.").arg(others);
    return text.join(QLatin1Char('\n'));
}

QString playlist_rate_limit_text(int saved, int count, int already)
{
    return saved_sentence(saved, count, already) + QLatin1Char('\n')
        + QStringLiteral("YouTube limite les téléchargements depuis cette connexion pour une heure environ : la "
                         "playlist s'est arrêtée là, sans rien lui demander de plus. Appuyez plus tard sur "
                         "« Valider » avec le même lien : le téléchargement reprendra où il s'est arrêté.");
}

QString already_saved_text(int already)
{
    if (already <= 0)
        return {};
    if (already == 1)
        return QStringLiteral("1 élément de la playlist était déjà enregistré : il n'a pas été téléchargé de nouveau.");
    return QStringLiteral("%1 éléments de la playlist étaient déjà enregistrés : ils n'ont pas été téléchargés de "
                          "nouveau.")
        .arg(already);
}

} // namespace engine
