#pragma once

#include "utils/download_worker.h"

// The URL without its "list" query parameter; every other part is kept as it
// was, and the remaining query is re-encoded in form encoding.
QString remove_list_param(const QString &url);
// The URL that a job downloads for what the user typed: without its list
// when a single video is asked for, as typed otherwise.
QString job_url(const QString &url, bool single_video);
// Whether some format of an item is sound alone that an MP4 plays
// everywhere as it is: AAC (mp4a), or MP3.
bool offers_mp4_sound(const QJsonArray &formats);
// Whether some picture of an item can go in an MP4 as it is (H.264, H.265,
// AV1, VP9), or none says what it is.
bool pictures_fit_mp4(const QJsonArray &formats);

// A "Vidéo" job: the video (or the whole playlist) as MP4, from an MP4 format
// of at most 2160 lines joined with the best audio when there is one, merged
// by FFmpeg from the best video and audio otherwise.
class DownloadVideoWorker : public DownloadWorker
{
    Q_OBJECT

public:
    DownloadVideoWorker(QString url, bool noplaylist, std::shared_ptr<engine::Engine> engine,
                        QObject *parent = nullptr);

    bool noplaylist;

protected:
    Plan choose(const QJsonArray &formats) const override;
    QString finished_status_text() const override;
    void before_download() override;
    bool single_item() const override { return noplaylist; }
};
