/*
 * Serves canned HTTP/1.1 answers on the loopback interface from a background thread, with faults,
 * delays, speed limits, cookies and redirects set per test. The caller's thread changes routes and
 * settings through FixtureServer. ServerCore, living on the server thread, reads them back through
 * the same object, with m_mutex guarding what both threads touch. A request is buffered until its
 * head is complete, delayed, counted, kept waiting while its path is held, then answered and sent
 * in paced chunks. A connection carries one request.
 */
#include "fixture_server.h"

#include <QFile>
#include <QMetaObject>
#include <QPointer>
#include <QRegularExpression>
#include <QSemaphore>
#include <QTcpServer>
#include <QTcpSocket>
#include <QThread>
#include <QTimer>
#include <QUrl>

#include <algorithm>

// Its handlers run as socket and timer callbacks on the server thread, so its own members need no
// lock. A wait must therefore be a timer, since blocking here would stop every other connection.
class ServerCore : public QObject
{
public:
    explicit ServerCore(FixtureServer &owner) : m_owner(owner) {}

    quint16 listen()
    {
        // Created here rather than in the constructor, because listen() runs on the server thread
        // and the QTcpServer must belong to the thread whose event loop serves it. Port 0 lets the
        // system pick a free one.
        m_server = new QTcpServer(this);
        m_server->listen(QHostAddress::LocalHost, 0);
        connect(m_server, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket *socket = m_server->nextPendingConnection())
                accept(socket);
        });
        return m_server->serverPort();
    }

