/*
 * Plays back the answers a test has set and notes each call. FakeEngine::open hands out instances
 * that keep a reference to the engine, which must outlive them, and write their records there
 * without a lock. Only the holding of a download is shared between threads under the mutex: the
 * job waits, and the test releases or stops it.
 */
#include "fake_engine.h"

#include <stdexcept>

class FakeInstance : public engine::Instance
{
public:
    FakeInstance(FakeEngine &engine, engine::Settings settings) : m_engine(engine), m_settings(std::move(settings)) {}

    QJsonObject inspect(const QString &url) override
    {
        m_engine.inspected.append(url);
        if (m_engine.throw_unexpected)
            throw std::runtime_error("unexpected shape");
        if (m_engine.inspect_error)
            throw engine::DownloadError(
                *m_engine.inspect_error, m_engine.error_advice,
                {m_engine.error_engine_update, m_engine.error_account, false, m_engine.error_engine_cause});
        return m_engine.metadata;
    }

    engine::DownloadReport download(const QStringList &urls) override
    {
        m_engine.downloaded.append(urls);
        // Progress is sent before the hold and before any error, so a test sees it even when the
        // download then fails.
        for (const QJsonObject &record : m_engine.progress)
            for (const engine::ProgressCallback &hook : m_settings.progress_hooks)
                hook(record);
        if (m_engine.hold_download) {
            std::unique_lock lock(m_engine.m_mutex);
            m_engine.m_holding = true;
            m_engine.m_changed.notify_all();
            // A stop wins over release() and over a preset download_error, as it is looked at
            // first after the wait.
            m_engine.m_changed.wait(lock, [this] { return m_engine.m_released || m_engine.m_stop.load(); });
            if (m_engine.m_stop.load())
                throw engine::DownloadError(engine::stopped_text());
        }
        if (m_engine.download_error)
            throw engine::DownloadError(
                *m_engine.download_error, m_engine.error_advice,
                {m_engine.error_engine_update, m_engine.error_account, false, m_engine.error_engine_cause});
        return m_engine.report;
    }

    // Counts an instance once however often it is closed, which keeps open_instances() right.
    void close() noexcept override
    {
        if (!m_closed)
            ++m_engine.closed;
        m_closed = true;
    }

private:
    FakeEngine &m_engine;
    engine::Settings m_settings;
    bool m_closed = false;
};

std::unique_ptr<engine::Instance> FakeEngine::open(const engine::Settings &settings)
{
    opened.push_back(settings);
    return std::make_unique<FakeInstance>(*this, settings);
}

void FakeEngine::request_stop()
{
    // Setting the flag under the mutex keeps the wake-up from falling between the waiter's check
    // and its sleep.
    std::lock_guard lock(m_mutex);
    m_stop.store(true);
    m_changed.notify_all();
}

void FakeEngine::release()
{
    std::lock_guard lock(m_mutex);
    m_released = true;
    m_changed.notify_all();
}

void FakeEngine::wait_until_holding()
{
    std::unique_lock lock(m_mutex);
    // m_holding is never reset, so after a first held download this returns at once.
    m_changed.wait(lock, [this] { return m_holding; });
}
