#pragma once

#include <QJsonObject>
#include <QList>
#include <QString>
#include <QStringList>

class FixtureServer;

// Pages whose info record is modelled on YouTube's: the itags, their fields
// (ext, vcodec, acodec, abr, height, protocol, format_note…) and their
// protocols, with Opus in WebM the best audio, AAC 139/140, the muxed 18,
// 3GP, storyboards and HLS entries in fragmented MP4. Every format is served
// with real media made by FFmpeg; each video has a width of its own and each
// audio a duration of its own, so a saved file tells which formats went in.
namespace recorded {

enum class Layout {
    Avc1Hd, // a 1080p video without AV1 or HLS: the tallest MP4 is avc1 137
    Av01Uhd, // a 4K video: av01 up to 4320p (571), vp9 up to 2160p
    Vp09Hls, // HLS entries, VP9 in MP4 up to 1080p (614) over avc1 up to 720p
    MuxedOnly, // an old video: 18 is the only MP4 with video
    NewestHd, // today's 1080p layout: avc1, av01 and both HLS kinds at 1080p
    NoVideo, // a music item: one audio format and storyboards
    HeAacOnly, // AAC as HE-AAC 139 alone beside Opus, avc1 up to 1080p
};

// Lets the engine read the pages: installs the test extractor in the
// engine's plugin folder under XDG_CONFIG_HOME. Call after use_temporary_home().
void install_extractor();

// The thumbnails a record lists, as YouTube lists them: a WebP, its best,
// and a 1280x720 JPEG, each served as such or failing.
enum class Thumbnails {
    None, // no thumbnails field
    Served,
    Missing, // 404
    CutHalfway, // the server closes the connection halfway through
    ClosedPort, // nobody listens where they are
};

// What a record says of its item besides its formats.
struct Details
{
    QJsonObject fields; // track, artist, album, upload_date, description, chapters…
    Thumbnails thumbnails = Thumbnails::None;
};

// Serves the page `id` with `title` and the formats of `layout`; returns
// its URL, http://127.0.0.1:PORT/watch?v=ID.
QString serve_page(FixtureServer &server, const QString &id, const QString &title, Layout layout,
                   const Details &details = {});

// The same page behind YouTube's sign-in wall: a request without the
// cookie `cookie` ("NAME=VALUE") gets `refusal` (YouTube's words) in place
// of the record. Returns its URL, http://127.0.0.1:PORT/gated?v=ID.
QString serve_gated_page(FixtureServer &server, const QString &id, const QString &title, Layout layout,
                         const QString &refusal, const QByteArray &cookie);
// The same page after YouTube changed: an engine older than `since` (a
// version, "2026.12.16.233141") gets only storyboard images, as YouTube's
// extractor says; a newer one reads it, and the title it gets ends with
// « (yt-dlp VERSION) », the version its own code says. Returns its URL,
// http://127.0.0.1:PORT/changed?v=ID&since=SINCE.
QString serve_changed_page(FixtureServer &server, const QString &id, const QString &title, Layout layout,
                           const QString &since);
// A playlist laid out as YouTube's, `list` its id: a listing of ids and
// titles, then each item's own page, behind YouTube's `refusal` when one
// is given (no request has the cookie it asks for). Returns its URL,
// http://127.0.0.1:PORT/playlist?list=LIST.
struct ListedItem
{
    QString id;
    QString title;
    QString refusal;
    Layout layout = Layout::NoVideo;
};
QString serve_listing(FixtureServer &server, const QString &list, const QString &title, const QList<ListedItem> &items);

// Where the record of the page `id` is served.
QString record_path(const QString &id);

// Size of the thumbnails served: the WebP's and the JPEG's.
inline constexpr int thumbnail_width = 1280;
inline constexpr int thumbnail_height = 720;

// The itags of `layout`, in the record's order.
QStringList itags(Layout layout);
// Pixel width of the video of `itag` as served, 0 for a format without video.
int video_width(const QString &itag);
// Duration in seconds of the audio of `itag` as served, 0 without audio.
double audio_seconds(const QString &itag);
// The file served for `itag` (none for an HLS stream).
QString media_file(const QString &itag);

} // namespace recorded
