#pragma once

#include "engine/engine.h"
#include "engine/ytdlp/ytdlp_options.h"
#include "engine/ytdlp/ytdlp_output.h"
#include "engine/ytdlp/ytdlp_version.h"
#include "platform/child_process.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <atomic>
#include <functional>
#include <memory>
#include <vector>

class QThread;

namespace engine::detail {

using platform::ChildEnd;
using platform::ChildExit;
using platform::ChildOutput;
using platform::ChildProcess;
using platform::follow_child;
using platform::start_child;
using platform::StartFailure;

// How to run our helper for `program`: when the yt-dlp that PATH finds is a
// Python script that runs yt_dlp's main only as a program (as Debian's and
// pip's do, and yt-dlp's official ZIP build), its own interpreter runs the
// helper, which loads that script first and so uses the same yt_dlp. Empty
// otherwise (a standalone build, a shell wrapper, no helper).
QStringList helper_command(const QString &program, const QString &helper_script);
// What the helper is started with besides: the token its marks carry, and
// the run's mark.
QStringList helper_environment();
// The mark ("NAME=VALUE") in the environment of every process a job runs,
// which the note of its process group names: what a next start ends of a
// killed program's job, and nothing else.
QString run_mark();

// The ways one job starts yt-dlp, and the processes it keeps between its
// steps: a process started before the job (warm), our helper, the
// download's yt-dlp waiting for its options (standby), or one run of the
// command line. Used on the job's thread, but for request_stop().
class YtDlpLauncher
{
public:
    YtDlpLauncher(QString program, QString helper_script, QString deno, bool warm_up);

    const QString &deno() const { return m_deno; }
    bool stopped() const { return m_stop.load(); }
    const std::atomic<bool> *stop_flag() const { return &m_stop; }
    void request_stop() { m_stop.store(true); }

    // Before the job: the inspection's process, waiting (the helper says its
    // version itself; the command line's version is asked meanwhile).
    void warm_up();
    // The job runs on `thread`: its pipes are read and written from there.
    void move_to_thread(QThread *thread);

    // How the helper would run now (empty: the command line alone).
    QStringList helper_now() const { return helper_command(m_program, m_helper_script); }

    // Inspects `url` with the options `options_for(version)` gives, on the
    // process started ahead when it runs what would run now: our helper,
    // kept then for the download, when it loads yt_dlp; else the command
    // line, the download's own yt-dlp started meanwhile so that its Python
    // start-up is over by the time its options are known. `take` reads the
    // outcome; when it throws, what was kept for the download goes.
    void inspect(const QString &url, const std::function<QStringList(const QString &version)> &options_for,
                 const std::function<void(const RunOutcome &)> &take);

    // The processes the inspection kept, taken by one download so that they
    // end with it, on the job's thread.
    class Download
    {
    public:
        // One run with `options` on `urls`: a request to the helper while it
        // runs, else handed to the waiting yt-dlp when it can take them, else
        // a process of its own.
        RunOutcome run(const QStringList &options, const QStringList &urls, const std::vector<ProgressCallback> &hooks);
        // Each run's process group is written to `file` as it starts, so
        // that the next start ends what a killed program left of it.
        void note_groups_in(const QString &file) { m_group_note = file; }

    private:
        friend class YtDlpLauncher;
        Download(const YtDlpLauncher &launcher, std::unique_ptr<ChildProcess> helper,
                 std::unique_ptr<ChildProcess> standby)
            : m_launcher(launcher), m_helper(std::move(helper)), m_standby(std::move(standby))
        {}

        const YtDlpLauncher &m_launcher;
        std::unique_ptr<ChildProcess> m_helper;
        std::unique_ptr<ChildProcess> m_standby;
        QString m_group_note;
    };
    Download download() { return Download(*this, std::move(m_helper), std::move(m_standby)); }

    // yt-dlp's version, read once per executable found and kept for the
    // process; empty when it cannot be read. The options depend on it, so it
    // is known before the first run.
    QString engine_version();

private:
    // The process started ahead, when it runs what would be run now
    // (`helper`, as helper_now() gave it); none otherwise.
    std::unique_ptr<ChildProcess> take_warm(const QStringList &helper);
    // The helper to inspect with, `warm` when given, with its version read;
    // none when it cannot load yt_dlp.
    std::unique_ptr<ChildProcess> open_helper(const QStringList &helper, std::unique_ptr<ChildProcess> warm);
    void start_standby();
    // One request to the helper, followed to its end mark; the helper
    // stays. `unavailable`: the helper found no yt_dlp to load.
    RunOutcome step(ChildProcess &helper, const QStringList &arguments, const std::vector<ProgressCallback> *hooks,
                    bool collect, bool *unavailable = nullptr) const;
    // Runs yt-dlp with `options` on `urls`: handed to `waiting`, a yt-dlp
    // already started on standby_arguments(), when it can take them, else in
    // a process of its own.
    RunOutcome run_on(std::unique_ptr<ChildProcess> waiting, const QStringList &options, const QStringList &urls,
                      const std::vector<ProgressCallback> *hooks, bool collect,
                      const std::function<void(const ChildProcess &)> &started = {}) const;
    // Follows `child` to its end, or to the end of one helper step.
    RunOutcome follow(ChildProcess &child, const std::vector<ProgressCallback> *hooks, bool collect, bool helper_step,
                      bool *unavailable = nullptr) const;
    std::unique_ptr<ChildProcess> start(const QStringList &arguments, bool open_input) const;
    // The helper's first line names the yt-dlp it loaded: its version is
    // then known without a `--version` run, a second Python start. False
    // when the helper cannot load yt_dlp.
    bool read_helper_version(ChildProcess &started);
    // Starts `yt-dlp --version` for the engine PATH finds now, unless its
    // version is known already.
    void start_version_probe();

    QString m_program;
    QString m_helper_script;
    QString m_deno; // handed to yt-dlp by path; empty: its own search
    bool m_warm_up = false;
    std::atomic<bool> m_stop{false};
    std::unique_ptr<ChildProcess> m_version_probe;
    EngineIdentity m_probed;
    std::unique_ptr<ChildProcess> m_standby;
    // Started before the job, with the PATH and helper command of then.
    std::unique_ptr<ChildProcess> m_warm;
    QByteArray m_warm_path;
    QStringList m_warm_command;
    std::unique_ptr<ChildProcess> m_helper;
};

} // namespace engine::detail
