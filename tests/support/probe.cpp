/*
 * Finds out what a media file holds by running ffprobe and ffmpeg, and by walking the boxes of an
 * MP4 file directly. The narrow query of probe() feeds container_name() and probe_streams(), on
 * which stream_summary() and audio_kbps() are built. Failures come back as empty or zero results,
 * so a test cannot tell a missing tool from an unreadable file. Nothing is cached: each call
 * starts its tool again.
 */
#include "probe.h"

#include <QFile>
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
    // This also covers an ffprobe that is not installed, as waitForFinished() then returns false.
    if (!ffprobe.waitForFinished(30000) || ffprobe.exitCode() != 0)
        return {};
    return QJsonDocument::fromJson(ffprobe.readAllStandardOutput()).object();
}

QJsonObject probe(const QString &file)
{
    // Fields before the colon are asked of each stream, those after it of the container.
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
        // toObject() gives a copy, hence the assignment back into the array below.
        QJsonObject stream = streams.at(i).toObject();
        // If the container has no rate either, the inserted value is undefined and the key stays
        // absent.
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
        // The comparison adds 1 or 0; streams of other types, such as subtitles, are not counted.
        audio += type == QLatin1String("audio");
        video += type == QLatin1String("video");
    }
    return QStringLiteral("audio=%1 video=%2").arg(audio).arg(video);
}

double audio_kbps(const QString &file)
{
    for (const QJsonValue &value : probe_streams(file)) {
        const QJsonObject stream = value.toObject();
        // ffprobe writes the rate as a string in bit/s: "320000" gives 320.0. A missing rate reads
        // as 0.
        if (stream.value(QStringLiteral("codec_type")).toString() == QLatin1String("audio"))
            return stream.value(QStringLiteral("bit_rate")).toString().toDouble() / 1000.0;
    }
    return 0;
}

QByteArray stream_md5(const QString &file, const QString &type)
{
    QProcess ffmpeg;
    // For type "a" the map is "0:a:0", the first audio stream of the first input. With -c copy the
    // packets are hashed without being decoded, so any re-encoding changes the result.
    ffmpeg.start(QStringLiteral("ffmpeg"),
                 {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-i"), file, QStringLiteral("-map"),
                  QStringLiteral("0:") + type + QStringLiteral(":0"), QStringLiteral("-c"), QStringLiteral("copy"),
                  QStringLiteral("-f"), QStringLiteral("md5"), QStringLiteral("-")});
    if (!ffmpeg.waitForFinished(60000) || ffmpeg.exitCode() != 0)
        return {};
    return ffmpeg.readAllStandardOutput().trimmed();
}

QStringList top_level_boxes(const QString &file)
{
    QFile mp4(file);
    if (!mp4.open(QIODevice::ReadOnly))
        return {};
    QStringList boxes;
    qint64 at = 0;
    while (at + 8 <= mp4.size() && mp4.seek(at)) {
        // 16 bytes cover the longest header read here; a short last box may give fewer, but 8 are
        // needed for size and type.
        const QByteArray head = mp4.read(16);
        if (head.size() < 8)
            break;
        // char may be signed: without quint8, a byte of 0x80 or more would spread its sign over
        // the higher bits.
        const auto byte = [&](int i) { return quint64(quint8(head.at(i))); };
        // Sizes are big-endian and include the header: 00 00 00 20 is 32, so the next box starts
        // 32 bytes further on.
        quint64 size = byte(0) << 24 | byte(1) << 16 | byte(2) << 8 | byte(3);
        if (size == 1 && head.size() == 16) { // a 64-bit size follows the type
            size = 0;
            for (int i = 8; i < 16; ++i)
                size = size << 8 | byte(i);
        } else if (size == 0) {
            size = quint64(mp4.size() - at); // to the end of the file
        }
        boxes << QString::fromLatin1(head.mid(4, 4));
        // A size smaller than the header cannot lead to a next box; the box's type is still
        // listed.
        if (size < 8)
            break;
        at += qint64(size);
    }
    return boxes;
}
