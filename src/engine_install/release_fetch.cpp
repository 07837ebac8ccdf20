/*
 * Downloads one file at a time over Qt's network classes, as a blocking call on the calling
 * thread. fetch() sends the request, follow() spins a local event loop until the reply ends, and
 * check_ended() turns whatever went wrong into a thrown Refusal. Callbacks inside the loop only
 * note a fault in the shared Transfer and abort the reply; the throw waits until the loop has
 * returned. The stop flag and the clock are borrowed by reference, so they must outlive this
 * object.
 */
#include "engine_install/release_fetch.h"

#include "engine_install/engine_folder.h"

#include <QCryptographicHash>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QList>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPair>
#include <QStorageInfo>
#include <QTimer>

#include <chrono>
#include <memory>

namespace engine_install {
namespace {

// 1 MiB, or 1048576 bytes: the most to_memory() will hold.
constexpr qint64 small_file_limit = 1 << 20;

// Words a failure that Qt itself reported. check_ended() calls it last, after the faults noted in
// Transfer, because an abort of our own would also show up here as a cancelled operation.
QString network_reason(const QNetworkReply &reply, const QString &name)
{
    const int status = reply.attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    switch (reply.error()) {
    case QNetworkReply::ContentNotFoundError:
        return QStringLiteral("le serveur des versions n'a pas de fichier « %1 » (erreur HTTP %2).")
            .arg(name)
            .arg(status);
    case QNetworkReply::ConnectionRefusedError:
        return QStringLiteral("le serveur des versions refuse la connexion (%1).").arg(reply.url().host());
    case QNetworkReply::HostNotFoundError:
        return QStringLiteral("le serveur des versions (%1) est introuvable : vérifiez la connexion à Internet.")
            .arg(reply.url().host());
    // Qt's transfer timeout ends a stalled reply as a cancelled operation, hence the two codes for
    // one message.
    case QNetworkReply::OperationCanceledError:
    case QNetworkReply::TimeoutError:
        return QStringLiteral("le serveur des versions ne répond plus (pendant le téléchargement de « %1 »).")
            .arg(name);
    case QNetworkReply::RemoteHostClosedError:
        return QStringLiteral("le serveur des versions a coupé la connexion pendant le téléchargement de « %1 ».")
            .arg(name);
    case QNetworkReply::SslHandshakeFailedError:
        return QStringLiteral("la connexion sécurisée au serveur des versions a échoué : %1.").arg(reply.errorString());
    default:
        break;
    }
    // The status stays 0 when no HTTP answer came; any other value means that the server replied
    // and said no.
    if (status != 0)
        return QStringLiteral("le serveur des versions a refusé « %1 » (erreur HTTP %2).").arg(name).arg(status);
    return QStringLiteral("échec du téléchargement de « %1 » : %2.").arg(name, reply.errorString());
}

} // namespace

QString stopped_reason()
{
    return QStringLiteral("mise à jour interrompue.");
}

QString unsafe_address_reason(const QUrl &url)
{
    return QStringLiteral("l'adresse des versions %1 n'est pas sûre : seule une adresse « https » est acceptée.")
        .arg(url.toDisplayString());
}

QString write_failure(const QString &folder, const QString &why)
{
    return QStringLiteral("impossible d'écrire dans le dossier %1 : %2.").arg(QDir::toNativeSeparators(folder), why);
}

ReleaseFetch::ReleaseFetch(QNetworkAccessManager &network, const Releases &releases, const std::atomic<bool> &stop,
                           const QElapsedTimer &clock, QString folder)
    : m_network(network), m_releases(releases), m_stop(stop), m_clock(clock), m_folder(std::move(folder))
{}

// The callback never reports an error, so the size limit is the one bound on what accumulates
// here. No progress is asked for.
QByteArray ReleaseFetch::to_memory(const QUrl &url, const QString &name)
{
    QByteArray content;
    fetch(url, name, small_file_limit,
          [&](const QByteArray &chunk) {
              content.append(chunk);
              return QString();
          },
          {});
    return content;
}

// Hashes the bytes as they arrive, so the sum is that of what was received, without a second read
// of the file. When the transfer fails, the Refusal leaves a partial file at `path`; removing it
// is up to the caller.
QByteArray ReleaseFetch::to_file(const QUrl &url, const QString &name, const QString &path, qint64 max_size,
                                 const std::function<void(int)> &progress)
{
    // Unbuffered: a full disk is then told by the write that meets it.
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Unbuffered))
        throw Refusal{write_failure(m_folder, file.errorString())};
    QCryptographicHash hash(QCryptographicHash::Sha256);
    fetch(
        url, name, max_size,
        [&](const QByteArray &chunk) {
            hash.addData(chunk);
            // A short write counts as a failure as well as an outright error. The text returned
            // makes follow() abort, and check_ended() then throws it with the folder's name.
            if (file.write(chunk) == chunk.size())
                return QString();
            // Qt has no words of its own for a full disk.
            return QStorageInfo(m_folder).bytesAvailable() < chunk.size() ? QStringLiteral("le disque est plein")
                                                                          : file.errorString();
        },
        progress);
    if (!file.flush())
        throw Refusal{write_failure(m_folder, file.errorString())};
    return hash.result().toHex();
}

