#pragma once

#include <QJsonArray>
#include <QString>

// The streams of a media file as ffprobe sees them (codec_type, codec_name,
// bit_rate…), or an empty list when ffprobe cannot read it.
QJsonArray probe_streams(const QString &file);
// "audio" and "video" stream counts, as "audio=1 video=1".
QString stream_summary(const QString &file);
// Bit rate of the first audio stream in kbit/s, 0 if unknown.
double audio_kbps(const QString &file);
