#pragma once

#include <QString>

// Platform layer: a second name for a file (a hard link: the same file, not
// a copy), and a rename that replaces its target. Qt has neither: its
// QFile::link() makes a symbolic link, and QFile::rename() refuses an
// existing target.
bool hard_link(const QString &existing, const QString &new_name);
bool rename_over(const QString &from, const QString &to);