// Filled by the callbacks of follow() and read by check_ended() once the loop is over. Faults are
// stored rather than thrown because an exception must not travel through Qt's event loop.
struct ReleaseFetch::Transfer
{
    qint64 received = 0;
    QString write_error; // what `take` said
    QUrl unsafe_hop; // a redirect refused
    bool too_big = false;
    bool too_slow = false;
    bool too_long = false;
    QList<QPair<qint64, qint64>> samples; // (ms since the start, bytes received)
};

void ReleaseFetch::fetch(const QUrl &url, const QString &name, qint64 max_size,
                         const std::function<QString(const QByteArray &)> &take,
                         const std::function<void(int)> &progress)
{
    // Spares a stopped update the opening of one more connection.
    if (m_stop)
        throw Refusal{stopped_reason()};
    QNetworkRequest request(url);
    // Each hop of a redirect is checked as the address itself is: Qt's own
    // policies would follow one from the loopback address to any plain-HTTP host.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::UserVerifiedRedirectPolicy);
#if QT_VERSION >= QT_VERSION_CHECK(6, 7, 0)
    request.setTransferTimeout(std::chrono::milliseconds(m_releases.stall_ms));
#else
    request.setTransferTimeout(m_releases.stall_ms);
#endif
    const std::unique_ptr<QNetworkReply> reply(m_network.get(request));
    Transfer transfer;
    follow(*reply, transfer, max_size, take, progress);
    check_ended(*reply, transfer, url, name);
}

void ReleaseFetch::follow(QNetworkReply &reply, Transfer &transfer, qint64 max_size,
                          const std::function<QString(const QByteArray &)> &take,
                          const std::function<void(int)> &progress) const
{
    // Under this policy Qt holds the redirect until redirectAllowed() is emitted. A refused hop is
    // kept, so that the message can name it.
    QObject::connect(&reply, &QNetworkReply::redirected, &reply, [&](const QUrl &to) {
        if (trusted_address(to)) {
            emit reply.redirectAllowed();
            return;
        }
        transfer.unsafe_hop = to;
        reply.abort();
    });
    QObject::connect(&reply, &QNetworkReply::readyRead, &reply, [&] {
        const QByteArray chunk = reply.readAll();
        transfer.received += chunk.size();
        // Counted before the chunk is handed on, so nothing past the limit is kept. With a limit
        // of 1048576 and 1048000 bytes already in, a chunk of 1000 makes 1049000: the transfer
        // aborts and that chunk is dropped.
        if (transfer.received > max_size) {
            transfer.too_big = true;
            reply.abort();
            return;
        }
        transfer.write_error = take(chunk);
        if (!transfer.write_error.isEmpty())
            reply.abort();
    });
    if (progress)
        QObject::connect(&reply, &QNetworkReply::downloadProgress, &reply, [&](qint64 got, qint64 total) {
            // The total is -1 when the server gives no length, and no percentage is told then.
            // Otherwise 150 bytes of 600 give 25.
            if (total > 0)
                progress(int(100 * qMin(got, total) / total));
        });
    QEventLoop loop;
    QObject::connect(&reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    QElapsedTimer since_start;
    since_start.start();
    // The stop flag is a plain atomic that wakes nobody, so it is looked at every 50 ms, along
    // with the speed and the time spent.
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, &reply, [&] {
        if (m_stop || too_slow_or_long(transfer, since_start.elapsed()))
            reply.abort();
    });
    poll.start(50);
    // A reply that had already finished would not emit its signal again, and the loop would never
    // quit.
    if (!reply.isFinished())
        loop.exec();
}

