/*
 * Checks what the window does to the desktop around a download: notifications, launcher progress,
 * the block on sleep, the folder opened at the end, and links dropped on it. Fake services on a
 * private bus record the calls they receive; init() registers and clears them before each row and
 * cleanup() removes them. start_job() returns a window whose job is held in its engine, so a test
 * can arrange the surroundings before release() lets the job end. Results arrive later, over the
 * bus or from the job, and are therefore awaited with the QTRY macros.
 */
#include "box_recorder.h"
#include "download.h"
#include "fake_engine.h"
#include "private_bus.h"
#include "test_environment.h"
#include "utils/progress_bar.h"
#include "window/desktop.h"
#include "window_job.h"

#include <QApplication>
#include <QComboBox>
#include <QDBusConnectionInterface>
#include <QDesktopServices>
#include <QDir>
#include <QDropEvent>
#include <QJsonArray>
#include <QLineEdit>
#include <QMimeData>
#include <QtTest>

#include <memory>

// How a job ends.
enum class End { Success, Failure, Close };
// Lets End serve as a test column, since columns are carried in a QVariant.
Q_DECLARE_METATYPE(End)
// What answers the success box's « Ouvrir le dossier ».
enum class FileManager { Shows, Absent, Fails };
Q_DECLARE_METATYPE(FileManager)

// What the desktop is told of a job, on a bus of the test's own with fake
// services, and what is done without them.
class TestDesktop : public QObject
{
    Q_OBJECT

private slots:
    // initTestCase and cleanupTestCase run once around the whole class, init and cleanup around
    // every single row.
    void initTestCase();
    void cleanupTestCase();
    void init();
    void cleanup();
    void notification_when_elsewhere_data();
    void notification_when_elsewhere();
    void launcher_and_sleep_follow_the_job_data();
    void launcher_and_sleep_follow_the_job();
    void success_box_opens_the_folder_data();
    void success_box_opens_the_folder();
    void without_services_nothing_fails();
    void dropped_link_fills_the_field_data();
    void dropped_link_fills_the_field();

public slots:
    // Must be a slot, because QDesktopServices calls its handler by name, and must not be a
    // private one, because Qt Test would run it as a test.
    void opened_by_the_system(const QUrl &url) { m_opened << url; }

private:
    // A held job of the window's, its engine told to save `saved`.
    std::unique_ptr<Menu_telechargement> start_job(const QStringList &saved, bool fail = false);
    void register_services();
    // Makes `window` the active one, once what the platform posted is done.
    static void activate(QWidget *window);

    // The first data member, so the last destroyed: the bus outlives the connection and the fakes
    // declared after it.
    std::unique_ptr<PrivateBus> m_bus;
    // A connection with an empty name is not connected; initTestCase replaces it once the bus is
    // running.
    QDBusConnection m_fakes{QString()};
    FakeNotifications m_notifications;
    FakeFileManager m_file_manager;
    FakeLogin m_login;
    LauncherListener m_launcher;
    // Filled by the factory start_job() gives its window; the tests take the last one as the
    // engine of the current job. Sharing it keeps it readable after the job has let go of it.
    std::vector<std::shared_ptr<FakeEngine>> m_engines;
    QString m_downloads;
    QList<QUrl> m_opened;
};

void TestDesktop::cleanupTestCase()
{
    // The handler is registered for the whole process and points at this object, so it has to be
    // removed before the object goes.
    QDesktopServices::unsetUrlHandler(QStringLiteral("file"));
}

void TestDesktop::initTestCase()
{
    m_downloads = use_temporary_home();
    m_bus = std::make_unique<PrivateBus>();
    // Skipping here skips the tests of the whole class, so a machine where no bus can be started
    // reports no failure.
    if (!m_bus->running())
        QSKIP(qPrintable(m_bus->error()));
    m_fakes = m_bus->connection(QStringLiteral("fakes"));
    QVERIFY(m_fakes.isConnected());
    // The empty service and path match any sender and any object, so the update is caught wherever
    // the window emits it from.
    QVERIFY(m_fakes.connect(QString(), QString(), QStringLiteral("com.canonical.Unity.LauncherEntry"),
                            QStringLiteral("Update"), &m_launcher, SLOT(Update(QString, QVariantMap))));
    // What the system would open, caught here.
    QDesktopServices::setUrlHandler(QStringLiteral("file"), this, "opened_by_the_system");
}

