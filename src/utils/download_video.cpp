#include "utils/download_video.h"

#include "utils/url_query.h"

#include <QRegularExpression>

#include <algorithm>
#include <cstdio>
#include <utility>
#include <vector>

namespace {

void trace(const QString &line)
{
    const QByteArray bytes = line.toUtf8() + '\n';
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stdout);
    std::fflush(stdout);
}

} // namespace

QString remove_list_param(const QString &url)
{
    // RFC 3986, appendix B. QUrl and QUrlQuery would normalise the other parts
    // and escape the query their own way, so the split and the query codec
    // are done here.
    static const QRegularExpression generic(
        QStringLiteral("^(?:([^:/?#]+):)?(?://([^/?#]*))?([^?#]*)(?:\\?([^#]*))?(?:#(.*))?$"),
        QRegularExpression::DotMatchesEverythingOption);
    const QRegularExpressionMatch parts = generic.match(url);
    if (!parts.hasMatch())
        return url;

    std::vector<std::pair<QString, QStringList>> fields;
    const QString query = parts.captured(4);
    for (const QString &pair : query.split(QLatin1Char('&'))) {
        const qsizetype equals = pair.indexOf(QLatin1Char('='));
        if (equals < 0 || equals == pair.size() - 1)
            continue; // empty pair, bare name or empty value
        const QString name = url_query::form_decode(pair.left(equals));
        const QString value = url_query::form_decode(pair.mid(equals + 1));
        auto field = std::find_if(fields.begin(), fields.end(), [&](const auto &entry) { return entry.first == name; });
        if (field == fields.end())
            fields.emplace_back(name, QStringList{value});
        else
            field->second.append(value);
    }
    fields.erase(std::remove_if(fields.begin(), fields.end(),
                                [](const auto &entry) { return entry.first == QLatin1String("list"); }),
                 fields.end());

    QStringList encoded;
    for (const auto &[name, values] : fields)
        for (const QString &value : values)
            encoded.append(url_query::form_encode(name) + QLatin1Char('=') + url_query::form_encode(value));

    QString result;
    if (parts.capturedStart(1) >= 0)
        result += parts.captured(1) + QLatin1Char(':');
    if (parts.capturedStart(2) >= 0)
        result += QStringLiteral("//") + parts.captured(2);
    result += parts.captured(3);
    if (!encoded.isEmpty())
        result += QLatin1Char('?') + encoded.join(QLatin1Char('&'));
    if (parts.capturedStart(5) >= 0)
        result += QLatin1Char('#') + parts.captured(5);
    return result;
}

bool offers_mp4_sound(const QJsonArray &formats)
{
    // Only a stream of sound alone is joined to the chosen picture: the AAC
    // inside a combined format (YouTube's 18) is never merged.
    return std::any_of(formats.begin(), formats.end(), [](const QJsonValue &value) {
        const QJsonObject format = value.toObject();
        const QString codec = format.value(QLatin1String("acodec")).toString();
        return format.value(QLatin1String("vcodec")).toString() == QLatin1String("none")
            && (codec.startsWith(QLatin1String("mp4a")) || codec.startsWith(QLatin1String("aac"))
                || codec == QLatin1String("mp3"));
    });
}

bool pictures_fit_mp4(const QJsonArray &formats)
{
    static const QStringList fitting{QStringLiteral("avc"),  QStringLiteral("h264"), QStringLiteral("hev"),
                                     QStringLiteral("hvc"),  QStringLiteral("h265"), QStringLiteral("av01"),
                                     QStringLiteral("vp09"), QStringLiteral("vp9"),  QStringLiteral("mp4v")};
    bool known = false;
    for (const QJsonValue &value : formats) {
        const QString codec = value.toObject().value(QLatin1String("vcodec")).toString().toLower();
        if (codec == QLatin1String("none"))
            continue;
        // Unknown: most likely one that fits, and a remux says so if not.
        if (codec.isEmpty())
            return true;
        if (std::any_of(fitting.begin(), fitting.end(), [&](const QString &start) { return codec.startsWith(start); }))
            return true;
        known = true;
    }
    return !known;
}

QString job_url(const QString &url, bool single_video)
{
    return single_video ? remove_list_param(url) : url;
}

DownloadVideoWorker::DownloadVideoWorker(QString url_, bool noplaylist_, std::shared_ptr<engine::Engine> engine,
                                         QObject *parent)
    : DownloadWorker(job_url(url_, noplaylist_), std::move(engine), parent), noplaylist(noplaylist_)
{
    trace(QStringLiteral("noplaylist en entrée : ") + (noplaylist ? QStringLiteral("True") : QStringLiteral("False")));
    trace(QStringLiteral("URL nettoyée : ") + url);
}

DownloadWorker::Plan DownloadVideoWorker::choose(const QJsonArray &formats) const
{
    std::vector<QJsonObject> candidates;
    for (const QJsonValue &value : formats) {
        const QJsonObject format = value.toObject();
        if (format.value(QLatin1String("ext")).toString() == QLatin1String("mp4")
            && format.value(QLatin1String("vcodec")).toString() != QLatin1String("none"))
            candidates.push_back(format);
    }
    const auto height = [](const QJsonObject &format) { return format.value(QLatin1String("height")).toDouble(0.0); };
    std::stable_sort(candidates.begin(), candidates.end(),
                     [&](const QJsonObject &a, const QJsonObject &b) { return height(a) > height(b); });
    const auto taken = std::find_if(candidates.begin(), candidates.end(),
                                    [&](const QJsonObject &format) { return height(format) <= 2160; });
    const QString format_id
        = taken != candidates.end() ? taken->value(QLatin1String("format_id")).toString() : QString();

    Plan plan;
    if (!format_id.isEmpty()) {
        plan.status = QStringLiteral("Téléchargement sans conversion en cours.");
        plan.settings.format = format_id + QStringLiteral("+bestaudio/best");
    } else {
        plan.status = QStringLiteral("Pas de MP4 disponible, téléchargement et conversion requise.");
        // The last resort must hold video: for an item without any, recent
        // engines would otherwise save its audio alone as the "video".
        plan.settings.format = QStringLiteral("bestvideo+bestaudio/best[vcodec!=?none]");
    }
    // On both paths: left to itself, the engine merges an MP4 video with
    // YouTube's Opus audio into MKV or WebM.
    plan.settings.merge_output_format = QStringLiteral("mp4");
    // An MP4's sound plays everywhere as AAC (or MP3), which Windows' and
    // Apple's players need: the item's own AAC stream is taken where it
    // offers one, before its Opus, and copied; an item that offers none has
    // its sound made AAC as it is merged. A playlist's items are told apart
    // as each is merged.
    plan.settings.format_sort = QStringLiteral("acodec:aac");
    plan.settings.sound_to_aac = !formats.isEmpty() && !offers_mp4_sound(formats);
    // A page whose one file is another container's (a WebM with Opus) is
    // made an MP4 too: remuxed, or recoded where its picture cannot go in one.
    plan.settings.video_container = QStringLiteral("mp4");
    plan.settings.recode = !pictures_fit_mp4(formats);
    plan.settings.noplaylist = noplaylist;
    plan.settings.tags = engine::Tags{engine::Tags::Kind::Video};
    return plan;
}

QString DownloadVideoWorker::finished_status_text() const
{
    return QStringLiteral("Fusion audio/vidéo en cours...");
}

void DownloadVideoWorker::before_download()
{
    trace(QStringLiteral("URL finale utilisée pour le téléchargement : ") + url);
}
