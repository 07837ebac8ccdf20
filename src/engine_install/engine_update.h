#pragma once

#include "engine_install/engine_folder.h"

#include <QDateTime>
#include <QElapsedTimer>
#include <QObject>
#include <QString>

#include <optional>

#include <atomic>
#include <functional>
#include <memory>

class QLockFile;

namespace engine {
class OwnedFolder;
}

namespace engine_install {

class ReleaseFetch;

// Fetches the latest yt-dlp and Deno into the engine folder, each checked
// before anything of it runs: yt-dlp's sums must carry its release key's
// signature and list the file's SHA-256; Deno's archive must match the sum
// published beside it. Both must then answer `--version` with a release we
// accept, and be no older than what is installed, by its version and by the
// time its sums were signed. Then run() puts them in place: Deno over the old
// one, yt-dlp in a folder of its release, switched to by one rename, so that
// a job running the previous release ends on it. The folder's lock is held
// from the first look to the last rename.
// What a release server publishes now, as its checked files say.
struct Published
{
    qint64 signed_at = 0; // when yt-dlp's sums were signed
    QByteArray yt_dlp_sum;
};

// What the folder holds, as recorded when it was installed.
struct Installed
{
    std::optional<InstalledRelease> release; // none: no release of ours
    bool tree_intact = true; // the release's unpacked tree is as it was made
    QByteArray set_aside; // the release the user left for the previous one: not taken again
};

// What an update does with yt-dlp.
struct Decision
{
    QString refusal; // in French: nothing is done
    bool fetch = false; // a release other than the one installed
    bool remake = false; // the same release, its tree made again from the ZIP kept beside it
};

// The policy alone, without a transfer or a file: a release signed before
// the installed one is refused (a replay), whichever its channel; one of
// another file is fetched, unless the user left that file; a tree that
// changed since it was made is made again.
Decision decide(const Published &published, const Installed &installed);

class EngineUpdate : public QObject
{
    Q_OBJECT

public:
    // Which releases an update follows: those of the channel in use (and,
    // on the nightly one, a stable release as new as the build in use, which
    // brings the engine back to stable), or the newest nightly build.
    enum class Follow { ChannelInUse, Nightly };

    explicit EngineUpdate(Releases releases, QString folder = engine_folder(), Follow follow = Follow::ChannelInUse,
                          QObject *parent = nullptr);
    // Removes what was fetched and not installed, and frees the folder.
    ~EngineUpdate() override;

    // Ends run() soon, leaving everything as it was. Thread-safe.
    void request_stop();

    // Whether the run put a newer release in place.
    bool brings_news() const { return m_news; }
    // "yt-dlp 2026.12.06 et Deno 2.9.6": what the folder holds after the run.
    QString versions() const;
    // The newest release published, when it is the one the user left for the
    // previous (its version), and so was not taken again; else empty.
    QString passed_over() const { return m_passed_over; }
    // How long the new release's trial took, in ms; 0: none was tried.
    qint64 check_ms() const { return m_check_ms; }

    static QString error_prefix();

signals:
    void update_progress(int percent);
    void update_status(const QString &text);
    // `reason` is in French, empty on success.
    void finished(const QString &reason, bool success);

public slots:
    void run();

private:
    // What the update fetched and checked, waiting to be put in place.
    struct Staged
    {
        QString yt_dlp_tree; // a release's unpacked folder; empty: yt-dlp stays
        InstalledRelease yt_dlp; // its record, but for the folder it goes to
        QString deno; // Deno's program; empty: Deno stays
        DenoRecord deno_record;
    };
    // What the release server publishes now, and Deno's archive sum.
    struct Looked
    {
        Published yt_dlp;
        QByteArray deno_sum;
    };

    void steps();
    void take_lock();
    Looked look(Channel channel);
    Published look_yt_dlp(const QUrl &address);
    // On the nightly channel: the stable release, when it is as new as the
    // build in use; nothing else is staged.
    bool take_stable_if_as_new();
    // Starts the staged release as a job would: our helper loads it and
    // YouTube's extractor. Returns its version; throws the reason.
    QString check_staged(const QString &launcher);
    // Whether the Deno installed must be fetched again: its release changed,
    // it is damaged (its sum differs) or does not start, or is too old.
    // `version`: the installed one's, when it stays.
    bool deno_needed(const QByteArray &sum, QString *version);
    // Progress of a file's transfer, told as the part from..to of the whole.
    std::function<void(int)> progress_between(int from, int to);
    // Stage the release and return its version.
    QString stage_yt_dlp(const Published &published, Channel channel, int from, int to);
    QString stage_deno(const QByteArray &sum, int from, int to);
    QString new_temporary(const QString &name) const;
    // Renames the checked files over the old ones; throws the reason when it fails.
    void put_in_place();
    void put_deno_in_place();
    void put_yt_dlp_in_place();
    void discard_staged();

    Releases m_releases;
    QString m_folder;
    Follow m_follow;
    std::atomic<bool> m_stop{false};
    std::unique_ptr<QLockFile> m_lock;
    std::unique_ptr<engine::OwnedFolder> m_staging; // what is being fetched
    QElapsedTimer m_clock;
    std::optional<InstalledRelease> m_installed;
    QString m_remade_from; // the kept ZIP of an installed tree found changed
    ReleaseFetch *m_fetch = nullptr; // lives during run(), on its thread
    Staged m_staged;
    bool m_news = false;
    QByteArray m_key; // the armored release key
    qint64 m_check_ms = 0;
    QDateTime m_switched_at;
    // What the folder holds after the run.
    QString m_yt_dlp_version;
    QString m_deno_version;
    QString m_passed_over;
};

} // namespace engine_install
