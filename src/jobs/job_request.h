#pragma once

#include <QString>

// What the user asked for: enough to run the same job again.
struct JobRequest
{
    enum class Type { Music, Video };

    JobRequest() = default;
    JobRequest(QString url, Type type, bool single_video);

    QString url; // as typed
    Type type = Type::Music;
    bool single_video = false; // a video without the playlist its link names
    // What the job downloads: without its list when a single video is asked for.
    QString job_url;
};
