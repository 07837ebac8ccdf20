/*
 * Parses a yt-dlp version into its release date, and turns a date more than 90 days old into
 * French advice to upgrade. The advice goes through the same parser, so a version that cannot be
 * read gives no advice rather than a wrong one.
 */
#include "engine/ytdlp_version.h"

#include <QRegularExpression>

namespace engine {

namespace {

// Beyond this, a failing YouTube job most likely needs a newer engine.
constexpr qint64 outdated_after_days = 90;

} // namespace

std::optional<QDate> release_date(const QString &version)
{
    static const QRegularExpression shape(QStringLiteral("^(\\d{4})\\.(\\d{2})\\.(\\d{2})(?:\\.\\d+)?$"));
    const QRegularExpressionMatch match = shape.match(version.trimmed());
    if (!match.hasMatch())
        return std::nullopt;
    const QDate date(match.captured(1).toInt(), match.captured(2).toInt(), match.captured(3).toInt());
    // The pattern only counts digits: "2023.13.45" matches it and is refused here, as no such day
    // exists.
    if (!date.isValid())
        return std::nullopt;
    return date;
}

QString update_advice(const QString &version, const QDate &today)
{
    const std::optional<QDate> released = release_date(version);
    // Day 90 itself is still silent: 2024.01.01 gets the advice from 1 April 2024, its 91st day. A
    // release dated after `today` counts as negative days, so it gets none.
    if (!released || released->daysTo(today) <= outdated_after_days)
        return {};
    return QStringLiteral("Le moteur de téléchargement utilisé, yt-dlp %1, date de plus de trois mois. "
                          "YouTube change souvent, et un yt-dlp ancien est la cause habituelle de cette erreur. "
                          "Pour le mettre à jour sous Debian 12 : « sudo apt install -t bookworm-backports yt-dlp » "
                          "(une fois le dépôt bookworm-backports ajouté aux sources d'APT) ; sinon, placez une "
                          "version autonome récente de yt-dlp dans le dossier « ffmpeg » à côté du programme.")
        .arg(version.trimmed());
}

} // namespace engine