private:
    void accept(QTcpSocket *socket)
    {
        socket->setParent(this);
        auto buffer = std::make_shared<QByteArray>();
        connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
        connect(socket, &QTcpSocket::readyRead, this, [this, socket, buffer] {
            buffer->append(socket->readAll());
            // A head can arrive in several pieces: "GET /a HTTP/1.1\r\n" alone stays in the shared
            // buffer until a later read brings the blank line.
            if (buffer->isEmpty() || !buffer->contains("\r\n\r\n"))
                return;
            const QByteArray head = *buffer;
            buffer->clear();
            disconnect(socket, &QTcpSocket::readyRead, this, nullptr);
            // The client may hang up during the delay, and the socket then deletes itself. The
            // guard turns null in that case, so such a request is neither counted nor answered.
            const QPointer<QTcpSocket> guard(socket);
            QTimer::singleShot(m_owner.latency(), this, [this, guard, head] {
                if (!guard)
                    return;
                const QList<QByteArray> lines = head.split('\n');
                QByteArray cookie;
                // "Cookie: a=1" is recorded as "a=1", 7 being the length of "cookie:". Without the
                // header an empty value is still recorded.
                for (const QByteArray &line : lines)
                    if (line.toLower().startsWith("cookie:"))
                        cookie = line.mid(7).trimmed();
                m_owner.count(request_path(lines), cookie);
                answer_when_released(guard, head);
            });
        });
    }

    // "GET /a/b?x=1 HTTP/1.1" gives "/a/b": the query is dropped, so routes, holds and counts are
    // keyed by path alone. A malformed line gives an empty string, as value() tolerates missing
    // parts.
    static QString request_path(const QList<QByteArray> &lines)
    {
        return QUrl(QString::fromLatin1(lines.value(0).trimmed().split(' ').value(1))).path();
    }

    // A held path is answered once released; the request was counted as it came.
    void answer_when_released(const QPointer<QTcpSocket> &socket, const QByteArray &head)
    {
        if (!socket)
            return;
        if (m_owner.held(request_path(head.split('\n')))) {
            // Polls every 10 ms, with copies of the guard and head kept in the lambda. The polling
            // ends when the path is released or the client goes away.
            QTimer::singleShot(10, this, [this, socket, head] { answer_when_released(socket, head); });
            return;
        }
        answer(socket, head);
    }

    // The order of checks decides which setting wins: a redirect comes before a route, so it works
    // for paths that were never added, and a forbidden route answers 403 whatever cookie was sent.
    void answer(QTcpSocket *socket, const QByteArray &head)
    {
        const QList<QByteArray> lines = head.split('\n');
        const QByteArray method = lines.value(0).trimmed().split(' ').value(0);
        const QString path = request_path(lines);
        QByteArray cookie;
        for (const QByteArray &line : lines)
            if (line.toLower().startsWith("cookie:"))
                cookie = line.mid(7).trimmed();

        const QString location = m_owner.redirection(path);
        if (!location.isEmpty()) {
            socket->write("HTTP/1.1 302 Found\r\nLocation: " + location.toUtf8()
                          + "\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
            socket->disconnectFromHost();
            return;
        }
        FixtureServer::Route route;
        if (!m_owner.route(path, &route)) {
            const QByteArray body = "not found";
            socket->write("HTTP/1.1 404 File not found\r\nContent-Type: text/plain\r\nContent-Length: "
                          + QByteArray::number(body.size()) + "\r\nConnection: close\r\n\r\n" + body);
            socket->disconnectFromHost();
            return;
        }

        if (route.fault == FixtureServer::Fault::Forbidden) {
            const QByteArray body = "forbidden";
            socket->write("HTTP/1.1 403 Forbidden\r\nContent-Type: text/plain\r\nContent-Length: "
                          + QByteArray::number(body.size()) + "\r\nConnection: close\r\n\r\n" + body);
            socket->disconnectFromHost();
            return;
        }
        // "a=1; b=2" is split and trimmed, and one part must equal the required cookie exactly. A
        // refusal keeps the normal status and swaps the body in this local copy, so ranges and
        // faults below apply to the refused body. An empty requirement skips the check.
        if (!route.cookie.isEmpty()) {
            const QList<QByteArray> sent = cookie.split(';');
            if (std::none_of(sent.begin(), sent.end(),
                             [&](const QByteArray &one) { return one.trimmed() == route.cookie; }))
                route.body = route.refused;
        }

        // With no Content-Length, the client sees the close as the end and gets no sign that three
        // quarters of the body are missing. Range headers are ignored here.
        if (route.fault == FixtureServer::Fault::CutWithoutLength) {
            socket->write("HTTP/1.1 200 OK\r\nContent-Type: " + route.content_type + "\r\nConnection: close\r\n\r\n");
            if (method != "HEAD")
                socket->write(route.body.left(route.body.size() / 4));
            socket->disconnectFromHost();
            return;
        }
        qint64 first = 0;
        qint64 last = route.body.size() - 1;
        bool partial = false;
        static const QRegularExpression range(QStringLiteral("^range:\\s*bytes=(\\d*)-(\\d*)"),
                                              QRegularExpression::CaseInsensitiveOption);
        for (const QByteArray &line : lines) {
            const QRegularExpressionMatch match = range.match(QString::fromLatin1(line.trimmed()));
            // For a 1000-byte body, "bytes=100-" gives 100 to 999 and "bytes=900-2000" is clamped
            // to 900 to 999. A suffix form such as "bytes=-500" has no first number and gets the
            // whole body with 200.
            if (match.hasMatch() && !match.captured(1).isEmpty()) {
                first = match.captured(1).toLongLong();
                if (!match.captured(2).isEmpty())
                    last = std::min(last, match.captured(2).toLongLong());
                partial = true;
            }
        }
        // The partial test matters for an empty body: without a range, first is 0 and last is -1,
        // which must still give a plain 200.
        if (partial && first > last) {
            // As a web server answers a range past the end: a client resuming
            // a file it has whole (a retry after the last byte) takes it as done.
            socket->write("HTTP/1.1 416 Range Not Satisfiable\r\nContent-Range: bytes */"
                          + QByteArray::number(route.body.size())
                          + "\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
            socket->disconnectFromHost();
            return;
        }
        // Both ends are inclusive, so 100 to 999 is 900 bytes.
        const QByteArray body = route.body.mid(first, last - first + 1);
        QByteArray header = partial ? "HTTP/1.1 206 Partial Content\r\n" : "HTTP/1.1 200 OK\r\n";
        header += "Content-Type: " + route.content_type + "\r\n";
        header += "Content-Length: " + QByteArray::number(body.size()) + "\r\n";
        if (partial)
            header += "Content-Range: bytes " + QByteArray::number(first) + '-' + QByteArray::number(last) + '/'
                + QByteArray::number(route.body.size()) + "\r\n";
        header += "Accept-Ranges: bytes\r\nConnection: close\r\n\r\n";
        socket->write(header);
        if (method == "HEAD") {
            socket->disconnectFromHost();
            return;
        }

        // Cut only after Content-Length was written from the full body, so the client can tell
        // that half is missing.
        QByteArray to_send = body;
        if (route.fault == FixtureServer::Fault::CloseHalfway || route.fault == FixtureServer::Fault::Stall)
            to_send = body.left(body.size() / 2);
        send(socket, to_send, route.fault);
    }

    // Sends one chunk and reschedules itself for the remainder. A rate of 1000 gives 50 bytes
    // every 50 ms; zero or less sends everything at once. The minimum of 1 keeps rates below 20
    // moving, where the division gives 0 and the rest would never shrink. The rate is read again
    // for each chunk, so a change takes effect mid-transfer.
    void send(QTcpSocket *socket, QByteArray rest, FixtureServer::Fault fault)
    {
        const qint64 rate = m_owner.rate();
        const qint64 chunk = rate > 0 ? std::max<qint64>(rate / 20, 1) : rest.size();
        socket->write(rest.left(chunk));
        rest.remove(0, chunk);
        if (!rest.isEmpty()) {
            const QPointer<QTcpSocket> guard(socket);
            QTimer::singleShot(50, this, [this, guard, rest, fault] {
                if (guard)
                    send(guard, rest, fault);
            });
            return;
        }
        // abort() discards unsent data, hence the flush before it. disconnectFromHost() instead
        // lets pending writes finish.
        if (fault == FixtureServer::Fault::CloseHalfway) {
            socket->flush();
            socket->abort();
        } else if (fault == FixtureServer::Fault::None) {
            socket->disconnectFromHost();
        } // a stalled answer stays open until the client gives up
    }

    FixtureServer &m_owner;
    QTcpServer *m_server = nullptr;
};

// The port is free again once the local server is destroyed on return, so a connection to the URL
// should be refused. The number is read while still listening, as serverPort() is 0 afterwards.
QString closed_port_url()
{
    QTcpServer closed;
    closed.listen(QHostAddress::LocalHost);
    return QStringLiteral("http://127.0.0.1:%1").arg(closed.serverPort());
}

FixtureServer::FixtureServer() : m_thread(std::make_unique<QThread>())
{
    m_thread->setObjectName(QStringLiteral("fixture-server"));
    m_core = new ServerCore(*this);
    m_core->moveToThread(m_thread.get());
    // Deletes the core, with its server and sockets as children, on the thread they belong to.
    QObject::connect(m_thread.get(), &QThread::finished, m_core, &QObject::deleteLater);
    m_thread->start();
    // Blocks until the port is known, so port() and url() can read m_port without the lock. The
    // thread must already be running, or this call would wait forever.
    QMetaObject::invokeMethod(
        m_core, [this] { m_port = m_core->listen(); }, Qt::BlockingQueuedConnection);
}

// Waiting here keeps the mutex and maps alive until the server thread has stopped using them.
FixtureServer::~FixtureServer()
{
    m_thread->quit();
    m_thread->wait();
}

quint16 FixtureServer::port() const
{
    return m_port;
}

QString FixtureServer::url(const QString &path) const
{
    // The path is inserted last, so percent escapes in it are not taken for placeholders.
    return QStringLiteral("http://127.0.0.1:%1%2").arg(m_port).arg(path);
}

// Replaces the whole route, clearing any fault or cookie requirement; set those after adding.
void FixtureServer::add(const QString &path, const QByteArray &body, const QByteArray &content_type)
{
    QMutexLocker lock(&m_mutex);
    m_routes.insert(path, Route{body, content_type, Fault::None, {}, {}});
}

void FixtureServer::add_file(const QString &path, const QString &file, const QByteArray &content_type)
{
    QFile source(file);
    if (!source.open(QIODevice::ReadOnly))
        qFatal("fixture file missing: %s", qPrintable(file));
    add(path, source.readAll(), content_type);
}

// An unknown path gains a route with an empty body, so it no longer answers 404.
void FixtureServer::set_fault(const QString &path, Fault fault)
{
    QMutexLocker lock(&m_mutex);
    m_routes[path].fault = fault;
}

void FixtureServer::set_latency(int milliseconds)
{
    QMutexLocker lock(&m_mutex);
    m_latency = milliseconds;
}

void FixtureServer::hold(const QString &path, bool held)
{
    QMutexLocker lock(&m_mutex);
    if (held)
        m_held.insert(path);
    else
        m_held.remove(path);
}

// Waiting requests notice at their next 10 ms poll.
void FixtureServer::release_all()
{
    QMutexLocker lock(&m_mutex);
    m_held.clear();
}

bool FixtureServer::held(const QString &path) const
{
    QMutexLocker lock(&m_mutex);
    return m_held.contains(path);
}

void FixtureServer::set_rate(qint64 bytes_per_second)
{
    QMutexLocker lock(&m_mutex);
    m_rate = bytes_per_second;
}

int FixtureServer::request_count(const QString &path) const
{
    QMutexLocker lock(&m_mutex);
    return m_counts.value(path);
}

int FixtureServer::total_requests() const
{
    QMutexLocker lock(&m_mutex);
    int total = 0;
    for (int count : m_counts)
        total += count;
    return total;
}

void FixtureServer::reset_counts()
{
    QMutexLocker lock(&m_mutex);
    m_counts.clear();
    m_cookies.clear();
}

void FixtureServer::redirect(const QString &prefix, const QString &target)
{
    const QMutexLocker lock(&m_mutex);
    m_redirects.insert(prefix, target);
}

// Counts, recorded cookies, latency and rate survive this; reset_counts() handles the first two.
void FixtureServer::clear()
{
    const QMutexLocker lock(&m_mutex);
    m_routes.clear();
    m_redirects.clear();
    m_held.clear();
}

// With "/old" redirected to "/new", "/old/a.bin" becomes "/new/a.bin". The first matching prefix
// in iteration order wins, not the longest. An empty result means no redirect.
QString FixtureServer::redirection(const QString &path) const
{
    const QMutexLocker lock(&m_mutex);
    for (auto it = m_redirects.cbegin(); it != m_redirects.cend(); ++it)
        if (path.startsWith(it.key()))
            return it.value() + path.mid(it.key().size());
    return {};
}

// Copies the route out under the lock, so the answer can be built without holding it. On false,
// the output is left untouched.
bool FixtureServer::route(const QString &path, Route *out)
{
    QMutexLocker lock(&m_mutex);
    const auto found = m_routes.constFind(path);
    if (found == m_routes.constEnd())
        return false;
    *out = *found;
    return true;
}

// Both updates share one lock, so a path has as many recorded cookies as counted requests.
void FixtureServer::count(const QString &path, const QByteArray &cookie)
{
    QMutexLocker lock(&m_mutex);
    ++m_counts[path];
    m_cookies[path].append(cookie);
}

void FixtureServer::require_cookie(const QString &path, const QByteArray &cookie, const QByteArray &refused)
{
    QMutexLocker lock(&m_mutex);
    m_routes[path].cookie = cookie;
    m_routes[path].refused = refused;
}

QList<QByteArray> FixtureServer::cookies_sent(const QString &path) const
{
    QMutexLocker lock(&m_mutex);
    return m_cookies.value(path);
}

int FixtureServer::latency() const
{
    QMutexLocker lock(&m_mutex);
    return m_latency;
}

qint64 FixtureServer::rate() const
{
    QMutexLocker lock(&m_mutex);
    return m_rate;
}
