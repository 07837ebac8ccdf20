/*
 * Decides how a music job gets its MP3: a ready 320 kbit/s file if the list holds one, otherwise
 * the best audio with a conversion. Only the plan is made here.
 */
#include "utils/download_musique.h"

DownloadAudioWorker::DownloadAudioWorker(QString url_, std::shared_ptr<engine::Engine> engine, QObject *parent)
    : DownloadWorker(std::move(url_), std::move(engine), parent)
{}

DownloadWorker::Plan DownloadAudioWorker::choose(const QJsonArray &formats) const
{
    QString format_id;
    for (const QJsonValue &value : formats) {
        const QJsonObject format = value.toObject();
        const QJsonValue abr = format.value(QLatin1String("abr"));
        // All three must match. A missing `vcodec` reads as an empty string, not "none", so such a
        // format is passed over, as is an MP3 at 256.
        if (format.value(QLatin1String("ext")).toString() == QLatin1String("mp3") && abr.isDouble()
            && abr.toDouble() == 320.0 && format.value(QLatin1String("vcodec")).toString() == QLatin1String("none")) {
            format_id = format.value(QLatin1String("format_id")).toString();
            break;
        }
    }

    Plan plan;
    // Also empty when the list is empty or the matching format has no text id; both lead to the
    // conversion.
    if (!format_id.isEmpty()) {
        plan.status = QStringLiteral("Téléchargement sans conversion en cour.");
        plan.settings.format = format_id;
    } else {
        plan.status = QStringLiteral("Pas de MP3 disponible, telechargement et conversion requise.");
        // Takes the best audio-only format, or the best combined one if there is none.
        plan.settings.format = QStringLiteral("bestaudio/best");
        plan.settings.extract_audio = engine::AudioExtraction{QStringLiteral("mp3"), QStringLiteral("320")};
        // The MP3 is made here, so it is made with what a music player
        // shows; a ready MP3 is saved as the site gives it.
        plan.settings.tags = engine::Tags{engine::Tags::Kind::Music};
    }
    return plan;
}

QString DownloadAudioWorker::finished_status_text() const
{
    return QStringLiteral("Conversion en cours...");
}
