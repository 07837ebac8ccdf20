#pragma once

#include <QByteArray>
#include <QHash>
#include <QMutex>
#include <QSet>
#include <QString>
#include <QStringList>

#include <memory>

class QThread;
class ServerCore;

// A loopback URL base (scheme, host and port) where nobody listens: a
// connection there is refused.
QString closed_port_url();

// A small HTTP server on 127.0.0.1 for the engine's tests: it serves fixed
// bodies, can wait before every answer, cap the rate, cut a transfer short or
// stall, and counts the requests it gets. It runs on a thread of its own, so
// the test thread may block in the engine meanwhile.
class FixtureServer
{
public:
    // Forbidden: 403, as YouTube's media refused. CutWithoutLength: a quarter
    // of the body with no Content-Length, whatever range was asked, then a
    // close as at its end, which a client cannot tell from the whole.
    enum class Fault { None, CloseHalfway, Stall, Forbidden, CutWithoutLength };

    FixtureServer();
    ~FixtureServer();
    FixtureServer(const FixtureServer &) = delete;
    FixtureServer &operator=(const FixtureServer &) = delete;

    quint16 port() const;
    QString url(const QString &path) const;

    void add(const QString &path, const QByteArray &body, const QByteArray &content_type);
    void add_file(const QString &path, const QString &file, const QByteArray &content_type);
    void set_fault(const QString &path, Fault fault);
    // Answers every path under `prefix` with a 302 to `target` followed by
    // the rest of the path, as GitHub's release links are answered.
    void redirect(const QString &prefix, const QString &target);
    // Forgets every route, fault, redirect and hold.
    void clear();
    // Milliseconds waited before every answer.
    void set_latency(int milliseconds);
    // Requests for `path` wait, unanswered, while it is held; each is
    // counted as it comes.
    void hold(const QString &path, bool held = true);
    void release_all();
    // Bytes per second for bodies; 0 is unlimited.
    void set_rate(qint64 bytes_per_second);

    // `path` answers `refused` to a request that does not send the cookie
    // `cookie` ("NAME=VALUE"), as a site answers a visitor not signed in.
    void require_cookie(const QString &path, const QByteArray &cookie, const QByteArray &refused);
    // The Cookie headers of the requests for `path`, in order; empty ones
    // for requests that sent none.
    QList<QByteArray> cookies_sent(const QString &path) const;

    int request_count(const QString &path) const;
    int total_requests() const;
    void reset_counts();

    struct Route
    {
        QByteArray body;
        QByteArray content_type;
        Fault fault = Fault::None;
        QByteArray cookie; // required, when not empty
        QByteArray refused; // the answer without it
    };

    // Used by the server's thread.
    bool route(const QString &path, Route *out);
    QString redirection(const QString &path) const;
    void count(const QString &path, const QByteArray &cookie = {});
    int latency() const;
    qint64 rate() const;
    bool held(const QString &path) const;

private:
    mutable QMutex m_mutex;
    QHash<QString, Route> m_routes;
    QHash<QString, QString> m_redirects;
    QHash<QString, int> m_counts;
    QSet<QString> m_held;
    QHash<QString, QList<QByteArray>> m_cookies;
    int m_latency = 0;
    qint64 m_rate = 0;
    quint16 m_port = 0;
    std::unique_ptr<QThread> m_thread;
    ServerCore *m_core = nullptr;
};
