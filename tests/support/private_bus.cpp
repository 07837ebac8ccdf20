/*
 * Runs a dbus-daemon out of a temporary folder, points the process at it, and offers fake services
 * that record their calls in lists for the test to read. The constructor writes the configuration,
 * starts the daemon, reads its address from standard output and only then sets the environment; a
 * failure on the way leaves m_address empty and m_error filled. Qt keeps its session and system
 * connections once made, so a PrivateBus must exist before they are first used.
 */
#include "private_bus.h"

#include <QFile>

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

PrivateBus::PrivateBus()
{
    // Nothing of the machine's: no activatable services, every call allowed.
    const QString config = m_folder.filePath(QStringLiteral("bus.conf"));
    QFile file(config);
    if (!file.open(QIODevice::WriteOnly)) {
        m_error = QStringLiteral("cannot write the bus's configuration");
        return;
    }
    file.write("<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
               " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
               "<busconfig><type>session</type><listen>unix:dir="
               + QFile::encodeName(m_folder.path())
               + "</listen>"
                 "<auth>EXTERNAL</auth><policy context=\"default\"><allow send_destination=\"*\" eavesdrop=\"true\"/>"
                 "<allow eavesdrop=\"true\"/><allow own=\"*\"/></policy></busconfig>\n");
    // Closed before the daemon starts, so that the buffered text is on disk when it reads it.
    file.close();
    m_daemon.start(
        QStringLiteral("dbus-daemon"),
        {QStringLiteral("--config-file=") + config, QStringLiteral("--nofork"), QStringLiteral("--print-address")});
    if (!m_daemon.waitForStarted(10000)) {
        m_error
            = QStringLiteral("dbus-daemon cannot be started (Debian's dbus-daemon package): ") + m_daemon.errorString();
        return;
    }
    // The address may arrive in pieces: wait for a whole line, until 10 s pass without output or
    // the daemon ends.
    while (!m_daemon.canReadLine() && m_daemon.waitForReadyRead(10000)) {
    }
    m_address = QString::fromUtf8(m_daemon.readLine()).trimmed();
    if (m_address.isEmpty()) {
        m_error = QStringLiteral("dbus-daemon gave no address");
        return;
    }
    qputenv("DBUS_SESSION_BUS_ADDRESS", m_address.toUtf8());
    qputenv("DBUS_SYSTEM_BUS_ADDRESS", m_address.toUtf8());
}

PrivateBus::~PrivateBus()
{
    if (m_daemon.state() != QProcess::NotRunning) {
        // The daemon is gone before m_folder, which holds its socket, is deleted.
        m_daemon.kill();
        m_daemon.waitForFinished(10000);
    }
}

QDBusConnection PrivateBus::connection(const QString &name) const
{
    // Qt keeps connections by name: a name already in use returns the existing connection, not a
    // new one.
    return QDBusConnection::connectToBus(m_address, name);
}

uint FakeNotifications::Notify(const QString &, uint, const QString &, const QString &summary, const QString &body,
                               const QStringList &actions, const QVariantMap &, int)
{
    calls.append({summary, body, actions});
    // The identifiers run 1, 2, 3 and so on, never 0. The identifier to replace is ignored, so an
    // update is recorded as one more call.
    return uint(calls.size());
}

void FakeFileManager::ShowItems(const QStringList &uris, const QString &)
{
    if (refuse) {
        // A refused call is answered with an error and leaves no trace in `shown`.
        sendErrorReply(QDBusError::Failed, QStringLiteral("the file manager could not start"));
        return;
    }
    shown.append(uris);
}

FakeLogin::~FakeLogin()
{
    for (const int fd : m_read_ends)
        ::close(fd);
}

QDBusUnixFileDescriptor FakeLogin::Inhibit(const QString &what, const QString &, const QString &why,
                                           const QString &mode)
{
    asked << what + QLatin1Char('|') + why + QLatin1Char('|') + mode;
    int ends[2];
    // Close-on-exec keeps both ends out of child programs, where a stray copy of the write end
    // would make the lock look held.
    if (::pipe2(ends, O_CLOEXEC) != 0)
        return {};
    m_read_ends << ends[0];
    // The descriptor handed out is a copy: this one is closed at once.
    QDBusUnixFileDescriptor handed(ends[1]);
    ::close(ends[1]);
    return handed;
}

bool FakeLogin::held() const
{
    for (const int fd : m_read_ends) {
        // With a timeout of 0, poll() answers at once. A hang-up is reported even though only
        // POLLIN is asked for, so 0 means that a write end is still open.
        pollfd watched{fd, POLLIN, 0};
        // Every write end closed: the read end is at its end of file.
        if (::poll(&watched, 1, 0) == 0)
            return true;
    }
    return false;
}

void LauncherListener::Update(const QString &app, const QVariantMap &properties)
{
    // A property missing from the signal is recorded as 0.0 or false, not as its previous value.
    updates.append({app, properties.value(QStringLiteral("progress")).toDouble(),
                    properties.value(QStringLiteral("progress-visible")).toBool()});
}
