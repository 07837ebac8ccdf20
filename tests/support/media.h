#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

class FixtureServer;

// Media made with FFmpeg for the tests, kept between runs in the build tree.
namespace media {

QString mp3_320(); // 3 s sine, MP3 at 320 kbit/s
QString m4a(); // 3 s sine, AAC in MP4
QString video_mp4(); // 2 s test pattern, H.264 only
QString long_m4a(); // 20 min sine, AAC: long enough to stop a conversion midway
QString video_webm(); // 2 s test pattern, VP9 only

// A file NAME made by FFmpeg with these input and codec arguments into
// `muxer`, made once and kept; returns its path.
QString make(const QString &name, const QString &muxer, const QStringList &ffmpeg_arguments);
// The same as an HLS stream in fragmented MP4: a folder NAME holding
// index.m3u8, init.mp4 and its segments; returns the folder.
QString make_hls(const QString &name, const QStringList &ffmpeg_arguments);

QByteArray read(const QString &file);

struct Representation
{
    QString id;
    QString mime; // "audio/mpeg", "audio/mp4", "video/mp4"
    QString codecs; // always given: without it the engine cannot tell video from audio
    int bandwidth = 0;
    int height = 0; // 0: no width or height given
    QString base_url;
};

QByteArray dash_manifest(const QList<Representation> &representations);

struct FeedItem
{
    QString title;
    QString url;
    QString guid = {}; // none when empty
};

// A WebM holding VP9 and Opus, as a site may serve one file alone.
QString muxed_webm();

QByteArray rss_feed(const QString &title, const QList<FeedItem> &items);

// The files that serve_basic_media() puts at the server's root, as DASH
// streams: "a320" (MP3 at 320 kbit/s), "a128" (AAC) and "v720" (H.264).
extern const Representation mp3_320_stream;
extern const Representation m4a_stream;
extern const Representation mp4_720_stream;

// Serves sine-320.mp3, sine.m4a and pattern.mp4 at the root of `server`.
void serve_basic_media(FixtureServer &server);

// Serves an RSS feed (a playlist) named NAME at /NAME.xml; returns its URL.
QString serve_feed(FixtureServer &server, const QString &name, const QList<FeedItem> &items);

// Serves a DASH manifest at /NAME.mpd, so the item's title is NAME; returns its URL.
QString serve_dash(FixtureServer &server, const QString &name, const QList<Representation> &representations);

} // namespace media
