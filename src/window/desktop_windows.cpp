// The desktop on Windows: the taskbar button's progress, sleep held off
// during a job, a notification from the notification area, Explorer with
// the files selected.
#include "window/desktop.h"

#include <QApplication>
#include <QDesktopServices>
#include <QDir>
#include <QFileInfo>
#include <QIcon>
#include <QProcess>
#include <QSystemTrayIcon>
#include <QUrl>
#include <QWidget>

#include <windows.h>

#include <shobjidl.h>

namespace {

ITaskbarList3 *taskbar_of(void *held)
{
    return static_cast<ITaskbarList3 *>(held);
}

} // namespace

struct Desktop::System
{
    void *taskbar = nullptr; // ITaskbarList3, once asked for
    QSystemTrayIcon *tray = nullptr; // the notification's icon, while it shows
};

Desktop::Desktop(QObject *parent) : QObject(parent), m_system(std::make_unique<System>()) {}

Desktop::~Desktop()
{
    job_ended();
    if (m_system->taskbar)
        taskbar_of(m_system->taskbar)->Release();
}

void Desktop::job_started()
{
    ++m_job;
    m_running = true;
    // The machine stays awake while the job runs; the screen may sleep.
    SetThreadExecutionState(ES_CONTINUOUS | ES_SYSTEM_REQUIRED);
    set_launcher_progress(0.0, true);
}

void Desktop::job_progress(int percent)
{
    if (m_running)
        set_launcher_progress(percent / 100.0, true);
}

void Desktop::job_ended()
{
    if (!m_running)
        return;
    m_running = false;
    SetThreadExecutionState(ES_CONTINUOUS);
    set_launcher_progress(0.0, false);
}

void Desktop::set_launcher_progress(double progress, bool visible)
{
    auto *window = qobject_cast<QWidget *>(parent());
    if (!window || !window->window()->testAttribute(Qt::WA_WState_Created))
        return;
    if (!m_system->taskbar) {
        ITaskbarList3 *made = nullptr;
        if (FAILED(CoCreateInstance(CLSID_TaskbarList, nullptr, CLSCTX_INPROC_SERVER, IID_ITaskbarList3,
                                    reinterpret_cast<void **>(&made)))
            || FAILED(made->HrInit())) {
            if (made)
                made->Release();
            return;
        }
        m_system->taskbar = made;
    }
    const auto button = reinterpret_cast<HWND>(window->window()->winId());
    if (!visible) {
        taskbar_of(m_system->taskbar)->SetProgressState(button, TBPF_NOPROGRESS);
        return;
    }
    taskbar_of(m_system->taskbar)->SetProgressState(button, TBPF_NORMAL);
    taskbar_of(m_system->taskbar)->SetProgressValue(button, ULONGLONG(progress * 1000), 1000);
}

void Desktop::notify(const QString &summary, const QString &body, const QStringList &files)
{
    if (!QSystemTrayIcon::isSystemTrayAvailable())
        return;
    if (!m_system->tray) {
        m_system->tray = new QSystemTrayIcon(QApplication::windowIcon(), this);
        connect(m_system->tray, &QSystemTrayIcon::messageClicked, this, [this] {
            show_items(m_notified_files);
            m_system->tray->hide();
        });
    }
    m_notified_files = files;
    m_system->tray->show();
    m_system->tray->showMessage(summary, body, QSystemTrayIcon::Information);
}

void Desktop::on_action_invoked(uint, const QString &) {}

void Desktop::show_items(const QStringList &files, const std::function<void(const QString &folder)> &nothing_opened)
{
    if (files.isEmpty())
        return;
    // Explorer opens the folder with the first file selected. Its exit code
    // says nothing (it is 1 on success), so only a failure to start counts.
    const QString first = QDir::toNativeSeparators(QFileInfo(files.first()).absoluteFilePath());
    QProcess explorer;
    explorer.setProgram(QStringLiteral("explorer.exe"));
    explorer.setNativeArguments(QStringLiteral("/select,\"%1\"").arg(first));
    if (explorer.startDetached())
        return;
    const QString path = QFileInfo(files.first()).absolutePath();
    if (!QDesktopServices::openUrl(QUrl::fromLocalFile(path)) && nothing_opened)
        QMetaObject::invokeMethod(
            QCoreApplication::instance(), [nothing_opened, path] { nothing_opened(path); }, Qt::QueuedConnection);
}
