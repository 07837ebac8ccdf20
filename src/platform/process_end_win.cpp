/*
 * Flushes stdio by hand, because TerminateProcess skips the runtime's flush at exit.
 */
#include "platform/process_end.h"

#include <cstdio>

#include <windows.h>

namespace platform {

int end_process(int code)
{
    std::fflush(nullptr);
    TerminateProcess(GetCurrentProcess(), UINT(code));
    return code;
}

} // namespace platform