void TestDesktop::register_services()
{
    // Each object is exported before its service name is claimed, so a caller that finds the name
    // also finds something answering behind it.
    QVERIFY(m_fakes.registerObject(QStringLiteral("/org/freedesktop/Notifications"), &m_notifications,
                                   QDBusConnection::ExportAllSlots));
    QVERIFY(m_fakes.registerService(QStringLiteral("org.freedesktop.Notifications")));
    QVERIFY(m_fakes.registerObject(QStringLiteral("/org/freedesktop/FileManager1"), &m_file_manager,
                                   QDBusConnection::ExportAllSlots));
    QVERIFY(m_fakes.registerService(QStringLiteral("org.freedesktop.FileManager1")));
    QVERIFY(
        m_fakes.registerObject(QStringLiteral("/org/freedesktop/login1"), &m_login, QDBusConnection::ExportAllSlots));
    QVERIFY(m_fakes.registerService(QStringLiteral("org.freedesktop.login1")));
}

void TestDesktop::init()
{
    register_services();
    // The fakes live as long as the test class, so the calls recorded and the refusal set by an
    // earlier row would otherwise carry over.
    m_notifications.calls.clear();
    m_file_manager.shown.clear();
    m_file_manager.refuse = false;
    m_login.asked.clear();
    m_launcher.updates.clear();
    m_opened.clear();
    m_engines.clear();
}

// Runs twice around without_services_nothing_fails, which calls it itself. The results are not
// checked, as the second time there is nothing left to unregister.
void TestDesktop::cleanup()
{
    for (const QString &service :
         {QStringLiteral("org.freedesktop.Notifications"), QStringLiteral("org.freedesktop.FileManager1"),
          QStringLiteral("org.freedesktop.login1")})
        m_fakes.unregisterService(service);
    for (const QString &path :
         {QStringLiteral("/org/freedesktop/Notifications"), QStringLiteral("/org/freedesktop/FileManager1"),
          QStringLiteral("/org/freedesktop/login1")})
        m_fakes.unregisterObject(path);
}

void TestDesktop::activate(QWidget *window)
{
    QCoreApplication::processEvents();
    window->activateWindow();
    // The window system grants the activation later, so the event loop has to run until it has.
    QTRY_VERIFY(QApplication::activeWindow() == window);
}

// Returns with the download started and held, and the window active. The factory copies `saved`
// and `fail` because the window keeps it beyond this call.
std::unique_ptr<Menu_telechargement> TestDesktop::start_job(const QStringList &saved, bool fail)
{
    auto window = std::make_unique<Menu_telechargement>([this, saved, fail] {
        auto engine = std::make_shared<FakeEngine>();
        engine->metadata = QJsonObject{{"formats", QJsonArray{}}};
        // Keeps the job in progress until release(), which gives a test a steady state to look at
        // instead of a race.
        engine->hold_download = true;
        engine->report.delivered = saved;
        // 50 of 100 bytes is the 0.5 looked for in launcher_and_sleep_follow_the_job.
        engine->progress = {QJsonObject{{"status", "downloading"}, {"downloaded_bytes", 50}, {"total_bytes", 100}}};
        if (fail)
            engine->download_error = QStringLiteral("ERROR: HTTP Error 404: Not Found");
        m_engines.push_back(engine);
        return engine;
    });
    window->show();
    window->combo_box->setCurrentText(QStringLiteral("Musique"));
    window->input->setText(QStringLiteral("https://example.test/v"));
    window->start_download();
    // The factory has run by now, so back() is valid. Waiting here guarantees that the download
    // has been reached before a test goes on.
    m_engines.back()->wait_until_holding();
    // The user waits for the job: nothing is notified unless a test says so.
    activate(window.get());
    return window;
}

