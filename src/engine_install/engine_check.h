#pragma once

#include "engine_install/engine_folder.h"

#include <QString>

#include <atomic>

namespace engine_install {

// Whether the engine a job would run can read today's YouTube, as far as its
// version and the JavaScript runtimes at hand tell, before any job.
struct EngineCheck
{
    QString version; // as `--version` prints it; empty: unreadable, nothing is said
    bool missing = false; // no yt-dlp anywhere: beside the program, of the program's own, or on PATH
    bool own = false; // the program's own engine, not the system's
    bool too_old = false; // older than the first release that reads today's YouTube
    bool no_runtime = false; // a current release, but no JavaScript runtime it would use
    QString refusals; // why those found do not serve, in French; empty when none was found

    bool current() const { return !missing && (version.isEmpty() || (!too_old && !no_runtime)); }
    // What the window says under « Valider », in French; empty when current.
    QString line() const;
};

// Reads the version of `choice`'s yt-dlp (known already in this process, or
// asked with `--version`): call it off the window's thread. `stop` ends it
// at once.
EngineCheck check_engine(const EngineChoice &choice, const std::atomic<bool> *stop = nullptr);

} // namespace engine_install
