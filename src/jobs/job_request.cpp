/*
 * Settles a request: Music drops single_video, and job_url is worked out from the settled values.
 */
#include "jobs/job_request.h"

#include "utils/download_video.h"

#include <utility>

JobRequest::JobRequest(QString url_, Type type_, bool single_video_)
    : url(std::move(url_)), type(type_), single_video(type_ == Type::Video && single_video_),
      job_url(::job_url(url, single_video))
{}
