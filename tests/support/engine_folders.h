#pragma once

#include "fixture_server.h"
#include "job_runner.h"
#include "release_fixture.h"

#include <QTemporaryDir>

#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>

namespace engine_install {
class EngineUpdate;
}

// What the tests of the program's own engine share: its folder as an earlier
// release of the program left it, an update run as the window runs it, a
// job on whatever engine a folder gives, and the folder's state file by file.

// What each test of the engine's installation sets up first: a home of its
// own, the check that no process outlives a test, the release served, and
// media for the jobs that follow an update.
struct ReleaseScene
{
    QTemporaryDir work;
    std::unique_ptr<ReleaseFixture> release;
    std::unique_ptr<FixtureServer> media;

    // Empty, or what failed.
    QString start();
};

enum class PreviousEngine {
    None,
    Versioned, // the previous yt-dlp in a release folder of its own, with its record
};

// A new engine folder under `work`, holding `previous` with Deno 2.9.6.
// `signed_at` is the record's signature time of a versioned yt-dlp.
QString make_engine_folder(const QString &work, const ReleaseFixture &release, PreviousEngine previous,
                           qint64 signed_at = 1764547200 /* 2026-12-01 */);

struct UpdateRun
{
    bool success = false;
    bool news = false;
    QString reason;
    QString versions;
    QString passed_over; // the newest, left for the previous release
    QStringList statuses;
    QList<int> progress;
    qint64 check_ms = 0; // the new release's trial
};
using DuringRun = std::function<void(engine_install::EngineUpdate &, const UpdateRun &)>;

// An update to its end on a thread of its own, then its install, as the
// window does; `during` sees each status and progress.
UpdateRun run_update(const engine_install::Releases &releases, const QString &folder, const DuringRun &during = {},
                     bool nightly = false);

struct EngineJob
{
    JobResult result;
    QString engine; // the version and path of the yt-dlp its log names
    QStringList processes; // what ran between its inspection and its download
};

// A music job on `url` with the engine that `folder` gives, as the program
// chooses it; through our helper, or yt-dlp's command line alone.
EngineJob run_engine_job(const QString &folder, const QString &url, bool helper = true);

// The yt-dlp that jobs of `folder` start now, its links resolved.
QString current_yt_dlp(const QString &folder);

// Every file and folder below `folder`, each with its SHA-256 ("folder"
// for a folder, "-> TARGET" for a link); the files that record a release's
// use are left out.
QMap<QString, QByteArray> folder_state(const QString &folder);

// The folder holds the current yt-dlp and Deno 2.9.6 as an update installs
// them, and nothing of an earlier release or an update under way.
void check_good_install(const QString &folder, const ReleaseFixture &release);