bool ReleaseFetch::too_slow_or_long(Transfer &transfer, qint64 now) const
{
    // A trickle that never stalls is given up all the same, and so is an
    // update that has taken too long, so that none lasts for ever.
    QList<QPair<qint64, qint64>> &samples = transfer.samples;
    samples.append({now, transfer.received});
    // Leaves at the front the newest sample that is at least a full window old. For a window of
    // 20000 ms and samples at 0, 50 and 100, a call at 20050 drops the first: the one at 50 is now
    // exactly 20000 old. The sample just added always remains, so first() below has something to
    // read.
    while (samples.size() > 1 && now - samples.at(1).first >= m_releases.slow_window_ms)
        samples.removeFirst();
    const auto &oldest = samples.first();
    // No verdict until a full window has passed. Both sides are multiplied out to avoid a
    // division: for a floor of 10000 bytes per second over 20000 ms, 150000 bytes received give
    // 150000000 against 200000000, which is too slow.
    if (now - oldest.first >= m_releases.slow_window_ms
        && (transfer.received - oldest.second) * 1000 < m_releases.slowest_bytes_per_second * (now - oldest.first))
        transfer.too_slow = true;
    else if (m_clock.elapsed() > m_releases.whole_update_ms)
        transfer.too_long = true;
    return transfer.too_slow || transfer.too_long;
}

void ReleaseFetch::check_ended(const QNetworkReply &reply, const Transfer &transfer, const QUrl &url,
                               const QString &name) const
{
    // The order is from cause to effect. A stop or a noted fault aborts the reply, so its own
    // error, checked further down, would hide the real reason.
    if (m_stop)
        throw Refusal{stopped_reason()};
    if (!transfer.unsafe_hop.isEmpty())
        throw Refusal{unsafe_address_reason(transfer.unsafe_hop)};
    if (!transfer.write_error.isEmpty())
        throw Refusal{write_failure(m_folder, transfer.write_error)};
    if (transfer.too_big)
        throw Refusal{QStringLiteral("le fichier « %1 » du serveur des versions est anormalement gros.").arg(name)};
    if (transfer.too_slow)
        throw Refusal{
            QStringLiteral("le serveur des versions est trop lent (moins de %1 ko/s pendant %2 s, pour « %3 »).")
                .arg(m_releases.slowest_bytes_per_second / 1000)
                .arg(m_releases.slow_window_ms / 1000)
                .arg(name)};
    if (transfer.too_long)
        throw Refusal{QStringLiteral("la mise à jour dure depuis plus de %1 minutes : elle est abandonnée.")
                          .arg(m_releases.whole_update_ms / 60000)};
    if (reply.error() != QNetworkReply::NoError)
        throw Refusal{network_reason(reply, name)};
    // A connection closed early can pass for the end of the body.
    bool length_given = false;
    // Without a Content-Length, length_given stays false and the size can't be compared.
    const qint64 length = reply.header(QNetworkRequest::ContentLengthHeader).toLongLong(&length_given);
    if (length_given && transfer.received < length)
        throw Refusal{
            QStringLiteral("le serveur des versions a coupé la connexion pendant le téléchargement de « %1 ».")
                .arg(name)};
    const int status = reply.attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    // An answer Qt does not count as an error can still carry something other than the whole file,
    // so 200 alone is accepted. The test covers http and https; other schemes have no such status.
    if (url.scheme().startsWith(QLatin1String("http")) && status != 200)
        throw Refusal{
            QStringLiteral("le serveur des versions a refusé « %1 » (réponse HTTP %2).").arg(name).arg(status)};
}

} // namespace engine_install
