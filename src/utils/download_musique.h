#pragma once

#include "utils/download_worker.h"

// A "Musique" job: the item's audio as an MP3 file, taken as it is when the
// engine offers MP3 at 320 kbit/s, converted by FFmpeg otherwise.
class DownloadAudioWorker : public DownloadWorker
{
    Q_OBJECT

public:
    DownloadAudioWorker(QString url, std::shared_ptr<engine::Engine> engine, QObject *parent = nullptr);

protected:
    Plan choose(const QJsonArray &formats) const override;
    QString finished_status_text() const override;
};
