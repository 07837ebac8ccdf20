#pragma once

#include <QString>

#include <memory>

// Platform layer: a lock that any number of processes hold on a file at once,
// each while it uses what the file stands for, and that one process can take
// alone only once none holds it (flock(2) on Unix; always granted elsewhere).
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
    explicit FileUse(int descriptor) : m_descriptor(descriptor) {}
    int m_descriptor = -1;
};
