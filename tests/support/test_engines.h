#pragma once

#include <QString>
#include <QStringList>

#include <functional>
#include <memory>

namespace engine {
class Engine;
}

// A real yt-dlp engine for each job, every process started by the job, so
// that nothing of the engine outlives a job.
std::function<std::shared_ptr<engine::Engine>()> real_engine_factory();
// The program's Python helper of the engine, in the source tree.
QString engine_helper_script();

// A folder that holds these programs, as PATH finds them now, and nothing
// else (those not found are left out); the same folder for the same list.
QString folder_of(const QStringList &programs);
// A folder with yt-dlp and nothing else, to run the engine without FFmpeg.
QString engine_without_ffmpeg_folder();

// A folder with a yt-dlp that is a shell script running the real one: to
// the program a standalone build, run on the command line, never through
// its helper.
QString command_line_engine_folder();

// Folder holding the fake yt-dlp built for the tests.
QString fake_engine_folder();

// A folder of stand-in JavaScript runtimes, for PATH: each of `runtimes`,
// "NAME=TEXT" (NAME "deno", "node", "qjs" or "bun"), a script that prints
// TEXT as that runtime prints its version. The same folder for the same list.
QString runtime_stand_ins(const QStringList &runtimes);
// A Node.js that yt-dlp uses, as one stand-in.
inline const QString usable_node = QStringLiteral("node=v22.12.0");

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
