#pragma once

#include <QByteArray>
#include <QElapsedTimer>
#include <QString>
#include <QUrl>

#include <atomic>
#include <functional>

class QIODevice;
class QNetworkAccessManager;
class QNetworkReply;

namespace engine_install {

struct Releases;

// A step of an update refused or failed: the whole update ends there.
struct Refusal
{
    QString reason;
};

// "mise à jour interrompue.": what a stopped update says.
QString stopped_reason();
// Why releases are not fetched from `url`, or through it.
QString unsafe_address_reason(const QUrl &url);
// Why nothing could be written in `folder`, in French.
QString write_failure(const QString &folder, const QString &why);

// The transfers of one update, on the thread that runs it. Each throws a
// Refusal, in French, when the server refuses, cuts, stalls or trickles,
// when the file is larger than allowed, when the whole update has gone on
// too long, and when the disk is full.
class ReleaseFetch
{
public:
    // `clock` runs since the update began; `folder` is where files are written.
    ReleaseFetch(QNetworkAccessManager &network, const Releases &releases, const std::atomic<bool> &stop,
                 const QElapsedTimer &clock, QString folder);

    // A small published file (a list of sums, a signature), in memory.
    QByteArray to_memory(const QUrl &url, const QString &name);
    // Into the file at `path`; returns its SHA-256 in hex. `progress` hears
    // each step, in percent of the file.
    QByteArray to_file(const QUrl &url, const QString &name, const QString &path, qint64 max_size,
                       const std::function<void(int)> &progress);

private:
    // Hands each piece received to `take`, which returns an error text to
    // abort the transfer with, or an empty one.
    void fetch(const QUrl &url, const QString &name, qint64 max_size,
               const std::function<QString(const QByteArray &)> &take, const std::function<void(int)> &progress);
    struct Transfer; // what one transfer met on its way
    // Runs `reply` to its end, aborted at the first fault met.
    void follow(QNetworkReply &reply, Transfer &transfer, qint64 max_size,
                const std::function<QString(const QByteArray &)> &take, const std::function<void(int)> &progress) const;
    // Notes the bytes received `now` (ms since the start); true once the
    // transfer is too slow or the whole update too long.
    bool too_slow_or_long(Transfer &transfer, qint64 now) const;
    // Throws the Refusal that tells the first fault the transfer met.
    void check_ended(const QNetworkReply &reply, const Transfer &transfer, const QUrl &url, const QString &name) const;

    QNetworkAccessManager &m_network;
    const Releases &m_releases;
    const std::atomic<bool> &m_stop;
    const QElapsedTimer &m_clock;
    QString m_folder;
};

} // namespace engine_install
