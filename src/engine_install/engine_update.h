#pragma once

#include "engine_install/engine_folder.h"

#include <QElapsedTimer>
#include <QObject>
#include <QString>

#include <optional>

#include <atomic>
#include <memory>

class QCryptographicHash;
class QIODevice;
class QLockFile;
class QNetworkAccessManager;

namespace engine {
class OwnedFolder;
}

namespace engine_install {

// Fetches the latest yt-dlp and Deno into the engine folder, each checked
// before anything of it runs: yt-dlp's sums must carry its release key's
// signature and list the file's SHA-256; Deno's archive must match the sum
// published beside it. Both must then answer `--version` with a release we
// accept, and be no older than what is installed, by its version and by the
// time its sums were signed. run() leaves the checked files in a folder of
// its own; install() puts them in place: Deno over the old one, yt-dlp in a
// folder of its release, switched to by one rename. The folder's lock is held
// during run() and again during install(), never between.
class EngineUpdate : public QObject
{
    Q_OBJECT

public:
    explicit EngineUpdate(Releases releases, QString folder = engine_folder(), QObject *parent = nullptr);
    // Removes what was fetched and not installed, and frees the folder.
    ~EngineUpdate() override;

    // Ends run() soon, leaving everything as it was. Thread-safe.
    void request_stop();

    // After a run that succeeded, once its thread is done: renames the
    // checked files over the old ones. Returns the reason in French when it
    // fails; the old engine then stays.
    QString install();

    // Whether the run found a release newer than what the folder holds.
    bool brings_news() const { return !m_staged_yt_dlp.isEmpty() || !m_staged_deno.isEmpty(); }
    // "yt-dlp 2026.12.06 et Deno 2.9.6": what the folder holds once installed.
    QString versions() const;

    static QString error_prefix();

signals:
    void progress_changed(int percent);
    void update_status(const QString &text);
    // `reason` is in French, empty on success.
    void finished(const QString &reason, bool success);

public slots:
    void run();

private:
    void steps();
    void take_lock();
    QByteArray fetch_to_memory(const QUrl &url, const QString &name);
    // Into `file` or `memory`, hashed into `hash` when given.
    void fetch(const QUrl &url, const QString &name, QIODevice *file, QByteArray *memory, QCryptographicHash *hash,
               qint64 max_size, int from, int to);
    // Fetches `url` into the file at `path`; returns its SHA-256 in hex.
    QByteArray fetch_to_file(const QUrl &url, const QString &name, const QString &path, qint64 max_size, int from,
                             int to);
    QString stage_yt_dlp(const QByteArray &sum, int from, int to);
    QString stage_deno(const QByteArray &sum, int from, int to);
    QString new_temporary(const QString &name) const;
    // Why nothing could be written in the folder, in French.
    QString write_failure(const QString &why) const;
    void discard_staged();

    Releases m_releases;
    QString m_folder;
    std::atomic<bool> m_stop{false};
    std::unique_ptr<QLockFile> m_lock;
    std::unique_ptr<engine::OwnedFolder> m_staging; // what is being fetched
    QElapsedTimer m_clock;
    std::optional<InstalledRelease> m_installed;
    qint64 m_signed_at = 0;
    QByteArray m_yt_dlp_sum;
    QByteArray m_tree_sum;
    QString m_remade_from; // the kept ZIP of an installed tree found changed
    QByteArray m_deno_binary_sum;
    QNetworkAccessManager *m_network = nullptr; // lives during run(), on its thread
    QString m_staged_yt_dlp;
    QString m_staged_deno;
    QByteArray m_deno_sum;
    QString m_yt_dlp_version;
    QString m_deno_version;
};

} // namespace engine_install
