/*
 * Passes both operations straight to the system and returns true on success; a failure's reason is
 * left in errno or GetLastError().
 */
#include "platform/hard_link.h"

#include <QFile>

#if defined(Q_OS_WIN)
#include <windows.h>

bool hard_link(const QString &existing, const QString &new_name)
{
    // Windows takes the new name first, the reverse of link().
    return CreateHardLinkW(reinterpret_cast<const wchar_t *>(new_name.utf16()),
                           reinterpret_cast<const wchar_t *>(existing.utf16()), nullptr);
}

bool rename_over(const QString &from, const QString &to)
{
    // Without MOVEFILE_COPY_ALLOWED, a move to another volume fails instead of becoming a copy.
    return MoveFileExW(reinterpret_cast<const wchar_t *>(from.utf16()), reinterpret_cast<const wchar_t *>(to.utf16()),
                       MOVEFILE_REPLACE_EXISTING);
}

#else
#include <cstdio>
#include <unistd.h>

bool hard_link(const QString &existing, const QString &new_name)
{
    return ::link(QFile::encodeName(existing).constData(), QFile::encodeName(new_name).constData()) == 0;
}

bool rename_over(const QString &from, const QString &to)
{
    return std::rename(QFile::encodeName(from).constData(), QFile::encodeName(to).constData()) == 0;
}

#endif
