#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>

namespace engine {
class Engine;
}

// A real yt-dlp engine for each job, every process started by the job, so
// that nothing of the engine outlives a job.
std::function<std::shared_ptr<engine::Engine>()> real_engine_factory();
// The program's Python helper of the engine, in the source tree.
QString engine_helper_script();

// Points HOME and the XDG folders at a fresh temporary folder for the whole
// test process (the download folder becomes HOME/Downloads), and keeps any
// proxy of the machine out of the engine's way; temporary files go to a
// folder of the process's own (HOME/tmp). Returns the download folder.
// Call before anything asks for the output template.
QString use_temporary_home();

// Processes other than this one whose environment carries this test run's
// mark, set by use_temporary_home(): whatever the program started, even
// those that outlived their parent. A stopped job's grandchildren are killed
// but cannot be waited for, as they are not ours: check with the macro below.
QStringList leftover_processes();

// The live processes this one started itself, with their command lines:
// a job's own, without what they run in turn (a child of theirs caught
// between fork and exec still bears their command line).
QStringList job_processes();

// Fails the test unless none is left within `ms` milliseconds, naming those left.
#define QTRY_NO_LEFTOVER_PROCESSES(ms)                                                                                 \
    QTRY_VERIFY2_WITH_TIMEOUT(leftover_processes().isEmpty(),                                                          \
                              qPrintable(leftover_processes().join(QLatin1Char('\n'))), ms)

// A folder that holds these programs, as PATH finds them now, and nothing
// else (those not found are left out); the same folder for the same list.
QString folder_of(const QStringList &programs);
// A folder with yt-dlp and nothing else, to run the engine without FFmpeg.
QString engine_without_ffmpeg_folder();

// Aborts the test run when a QProcess or a QThread is destroyed while it
// still runs. Call once the test framework is set up (initTestCase).
void install_running_object_check();

// Folder holding the fake yt-dlp built for the tests.
QString fake_engine_folder();

// Sets an environment variable for its lifetime.
// For a test whose stand-in engine answers `--version` its own way: what
// was read before it, and what it reads, are forgotten.
class FreshVersions
{
public:
    FreshVersions();
    ~FreshVersions();
    FreshVersions(const FreshVersions &) = delete;
    FreshVersions &operator=(const FreshVersions &) = delete;
};

class EnvironmentOverride
{
public:
    EnvironmentOverride(const char *name, const QByteArray &value);
    ~EnvironmentOverride();
    EnvironmentOverride(const EnvironmentOverride &) = delete;
    EnvironmentOverride &operator=(const EnvironmentOverride &) = delete;

private:
    const char *m_name;
    std::optional<QByteArray> m_previous;
};

// Puts a folder first on PATH for its lifetime (or takes PATH away).
class PathOverride
{
public:
    explicit PathOverride(const QString &folder_first);
    static PathOverride without_path();
    static PathOverride only(const QString &folder);

private:
    explicit PathOverride(const QByteArray &path);
    std::unique_ptr<EnvironmentOverride> m_path;
};

// Redirects the process's standard output to a file while it lives.
class StdoutCapture
{
public:
    StdoutCapture();
    ~StdoutCapture();
    QString text();
    // The captured text without the test framework's own log lines.
    QString program_output();

private:
    int m_saved = -1;
    QString m_file;
    bool m_done = false;
    QByteArray m_text;
};

// Command lines of the running processes that mention `needle`, this test
// process excluded.
QStringList processes_mentioning(const QString &needle);

// Every file below `folder`, as paths relative to it, sorted.
QStringList files_below(const QString &folder);
