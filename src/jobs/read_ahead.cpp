/*
 * Gets a download ready before it is asked for: an engine made ahead, and the page of a settled
 * URL inspected on a worker thread. schedule() notes a URL and its due time, the timer leads to
 * settle(), and start() turns the engine held in m_next into a reading. take() then gives the job
 * that reading's engine and thread when the URL matches and the reading is recent, or else a pair
 * with nothing read. There is one reading at most, since start() discards the former one first.
 */
#include "jobs/read_ahead.h"

#include "engine/engine.h"
#include "platform/thread_end.h"
#include "utils/download_worker.h"

#include <QElapsedTimer>
#include <QThread>
#include <QTimer>
#include <QUrl>

#include <atomic>

using platform::OwnedThread;
using platform::ThreadDeletion;

namespace {

// A page read longer ago than this is read again: it may have changed.
constexpr qint64 record_life_ms = 10 * 60 * 1000;
// Longer than any page address a user pastes; what is longer is not read ahead.
constexpr int url_limit = 2048;

} // namespace

bool worth_reading_ahead(const QString &text)
{
    if (text.isEmpty() || text.size() > url_limit || text.startsWith(QLatin1Char('-')))
        return false;
    for (const QChar c : text)
        if (c.isSpace() || c.category() == QChar::Other_Control)
            return false;
    const QUrl url(text, QUrl::StrictMode);
    // A host "site" has no dot and "site." ends in one, so both are refused.
    return url.isValid() && (url.scheme() == QLatin1String("https") || url.scheme() == QLatin1String("http"))
        && url.host().contains(QLatin1Char('.')) && !url.host().endsWith(QLatin1Char('.'));
}

bool names_a_page(const QString &text)
{
    if (!worth_reading_ahead(text))
        return false;
    const QUrl url(text, QUrl::StrictMode);
    // The path "/" has size 1 and names just the site; "/a" has size 2 and counts as a page, as
    // does a query without a path.
    return url.path().size() > 1 || url.hasQuery();
}

struct ReadAhead::Reading
{
    QString url;
    std::shared_ptr<engine::Engine> engine;
    OwnedThread thread; // until taken; ended first when the reading goes
    qint64 started_at = 0;
    // Shared with the queued call, which may still set it after take() has dropped this reading.
    std::shared_ptr<std::atomic<bool>> done = std::make_shared<std::atomic<bool>>(false);
};

ReadAhead::ReadAhead(EngineFactory factory, std::function<bool()> may_read, QObject *parent)
    : QObject(parent), m_factory(std::move(factory)), m_may_read(std::move(may_read))
{
    const auto steady = std::make_shared<QElapsedTimer>();
    steady->start();
    m_clock = [steady] { return steady->elapsed(); };
    m_timer = new QTimer(this);
    m_timer->setSingleShot(true);
    connect(m_timer, &QTimer::timeout, this, &ReadAhead::settle);
}

ReadAhead::~ReadAhead()
{
    stop();
}

void ReadAhead::set_clock(Clock clock)
{
    m_clock = std::move(clock);
}

void ReadAhead::prepare_engine()
{
    // One spare at most: further calls do nothing until start() or take() moves it out.
    if (m_next)
        return;
    m_next = m_factory();
    m_next->warm_up();
}

void ReadAhead::schedule(const QString &url, int settle_ms)
{
    m_scheduled = url;
    m_due = m_clock() + settle_ms;
    m_timer->start(settle_ms);
}

void ReadAhead::settle()
{
    // Due at 1600 and called at 1400, this arms the timer again for the remaining 200 ms.
    const qint64 left = m_due - m_clock();
    if (left > 0) {
        m_timer->start(int(left));
        return;
    }
    m_timer->stop();
    // A refusal is not retried by itself: the timer stays stopped until schedule() or settle() is
    // called again.
    if (!m_may_read())
        return;
    if (m_scheduled.isEmpty())
        discard();
    else if (!m_reading || m_reading->url != m_scheduled)
        start(m_scheduled);
}

void ReadAhead::start(const QString &url)
{
    discard();
    auto reading = std::make_unique<Reading>();
    reading->url = url;
    prepare_engine();
    reading->engine = std::move(m_next);
    reading->thread.reset(new QThread);
    reading->thread->setObjectName(QStringLiteral("download-job"));
    reading->engine->move_to_thread(reading->thread.get());
    // Lives on the new thread, so that the call queued on it runs there and not on the caller's
    // thread.
    auto *context = new QObject;
    context->moveToThread(reading->thread.get());
    connect(reading->thread.get(), &QThread::finished, context, &QObject::deleteLater);
    reading->thread->start();
    // Captures copies and neither this object nor the reading, so take() may move the reading's
    // parts out while the inspection runs.
    QMetaObject::invokeMethod(
        context,
        [engine = reading->engine, url, done = reading->done] {
            try {
                const std::unique_ptr<engine::Instance> inspector = engine->open(inspection_settings());
                const engine::InstanceCloser closer(*inspector);
                inspector->inspect(url);
            } catch (...) {
                // Said by the job that the click starts, which inspects again.
            }
            // Set after a failure too: it says that the inspection has ended, not that it
            // succeeded.
            done->store(true);
        },
        Qt::QueuedConnection);
    reading->started_at = m_clock();
    m_reading = std::move(reading);
}

ReadAhead::Prepared ReadAhead::take(const QString &url)
{
    m_timer->stop();
    Prepared prepared;
    // The age counts from the reading's start, and it need not be done: at 599999 ms it is still
    // handed over, at 600000 ms it is discarded.
    if (m_reading && m_reading->url == url && m_clock() - m_reading->started_at < record_life_ms) {
        prepared.engine = std::move(m_reading->engine);
        prepared.thread = std::move(m_reading->thread);
        m_reading.reset();
    } else {
        discard();
        prepared.engine = m_next ? std::move(m_next) : m_factory();
        // Handed over without being started, unlike a reading's thread; whoever takes it must
        // start it.
        prepared.thread.reset(new QThread);
        prepared.thread->setObjectName(QStringLiteral("download-job"));
        prepared.engine->move_to_thread(prepared.thread.get());
    }
    // Queued calls of the job's may still name it as it ends.
    prepared.thread.get_deleter().deletion = ThreadDeletion::Later;
    return prepared;
}

void ReadAhead::engine_changed()
{
    // Both are noted before discard() and the reset clear what they look at.
    const bool had_engine = m_next || m_reading;
    const bool was_reading = m_reading != nullptr;
    discard();
    m_next.reset();
    if (had_engine)
        prepare_engine();
    if (was_reading)
        schedule(m_scheduled, 0);
}

void ReadAhead::discard()
{
    if (!m_reading)
        return;
    // A stop ends its processes at once, even on a site that stalls.
    m_reading->engine->request_stop();
    // Comes after the stop request, since ending the thread waits for the inspection running on
    // it.
    m_reading->thread.reset();
    m_reading.reset();
}

void ReadAhead::stop()
{
    m_timer->stop();
    discard();
    m_next.reset(); // what it started ahead ends with it
}

QString ReadAhead::url() const
{
    return m_reading ? m_reading->url : QString();
}

bool ReadAhead::running() const
{
    return m_reading && !m_reading->done->load();
}
