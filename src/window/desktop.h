#pragma once

#include <QObject>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>

// What the desktop is told of the jobs: a notification, the progress on the
// program's launcher icon (the taskbar's button on Windows), the machine
// kept awake. On Linux over D-Bus, each part skipped without a word when the
// session offers no such service, every call asynchronous: a desktop slow
// to answer never holds the window (desktop_dbus.cpp). On Windows through
// its own calls (desktop_windows.cpp).
class Desktop : public QObject
{
    Q_OBJECT

public:
    explicit Desktop(QObject *parent = nullptr);
    ~Desktop() override;

    // A job began: the machine is kept from sleeping, the launcher shows a bar.
    void job_started();
    void job_progress(int percent);
    // The job ended, however it did: the machine may sleep again, the bar goes.
    void job_ended();
    // Tells how a job ended, with an action that shows `files` (the files
    // it saved; none: no action).
    void notify(const QString &summary, const QString &body, const QStringList &files);

    // Shows `files` in the file manager, selected, when one offers it; else
    // opens the folder of the first. When nothing can open it either,
    // `nothing_opened` is handed that folder (called later, on this thread).
    static void show_items(const QStringList &files,
                           const std::function<void(const QString &folder)> &nothing_opened = {});

private slots:
    void on_action_invoked(uint id, const QString &key);

private:
    void set_launcher_progress(double progress, bool visible);

    // What this system's desktop holds (desktop_dbus.cpp, desktop_windows.cpp).
    struct System;
    std::unique_ptr<System> m_system;
    int m_job = 0; // counts the jobs: an answer that comes after its job ended is dropped
    bool m_running = false;
    uint m_notification = 0;
    QStringList m_notified_files;
};
