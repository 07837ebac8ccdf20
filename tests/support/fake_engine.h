#pragma once

#include "engine/engine.h"

#include <QList>
#include <QStringList>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <vector>

// Engine whose answers a test sets in advance and which records what the
// workers asked of it. It may be used from a job's thread; read the records
// once the job is over.
class FakeEngine : public engine::Engine
{
public:
    // What the next operations do.
    QJsonObject metadata;
    std::optional<QString> inspect_error;
    std::optional<QString> download_error;
    QString error_advice; // carried by both errors above
    bool error_engine_update = false; // so is this: a newer engine may cure them
    bool error_account = false; // and this: the user's session may
    bool error_engine_cause = false; // the engine's own cause, on YouTube, however current it is
    bool throw_unexpected = false; // a failure that is not a DownloadError
    std::vector<QJsonObject> progress;
    engine::DownloadReport report;
    bool hold_download = false; // download waits for release() or a stop

    // What the workers did.
    std::vector<engine::Settings> opened;
    QStringList inspected;
    QList<QStringList> downloaded;
    int closed = 0;
    bool warmed_up = false;
    QThread *moved_to = nullptr;
    engine::Cookies cookies;
    int open_instances() const { return int(opened.size()) - closed; }

    std::unique_ptr<engine::Instance> open(const engine::Settings &settings = {}) override;
    void request_stop() override;
    void warm_up() override { warmed_up = true; }
    void move_to_thread(QThread *thread) override { moved_to = thread; }
    void use_cookies(const engine::Cookies &given) override { cookies = given; }
    void release();
    bool stop_requested() const { return m_stop.load(); }
    // Blocks until a download is waiting in hold_download mode.
    void wait_until_holding();

private:
    friend class FakeInstance;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_released = false;
    bool m_holding = false;
    std::atomic<bool> m_stop{false};
};
