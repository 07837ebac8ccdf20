#pragma once

#include <QDBusConnection>
#include <QDBusContext>
#include <QDBusUnixFileDescriptor>
#include <QObject>
#include <QProcess>
#include <QStringList>
#include <QTemporaryDir>
#include <QVariantMap>

#include <memory>

// A D-Bus daemon of the test's own, serving as the session bus and as the
// system bus (the addresses are set for the process), with nothing on it
// but what the test registers.
class PrivateBus
{
public:
    PrivateBus();
    ~PrivateBus();
    PrivateBus(const PrivateBus &) = delete;
    PrivateBus &operator=(const PrivateBus &) = delete;

    bool running() const { return !m_address.isEmpty(); }
    QString error() const { return m_error; }
    // A connection of its own, for the fake services.
    QDBusConnection connection(const QString &name) const;

private:
    QTemporaryDir m_folder;
    QProcess m_daemon;
    QString m_address;
    QString m_error;
};

// The services of a desktop, recording what they are asked. Each is
// registered on `bus` only when the test asks for it.
class FakeNotifications : public QObject
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")

public:
    struct Call
    {
        QString summary;
        QString body;
        QStringList actions;
    };
    QList<Call> calls;

public slots:
    uint Notify(const QString &app_name, uint replaces_id, const QString &app_icon, const QString &summary,
                const QString &body, const QStringList &actions, const QVariantMap &hints, int expire_timeout);
};

class FakeFileManager : public QObject, protected QDBusContext
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.FileManager1")

public:
    QList<QStringList> shown;
    bool refuse = false; // answers with an error, as a file manager that fails to start

public slots:
    void ShowItems(const QStringList &uris, const QString &startup_id);
};

// login1's Inhibit: hands out the write end of a pipe, whose read end tells
// when every copy of it was closed, the lock released.
class FakeLogin : public QObject
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.login1.Manager")

public:
    ~FakeLogin() override;
    QStringList asked; // "what|why|mode" per call
    // Whether a lock handed out is still held by someone.
    bool held() const;

public slots:
    QDBusUnixFileDescriptor Inhibit(const QString &what, const QString &who, const QString &why, const QString &mode);

private:
    QList<int> m_read_ends;
};

// The launcher's progress, as the program's Update signals say it.
class LauncherListener : public QObject
{
    Q_OBJECT

public:
    struct Progress
    {
        QString app;
        double progress = 0.0;
        bool visible = false;
    };
    QList<Progress> updates;

public slots:
    void Update(const QString &app, const QVariantMap &properties);
};
