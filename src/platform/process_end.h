#pragma once

// Platform layer: how the program ends once its window and every thread
// and child of its own are gone.
namespace platform {

// Ends the process with `code`. On Windows the C and C++ runtimes' own
// teardown is not run: MinGW's libstdc++ can hang for good in its
// DLL_PROCESS_DETACH after Windows ended a thread of Qt's that held one
// of its locks, and nothing of ours is left to tear down by then.
int end_process(int code);

} // namespace platform
