#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <memory>
#include <optional>

// Points HOME and the XDG folders at a fresh temporary folder for the whole
// test process (the download folder becomes HOME/Downloads), and keeps any
// proxy of the machine out of the engine's way; temporary files go to a
// folder of the process's own (HOME/tmp). Returns the download folder.
// Call before anything asks for the output template.
QString use_temporary_home();

// Aborts the test run when a QProcess or a QThread is destroyed while it
// still runs. Call once the test framework is set up (initTestCase).
void install_running_object_check();

// Sets an environment variable for its lifetime.
class EnvironmentOverride
{
public:
    EnvironmentOverride(const char *name, const QByteArray &value);
    ~EnvironmentOverride();
    EnvironmentOverride(const EnvironmentOverride &) = delete;
    EnvironmentOverride &operator=(const EnvironmentOverride &) = delete;

private:
    const char *m_name;
    std::optional<QByteArray> m_previous;
};

// Puts a folder first on PATH for its lifetime (or takes PATH away).
class PathOverride
{
public:
    explicit PathOverride(const QString &folder_first);
    static PathOverride without_path();
    static PathOverride only(const QString &folder);

private:
    explicit PathOverride(const QByteArray &path);
    std::unique_ptr<EnvironmentOverride> m_path;
};

// Redirects the process's standard output to a file while it lives.
class StdoutCapture
{
public:
    StdoutCapture();
    ~StdoutCapture();
    QString text();
    // The captured text without the test framework's own log lines.
    QString program_output();

private:
    int m_saved = -1;
    QString m_file;
    bool m_done = false;
    QByteArray m_text;
};

// Every file below `folder`, as paths relative to it, sorted.
QStringList files_below(const QString &folder);

// Makes a folder refuse new entries, and takes it back: for root, whom
// permissions do not stop, with `chattr +i`. False when it cannot here.
bool set_folder_writable(const QString &folder, bool writable);
