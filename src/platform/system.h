#pragma once

#include <QString>

// What differs from one system to the other in what the program says: the
// system itself, for the words of what to install and where, and how a
// child's crash is named.
namespace platform {

enum class System { Linux, Windows };
// The system this build is for.
System this_system();
// A child's crash as the system tells it: "signal 11" on Linux; on Windows
// the exception's code, in hex as everywhere there ("code 0xC0000005").
QString crash_name(int exit_code);

} // namespace platform
