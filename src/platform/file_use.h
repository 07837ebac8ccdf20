#pragma once

#include <QString>

#include <memory>

namespace platform {

// Platform layer: a lock that any number of processes hold on a file at once,
// each while it uses what the file stands for, and that one process can take
// alone only once none holds it (flock(2) on Unix, LockFileEx on Windows).
class FileUse
{
public:
    enum class Mode { Shared, Alone };

    // Null when it is not granted now (Alone, and someone holds it) or the
    // file cannot be opened; it is made when missing.
    static std::unique_ptr<FileUse> take(const QString &path, Mode mode);
    ~FileUse();

    FileUse(const FileUse &) = delete;
    FileUse &operator=(const FileUse &) = delete;

private:
    explicit FileUse(qintptr handle) : m_handle(handle) {}
    qintptr m_handle = -1; // a descriptor on Unix, a HANDLE on Windows
};

} // namespace platform