// `said` is compared only for a success told while another window is active; the other rows return
// before they reach it.
void TestDesktop::notification_when_elsewhere_data()
{
    QTest::addColumn<bool>("active");
    QTest::addColumn<bool>("fail");
    QTest::addColumn<QString>("name"); // the file saved
    QTest::addColumn<QString>("said"); // how the body names it, as markup
    QTest::newRow("the window active: no notification") << true << false << "s.mp3"
                                                        << "s.mp3";
    QTest::newRow("another program active: a success told") << false << false << "s.mp3"
                                                            << "s.mp3";
    QTest::newRow("another program active: a failure told") << false << true << "s.mp3"
                                                            << "s.mp3";
    // A page's title is text, never markup the server would draw.
    QTest::newRow("a title that looks like markup") << false << false << "<big>Disque plein<big> & co.mp3"
                                                    << "&lt;big&gt;Disque plein&lt;big&gt; &amp; co.mp3";
}

void TestDesktop::notification_when_elsewhere()
{
    QFETCH(bool, active);
    QFETCH(bool, fail);
    QFETCH(QString, name);
    QFETCH(QString, said);
    BoxRecorder boxes;
    const QString file = QDir(m_downloads).filePath(name);
    auto window = start_job({file}, fail);
    QWidget other; // another program's, as far as the window can tell
    if (!active) {
        other.show();
        activate(&other);
    }
    // Released only once the right window is active, since the notification depends on it when the
    // job ends.
    m_engines.back()->release();
    QTRY_VERIFY_WITH_TIMEOUT(!window->job_running(), 10000);
    QTRY_COMPARE_WITH_TIMEOUT(boxes.boxes.size(), 1, 10000);
    if (active) {
        // Told after the job on the same bus: had the job's been sent, it
        // would have come first.
        window_child<Desktop>(*window, "desktop")->notify(QStringLiteral("après"), QString(), {});
        QTRY_COMPARE_WITH_TIMEOUT(m_notifications.calls.size(), 1, 5000);
        QCOMPARE(m_notifications.calls.first().summary, QStringLiteral("après"));
        return;
    }
    QTRY_COMPARE_WITH_TIMEOUT(m_notifications.calls.size(), 1, 5000);
    const FakeNotifications::Call call = m_notifications.calls.first();
    if (fail) {
        QCOMPARE(call.summary, QStringLiteral("Erreur"));
        QVERIFY2(call.body.startsWith(QStringLiteral("Erreur de téléchargement : ERROR: HTTP Error 404")),
                 qPrintable(call.body));
        // A failed job has no file to show, so it offers no action.
        QCOMPARE(call.actions, QStringList());
        return;
    }
    QCOMPARE(call.summary, QStringLiteral("Téléchargement réussi !"));
    QCOMPARE(call.body, QStringLiteral("Fichier enregistré : ") + said);
    // The actions are a flat list of pairs, key then label: value(1) is the text shown, and
    // value(0) the key sent back below.
    QCOMPARE(call.actions.value(1), QStringLiteral("Ouvrir le dossier"));
    // The action shows the file.
    QDBusMessage invoked
        = QDBusMessage::createSignal(QStringLiteral("/org/freedesktop/Notifications"),
                                     QStringLiteral("org.freedesktop.Notifications"), QStringLiteral("ActionInvoked"));
    // The id has to be sent as a uint, because D-Bus matches a signal's arguments by type and an
    // int would give another signature.
    invoked << uint(1) << call.actions.value(0);
    QVERIFY(m_fakes.send(invoked));
    QTRY_COMPARE_WITH_TIMEOUT(m_file_manager.shown.size(), 1, 5000);
    QCOMPARE(m_file_manager.shown.first().size(), 1);
    // Read back through QUrl, because the URI may hold characters of the name in encoded form.
    QCOMPARE(QUrl(m_file_manager.shown.first().first()), QUrl::fromLocalFile(file));
}

