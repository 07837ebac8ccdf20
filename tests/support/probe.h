#pragma once

#include <QJsonArray>
#include <QJsonObject>
#include <QString>

// The streams of a media file as ffprobe sees them (codec_type, codec_name,
// bit_rate, width, duration), or an empty list when ffprobe cannot read it.
QJsonArray probe_streams(const QString &file);
// The container as ffprobe names it: "mov,mp4,m4a,3gp,3g2,mj2" for MP4,
// "matroska,webm" for MKV and WebM; empty when unreadable.
QString container_name(const QString &file);
// "audio" and "video" stream counts, as "audio=1 video=1".
QString stream_summary(const QString &file);
// Bit rate of the first audio stream in kbit/s, 0 if unknown.
double audio_kbps(const QString &file);
// Everything ffprobe tells of a file: "format" with its "tags", "streams"
// with their "disposition", and "chapters"; empty when unreadable.
QJsonObject probe_everything(const QString &file);
