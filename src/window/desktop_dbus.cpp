#include "window/desktop.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusUnixFileDescriptor>
#include <QDesktopServices>
#include <QDir>
#include <QFileInfo>
#include <QUrl>
#include <QVariantMap>

namespace {

const QString notifications_service = QStringLiteral("org.freedesktop.Notifications");
const QString notifications_path = QStringLiteral("/org/freedesktop/Notifications");
const QString open_folder_key = QStringLiteral("ouvrir-le-dossier");

// Whether the session has a bus to talk to. Without an address, libdbus
// would start a bus of its own for an X display (autolaunch), which would
// outlive the program: nothing is asked then.
bool session_bus_offered()
{
    if (!qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS"))
        return true;
    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    return !runtime.isEmpty() && QFileInfo::exists(QDir(runtime).filePath(QStringLiteral("bus")));
}

QDBusConnection session_bus()
{
    if (!session_bus_offered())
        return QDBusConnection(QString());
    return QDBusConnection::sessionBus();
}

} // namespace

struct Desktop::System
{
    QDBusUnixFileDescriptor sleep_inhibitor; // held while a job runs
};

Desktop::Desktop(QObject *parent) : QObject(parent), m_system(std::make_unique<System>())
{
    QDBusConnection bus = session_bus();
    if (bus.isConnected())
        bus.connect(notifications_service, notifications_path, notifications_service, QStringLiteral("ActionInvoked"),
                    this, SLOT(on_action_invoked(uint, QString)));
}

Desktop::~Desktop()
{
    job_ended();
}

void Desktop::job_started()
{
    const int job = ++m_job;
    m_running = true;
    set_launcher_progress(0.0, true);
    QDBusConnection bus = QDBusConnection::systemBus();
    if (!bus.isConnected())
        return;
    QDBusMessage inhibit = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.login1"), QStringLiteral("/org/freedesktop/login1"),
        QStringLiteral("org.freedesktop.login1.Manager"), QStringLiteral("Inhibit"));
    inhibit << QStringLiteral("sleep") << QStringLiteral("Téléchargeur") << QStringLiteral("Téléchargement en cours")
            << QStringLiteral("block");
    auto *watcher = new QDBusPendingCallWatcher(bus.asyncCall(inhibit), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this, job](QDBusPendingCallWatcher *call) {
        const QDBusPendingReply<QDBusUnixFileDescriptor> reply = *call;
        call->deleteLater();
        // The lock is the descriptor: closing it lets the machine sleep.
        if (reply.isValid() && m_running && job == m_job)
            m_system->sleep_inhibitor = reply.value();
    });
}

void Desktop::job_progress(int percent)
{
    if (m_running)
        set_launcher_progress(qBound(0, percent, 100) / 100.0, true);
}

void Desktop::job_ended()
{
    if (!m_running)
        return;
    m_running = false;
    m_system->sleep_inhibitor = QDBusUnixFileDescriptor();
    set_launcher_progress(0.0, false);
}

void Desktop::set_launcher_progress(double progress, bool visible)
{
    QDBusConnection bus = session_bus();
    if (!bus.isConnected())
        return;
    // Read by Ubuntu's dock, KDE's task manager and Dash to Dock, which match
    // the program by its desktop file.
    QDBusMessage update
        = QDBusMessage::createSignal(QStringLiteral("/fr/telechargeur/Telechargeur"),
                                     QStringLiteral("com.canonical.Unity.LauncherEntry"), QStringLiteral("Update"));
    update << QStringLiteral("application://fr.telechargeur.Telechargeur.desktop")
           << QVariantMap{{QStringLiteral("progress"), progress}, {QStringLiteral("progress-visible"), visible}};
    bus.send(update);
}

void Desktop::notify(const QString &summary, const QString &body, const QStringList &files)
{
    QDBusConnection bus = session_bus();
    if (!bus.isConnected())
        return;
    QDBusMessage notify = QDBusMessage::createMethodCall(notifications_service, notifications_path,
                                                         notifications_service, QStringLiteral("Notify"));
    const QStringList actions
        = files.isEmpty() ? QStringList() : QStringList{open_folder_key, QStringLiteral("Ouvrir le dossier")};
    // The body is markup for the notification servers that read markup, and
    // it holds file names of the page's titles: escaped, they stay text.
    notify << QStringLiteral("Téléchargeur") << uint(0) << QStringLiteral("fr.telechargeur.Telechargeur") << summary
           << body.toHtmlEscaped() << actions
           << QVariantMap{{QStringLiteral("desktop-entry"), QStringLiteral("fr.telechargeur.Telechargeur")}} << int(-1);
    auto *watcher = new QDBusPendingCallWatcher(bus.asyncCall(notify), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this, files](QDBusPendingCallWatcher *call) {
        const QDBusPendingReply<uint> reply = *call;
        call->deleteLater();
        if (reply.isValid()) {
            m_notification = reply.value();
            m_notified_files = files;
        }
    });
}

void Desktop::on_action_invoked(uint id, const QString &key)
{
    if (id == m_notification && key == open_folder_key)
        show_items(m_notified_files);
}

void Desktop::show_items(const QStringList &files, const std::function<void(const QString &folder)> &nothing_opened)
{
    if (files.isEmpty())
        return;
    const QString path = QFileInfo(files.first()).absolutePath();
    const auto open_folder = [path, nothing_opened] {
        if (!QDesktopServices::openUrl(QUrl::fromLocalFile(path)) && nothing_opened)
            nothing_opened(path);
    };
    QDBusConnection bus = session_bus();
    if (!bus.isConnected()) {
        // Later, as an answer of the bus would come: the box that asked is gone by then.
        QMetaObject::invokeMethod(QCoreApplication::instance(), open_folder, Qt::QueuedConnection);
        return;
    }
    // Asked without waiting: the bus starts a file manager that is not
    // running, and one that cannot be had answers with an error, the
    // folder then opened instead. The window never waits on the bus.
    const QString file_manager = QStringLiteral("org.freedesktop.FileManager1");
    QStringList uris;
    for (const QString &file : files)
        uris << QUrl::fromLocalFile(file).toString(QUrl::FullyEncoded);
    QDBusMessage show = QDBusMessage::createMethodCall(file_manager, QStringLiteral("/org/freedesktop/FileManager1"),
                                                       file_manager, QStringLiteral("ShowItems"));
    show << uris << QString();
    auto *const call = new QDBusPendingCallWatcher(bus.asyncCall(show), QCoreApplication::instance());
    connect(call, &QDBusPendingCallWatcher::finished, call, [open_folder](QDBusPendingCallWatcher *answered) {
        if (answered->isError())
            open_folder();
        answered->deleteLater();
    });
}