void TestDesktop::launcher_and_sleep_follow_the_job_data()
{
    QTest::addColumn<End>("end");
    QTest::newRow("success") << End::Success;
    QTest::newRow("failure") << End::Failure;
    QTest::newRow("window closed during the job") << End::Close;
}

void TestDesktop::launcher_and_sleep_follow_the_job()
{
    QFETCH(End, end);
    BoxRecorder boxes;
    auto window = start_job({QDir(m_downloads).filePath(QStringLiteral("s.mp3"))}, end == End::Failure);
    QTRY_VERIFY_WITH_TIMEOUT(m_login.held(), 5000);
    // The list is compared whole: one request for the job, and no second one while it runs.
    QCOMPARE(m_login.asked, QStringList{QStringLiteral("sleep|Téléchargement en cours|block")});
    QTRY_VERIFY_WITH_TIMEOUT(!m_launcher.updates.isEmpty(), 5000);
    QCOMPARE(m_launcher.updates.first().app, QStringLiteral("application://fr.telechargeur.Telechargeur.desktop"));
    QVERIFY(m_launcher.updates.first().visible);
    if (end == End::Close) {
        // release() is not called on this path: closing the window must be enough to lift the
        // block on sleep and hide the progress.
        window->close();
    } else {
        m_engines.back()->release();
        QTRY_VERIFY_WITH_TIMEOUT(!window->job_running(), 10000);
    }
    QTRY_VERIFY_WITH_TIMEOUT(!m_login.held(), 5000);
    QTRY_VERIFY_WITH_TIMEOUT(!m_launcher.updates.last().visible, 5000);
    if (end != End::Close) {
        // The progress the job told, on the way.
        const bool halfway = std::any_of(m_launcher.updates.begin(), m_launcher.updates.end(),
                                         [](const LauncherListener::Progress &update) {
                                             // Other updates may come before and after it, so the
                                             // whole record is searched for the 50 of 100 bytes
                                             // the engine told.
                                             return update.visible && qFuzzyCompare(update.progress, 0.5);
                                         });
        QVERIFY(halfway);
    }
}

// The %1 is filled in by the test with the path of the download folder, which is not known until
// it runs.
void TestDesktop::success_box_opens_the_folder_data()
{
    QTest::addColumn<QStringList>("names");
    QTest::addColumn<FileManager>("file_manager");
    QTest::addColumn<QString>("informative");
    QTest::newRow("one file, a file manager") << QStringList{"s.mp3"} << FileManager::Shows << "Dans le dossier %1";
    // The folder's name is written out here, so the temporary home has to call it Downloads too.
    QTest::newRow("a playlist, a file manager") << QStringList{"a.mp4", "b.mp4", "c.mp4"} << FileManager::Shows
                                                << "3 fichiers dans le dossier « Downloads » :\n%1";
    QTest::newRow("one file, no file manager: the folder opened")
        << QStringList{"s.mp3"} << FileManager::Absent << "Dans le dossier %1";
    QTest::newRow("one file, a file manager that fails: the folder opened")
        << QStringList{"s.mp3"} << FileManager::Fails << "Dans le dossier %1";
}

