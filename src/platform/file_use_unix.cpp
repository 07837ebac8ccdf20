/*
 * Keeps a flock(2) lock for as long as a FileUse lives: closing its descriptor releases the lock.
 */
#include "platform/file_use.h"

#include <QFile>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace platform {

std::unique_ptr<FileUse> FileUse::take(const QString &path, Mode mode)
{
    const int descriptor = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CREAT | O_CLOEXEC, 0644);
    if (descriptor < 0)
        return nullptr;
    // Shared has no LOCK_NB and so waits while another holds the file alone; Alone fails at once.
    if (::flock(descriptor, mode == Mode::Shared ? LOCK_SH : LOCK_EX | LOCK_NB) != 0) {
        ::close(descriptor);
        return nullptr;
    }
    return std::unique_ptr<FileUse>(new FileUse(descriptor));
}

FileUse::~FileUse()
{
    if (m_handle >= 0)
        ::close(int(m_handle));
}

} // namespace platform
