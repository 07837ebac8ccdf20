/*
 * Hands the code back and ends nothing; the caller still has to exit.
 */
#include "platform/process_end.h"

namespace platform {

int end_process(int code)
{
    return code;
}

} // namespace platform