void TestDesktop::success_box_opens_the_folder()
{
    QFETCH(QStringList, names);
    QFETCH(FileManager, file_manager);
    QFETCH(QString, informative);
    if (file_manager == FileManager::Absent) {
        m_fakes.unregisterService(QStringLiteral("org.freedesktop.FileManager1"));
        // Waits until the bus itself no longer knows the name, so that the job cannot still find
        // the service.
        QTRY_VERIFY(!QDBusConnection::sessionBus().interface()->isServiceRegistered(
            QStringLiteral("org.freedesktop.FileManager1")));
    }
    m_file_manager.refuse = file_manager == FileManager::Fails;
    QStringList files;
    QStringList uris;
    for (const QString &name : names) {
        files << QDir(m_downloads).filePath(name);
        uris << QUrl::fromLocalFile(files.last()).toString();
    }
    BoxRecorder boxes;
    // Set before the job is released, as the recorder has to know its answer by the time the box
    // appears.
    boxes.choose_action = QStringLiteral("Ouvrir le dossier");
    auto window = start_job(files);
    m_engines.back()->release();
    QTRY_COMPARE_WITH_TIMEOUT(boxes.boxes.size(), 1, 10000);
    const BoxRecorder::Box box = boxes.boxes.first();
    QCOMPARE(box.title, QStringLiteral("Succès"));
    QVERIFY2(box.text.startsWith(QStringLiteral("Téléchargement réussi !")), qPrintable(box.text));
    QCOMPARE(box.informative, informative.arg(QDir::toNativeSeparators(m_downloads)));
    QCOMPARE(box.actions, QStringList{QStringLiteral("Ouvrir le dossier")});
    // Exactly one of the two ways must be taken. The file manager is given each file's URI,
    // whereas the fallback opens the folder alone, once.
    if (file_manager == FileManager::Shows) {
        QTRY_COMPARE_WITH_TIMEOUT(m_file_manager.shown.size(), 1, 5000);
        QCOMPARE(m_file_manager.shown.first(), uris);
        QVERIFY(m_opened.isEmpty());
    } else {
        QTRY_COMPARE_WITH_TIMEOUT(m_opened, QList<QUrl>{QUrl::fromLocalFile(m_downloads)}, 5000);
        QVERIFY(m_file_manager.shown.isEmpty());
    }
}

void TestDesktop::without_services_nothing_fails()
{
    // Removes what init() has just registered, so the job runs on a bus where no fake service
    // answers.
    cleanup();
    BoxRecorder boxes;
    auto window = start_job({QDir(m_downloads).filePath(QStringLiteral("s.mp3"))});
    QWidget other;
    other.show();
    // Another window is active, which is the case where a notification would be due if a service
    // were there.
    activate(&other);
    m_engines.back()->release();
    QTRY_COMPARE_WITH_TIMEOUT(boxes.boxes.size(), 1, 10000);
    QCOMPARE(boxes.boxes.first().title, QStringLiteral("Succès"));
    // value(0) copes with an empty list, where first() may not be called; the message can be built
    // even when the check passes.
    QVERIFY2(m_notifications.calls.isEmpty(), qPrintable(m_notifications.calls.value(0).summary));
    QVERIFY2(m_login.asked.isEmpty(), qPrintable(m_login.asked.join(QLatin1Char(','))));
}

void TestDesktop::dropped_link_fills_the_field_data()
{
    QTest::addColumn<QString>("format");
    QTest::addColumn<QByteArray>("data");
    QTest::addColumn<QString>("field");
    // Lines of a text/uri-list end in CR LF, and neither character may reach the field.
    QTest::newRow("a browser's link") << "text/uri-list" << QByteArray("https://www.youtube.com/watch?v=abc\r\n")
                                      << "https://www.youtube.com/watch?v=abc";
    // Only the first line is kept, without the spaces around it.
    QTest::newRow("selected text, on lines")
        << "text/plain" << QByteArray("  https://youtu.be/xyz \nautre ligne") << "https://youtu.be/xyz";
}

void TestDesktop::dropped_link_fills_the_field()
{
    QFETCH(QString, format);
    QFETCH(QByteArray, data);
    QFETCH(QString, field);
    Menu_telechargement window([] { return std::make_shared<FakeEngine>(); });
    window.show();
    // Text is put in beforehand to show that a drop replaces it instead of adding to it.
    window.input->setText(QStringLiteral("ancien texte"));
    QMimeData mime;
    mime.setData(format, data);
    const QPoint at = window.rect().center();
    // Sent in the order Qt uses: a widget gets the drop only after it has accepted the drag
    // entering it.
    QDragEnterEvent enter(at, Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(&window, &enter);
    QVERIFY(enter.isAccepted());
    QDropEvent drop(at, Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(&window, &drop);
    QVERIFY(drop.isAccepted());
    QCOMPARE(window.input->text(), field);
}

// Creates a full QApplication, which the windows of these tests need.
QTEST_MAIN(TestDesktop)
#include "tst_desktop.moc"
