#pragma once

#include <QJsonArray>
#include <QJsonObject>
#include <QString>
#include <QStringList>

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
// The MD5 of the packets of the first stream of `type` ("a", "v"), as
// FFmpeg copies them: equal in two files when one's stream was copied from
// the other's unchanged. Empty when there is none.
QByteArray stream_md5(const QString &file, const QString &type);
// The boxes at the top of an MP4 file, in their order ("ftyp", "moov",
// "mdat"…); empty when it cannot be read.
QStringList top_level_boxes(const QString &file);
// Everything ffprobe tells of a file: "format" with its "tags", "streams"
// with their "disposition", and "chapters"; empty when unreadable.
QJsonObject probe_everything(const QString &file);
