#include "probe.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>

namespace {

QJsonObject run_ffprobe(const QStringList &what, const QString &file)
{
    QProcess ffprobe;
    ffprobe.start(QStringLiteral("ffprobe"),
                  QStringList{QStringLiteral("-v"), QStringLiteral("error")} << what << QStringLiteral("-of")
                                                                             << QStringLiteral("json") << file);
    if (!ffprobe.waitForFinished(30000) || ffprobe.exitCode() != 0)
        return {};
    return QJsonDocument::fromJson(ffprobe.readAllStandardOutput()).object();
}

QJsonObject probe(const QString &file)
{
    return run_ffprobe(
        {QStringLiteral("-show_entries"),
         QStringLiteral("stream=codec_type,codec_name,bit_rate,width,duration:format=bit_rate,format_name")},
        file);
}

} // namespace

QJsonObject probe_everything(const QString &file)
{
    return run_ffprobe(
        {QStringLiteral("-show_format"), QStringLiteral("-show_streams"), QStringLiteral("-show_chapters")}, file);
}

QString container_name(const QString &file)
{
    return probe(file).value(QStringLiteral("format")).toObject().value(QStringLiteral("format_name")).toString();
}

QJsonArray probe_streams(const QString &file)
{
    const QJsonObject root = probe(file);
    QJsonArray streams = root.value(QStringLiteral("streams")).toArray();
    // MP3 streams carry their rate on the container for some encoders.
    for (int i = 0; i < streams.size(); ++i) {
        QJsonObject stream = streams.at(i).toObject();
        if (!stream.contains(QStringLiteral("bit_rate")))
            stream.insert(QStringLiteral("bit_rate"),
                          root.value(QStringLiteral("format")).toObject().value(QStringLiteral("bit_rate")));
        streams[i] = stream;
    }
    return streams;
}

QString stream_summary(const QString &file)
{
    int audio = 0;
    int video = 0;
    for (const QJsonValue &stream : probe_streams(file)) {
        const QString type = stream.toObject().value(QStringLiteral("codec_type")).toString();
        audio += type == QLatin1String("audio");
        video += type == QLatin1String("video");
    }
    return QStringLiteral("audio=%1 video=%2").arg(audio).arg(video);
}

double audio_kbps(const QString &file)
{
    for (const QJsonValue &value : probe_streams(file)) {
        const QJsonObject stream = value.toObject();
        if (stream.value(QStringLiteral("codec_type")).toString() == QLatin1String("audio"))
            return stream.value(QStringLiteral("bit_rate")).toString().toDouble() / 1000.0;
    }
    return 0;
}
