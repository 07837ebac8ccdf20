#pragma once

#include "platform/thread_end.h"

#include <QObject>
#include <QString>

#include <functional>
#include <memory>

class QThread;
class QTimer;

namespace engine {
class Engine;
}

// Whether the input looks like a whole page address: nothing that is still
// being typed, looks like an option, or names no site is read ahead.
bool worth_reading_ahead(const QString &text);

// Whether such an address names a page rather than a site: a path or a
// query. A pasted one is read at once; a host alone may still grow.
bool names_a_page(const QString &text);

// What is done before the click, so that the job finds it done: the next
// job's engine made (and started) ahead, and the page of a settled URL read
// with it on the thread the job will run on. A child process that the engine
// starts is tied to the thread that started it (it dies with it), so a job
// that takes over a read page must run on the thread that read it: take()
// hands over both.
class ReadAhead : public QObject
{
    Q_OBJECT

public:
    using EngineFactory = std::function<std::shared_ptr<engine::Engine>()>;
    // Milliseconds on a steady clock: the system's, or a test's.
    using Clock = std::function<qint64()>;

    // `may_read` says whether a page may be read now: not while a job or an
    // engine update runs.
    ReadAhead(EngineFactory factory, std::function<bool()> may_read, QObject *parent = nullptr);
    // Ends the reading and the engine made ahead, and waits for their thread.
    ~ReadAhead() override;

    void set_clock(Clock clock);

    // A job is likely: its engine is made now, and starts what it needs first.
    void prepare_engine();

    // The URL the job would download has changed (empty: none); it is read
    // once it has stayed the same for `settle_ms`.
    void schedule(const QString &url, int settle_ms);
    // Reads the scheduled URL if it has settled; the timer calls it, and tests
    // call it after moving their clock on.
    void settle();

    // What a job for `url` runs: its engine, and the thread it must run on,
    // deleted later once it has ended, so that what the job's signals queued
    // finds it still there. The thread may run already, the page read ahead
    // on it (or being read): what the job queues there comes after.
    struct Prepared
    {
        std::shared_ptr<engine::Engine> engine;
        platform::OwnedThread thread;
    };
    Prepared take(const QString &url);

    // The engine's files changed: what was made from the old ones goes, and
    // is made again.
    void engine_changed();
    // Ends everything at once (the window closes).
    void stop();

    // The URL being read, or read already; empty when none.
    QString url() const;
    bool running() const;

private:
    struct Reading;
    void start(const QString &url);
    void discard();

    EngineFactory m_factory;
    std::function<bool()> m_may_read;
    Clock m_clock;
    QTimer *m_timer = nullptr;
    QString m_scheduled;
    qint64 m_due = 0;
    std::shared_ptr<engine::Engine> m_next;
    std::unique_ptr<Reading> m_reading;
};
