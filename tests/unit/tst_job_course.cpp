#include "engine_install/engine_folder.h"
#include "engine_install/own_engine_care.h"
#include "fake_engine.h"
#include "fixture_server.h"
#include "jobs/job_control.h"
#include "jobs/job_run.h"
#include "jobs/read_ahead.h"
#include "test_environment.h"
#include "utils/download_worker.h"

#include <QDir>
#include <QSignalSpy>
#include <QtTest>

#include <memory>
#include <optional>
#include <vector>

// What runs before the event: nothing, a job, an update the user follows,
// or the daily look for a newer engine, unseen.
enum class Before { Nothing, Job, Update, DailyLook };
// What the user, or a job's end, asks of it.
enum class Event { Job, Update, Nightly, WayBack, Session, JobEnded, UpdateEnded, ReadAhead };
Q_DECLARE_METATYPE(Before)
Q_DECLARE_METATYPE(Event)
Q_DECLARE_METATYPE(JobControl::Busy)

class TestJobCourse : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void state_and_event_data();
    void state_and_event();
    void a_session_goes_with_every_engine_made_after_it();

private:
    void bring_about(Before before);

    QString m_home;
    std::unique_ptr<FixtureServer> m_server;
    std::vector<std::shared_ptr<FakeEngine>> m_engines;
    std::unique_ptr<JobControl> m_control;
    std::unique_ptr<JobRun> m_job;
    qint64 m_now = 0;
};

namespace {

engine::Cookies cookies_file()
{
    engine::Cookies cookies;
    cookies.label = QStringLiteral("cookies.txt");
    cookies.file = QStringLiteral("/nulle-part/cookies.txt");
    return cookies;
}

const JobRequest page(QStringLiteral("https://www.youtube.com/watch?v=dQw4w9WgXcQ"), JobRequest::Type::Music, false);

// The places where an update would look first: held, the update waits there.
const QString stable_sums = QStringLiteral("/stable/SHA2-256SUMS");
const QString nightly_sums = QStringLiteral("/nightly/SHA2-256SUMS");

} // namespace

void TestJobCourse::initTestCase()
{
    m_home = use_temporary_home();
    QVERIFY(QDir().mkpath(m_home));
}

void TestJobCourse::init()
{
    m_server = std::make_unique<FixtureServer>();
    m_server->hold(stable_sums);
    m_server->hold(nightly_sums);
    m_engines.clear();
    m_control = std::make_unique<JobControl>([this] {
        m_engines.push_back(std::make_shared<FakeEngine>());
        return m_engines.back();
    });
    m_control->read_ahead().set_clock([this] { return m_now; });
    engine_install::Releases releases;
    releases.yt_dlp = QUrl(m_server->url(QStringLiteral("/stable/")));
    releases.yt_dlp_nightly = QUrl(m_server->url(QStringLiteral("/nightly/")));
    releases.deno = QUrl(m_server->url(QStringLiteral("/deno/")));
    // Read before anything is fetched; never used, as nothing is served.
    releases.key_file = QDir(m_home).filePath(QStringLiteral("clé.asc"));
    QFile key(releases.key_file);
    QVERIFY(key.open(QIODevice::WriteOnly) && key.write("key") == 3);
    key.close();
    const QString folder = QDir(m_home).filePath(QStringLiteral("moteur-%1").arg(QTest::currentDataTag()));
    // A release of the program's own in place, so that the daily look is due.
    QVERIFY(QDir().mkpath(QDir(folder).filePath(QStringLiteral("r1"))));
    QFile launcher(QDir(folder).filePath(QStringLiteral("r1/yt-dlp")));
    QVERIFY(launcher.open(QIODevice::WriteOnly) && launcher.write("#!/bin/sh\n") > 0);
    launcher.close();
    QVERIFY(launcher.setPermissions(launcher.permissions() | QFile::ExeOwner));
    QVERIFY(QFile::link(QStringLiteral("r1"), QDir(folder).filePath(QStringLiteral("actuel"))));
    // Looked today already, but where the daily look is the row's state:
    // the look would otherwise start at the first sign of a job, and no page
    // is read while it runs.
    if (!QByteArray(QTest::currentDataTag()).startsWith("daily look"))
        engine_install::note_check(folder);
    m_control->set_engine_care(new engine_install::OwnEngineCare(releases, folder));
}

void TestJobCourse::cleanup()
{
    m_job.reset();
    m_control->stop();
    m_control.reset();
    m_server->release_all();
    m_server.reset();
}

void TestJobCourse::bring_about(Before before)
{
    switch (before) {
    case Before::Nothing:
        return;
    case Before::Job:
        m_job = m_control->start(page);
        QVERIFY(m_job);
        return;
    case Before::Update:
        QVERIFY(m_control->start_engine_update(false));
        // Long enough for a loaded machine: the update starts on a thread of its own.
        QTRY_COMPARE_WITH_TIMEOUT(m_server->request_count(stable_sums), 1, 30000);
        return;
    case Before::DailyLook:
        m_control->job_likely();
        QTRY_COMPARE_WITH_TIMEOUT(m_server->request_count(stable_sums), 1, 30000);
        QVERIFY(m_control->engine_update_running());
        return;
    }
}

void TestJobCourse::state_and_event_data()
{
    QTest::addColumn<Before>("before");
    QTest::addColumn<Event>("event");
    QTest::addColumn<bool>("taken"); // the event is acted on, not refused
    QTest::addColumn<JobControl::Busy>("after");

    using B = JobControl::Busy;
    // One thing at a time: a job or an update the user follows refuses
    // everything else; the daily look lets a job start, gives way to the
    // update asked for, but not to the build of the day, nor to the way
    // back, and no page is read while it runs.
    QTest::newRow("idle, job") << Before::Nothing << Event::Job << true << B::Job;
    QTest::newRow("job, job") << Before::Job << Event::Job << false << B::Job;
    QTest::newRow("update, job") << Before::Update << Event::Job << false << B::EngineUpdate;
    QTest::newRow("daily look, job") << Before::DailyLook << Event::Job << true << B::Job;
    QTest::newRow("idle, update") << Before::Nothing << Event::Update << true << B::EngineUpdate;
    QTest::newRow("job, update") << Before::Job << Event::Update << false << B::Job;
    QTest::newRow("update, update") << Before::Update << Event::Update << false << B::EngineUpdate;
    QTest::newRow("daily look, update") << Before::DailyLook << Event::Update << true << B::EngineUpdate;
    QTest::newRow("idle, nightly") << Before::Nothing << Event::Nightly << true << B::EngineUpdate;
    QTest::newRow("job, nightly") << Before::Job << Event::Nightly << false << B::Job;
    QTest::newRow("daily look, nightly") << Before::DailyLook << Event::Nightly << false << B::None;
    QTest::newRow("idle, way back") << Before::Nothing << Event::WayBack << true << B::None;
    QTest::newRow("job, way back") << Before::Job << Event::WayBack << false << B::Job;
    QTest::newRow("update, way back") << Before::Update << Event::WayBack << false << B::EngineUpdate;
    QTest::newRow("daily look, way back") << Before::DailyLook << Event::WayBack << false << B::None;
    QTest::newRow("idle, session") << Before::Nothing << Event::Session << true << B::None;
    QTest::newRow("job, session") << Before::Job << Event::Session << false << B::Job;
    QTest::newRow("update, session") << Before::Update << Event::Session << false << B::EngineUpdate;
    QTest::newRow("job, job ended") << Before::Job << Event::JobEnded << true << B::None;
    QTest::newRow("update, update ended") << Before::Update << Event::UpdateEnded << true << B::None;
    QTest::newRow("idle, read ahead") << Before::Nothing << Event::ReadAhead << true << B::None;
    QTest::newRow("job, read ahead") << Before::Job << Event::ReadAhead << false << B::Job;
    QTest::newRow("update, read ahead") << Before::Update << Event::ReadAhead << false << B::EngineUpdate;
    QTest::newRow("daily look, read ahead") << Before::DailyLook << Event::ReadAhead << false << B::None;
}

void TestJobCourse::state_and_event()
{
    QFETCH(Before, before);
    QFETCH(Event, event);
    QFETCH(bool, taken);
    QFETCH(JobControl::Busy, after);

    bring_about(before);
    if (QTest::currentTestFailed())
        return;
    QSignalSpy wanted(m_control.get(), &JobControl::job_wanted);
    QSignalSpy finished(m_control.get(), &JobControl::update_finished);
    QSignalSpy busy(m_control.get(), &JobControl::busy_changed);
    const JobControl::Busy was = m_control->busy();

    bool acted = false;
    switch (event) {
    case Event::Job: {
        const std::unique_ptr<JobRun> run = m_control->start(page);
        acted = run != nullptr;
        // A run owns its thread and worker from the start.
        QVERIFY(!run || (run->thread() && run->worker()));
        break;
    }
    case Event::Update:
        acted = m_control->start_engine_update(false);
        break;
    case Event::Nightly:
        acted = m_control->start_engine_update(true);
        break;
    case Event::WayBack: {
        QString reason;
        QString version;
        acted = m_control->return_to_previous(&reason, &version);
        // No update was ever made here: there is nothing to go back to.
        QCOMPARE(reason.isEmpty(), !acted);
        break;
    }
    case Event::Session:
        m_control->use_session(cookies_file());
        acted = !wanted.isEmpty();
        if (acted)
            QCOMPARE(wanted.first().first().value<JobRequest>().url, QString());
        break;
    case Event::JobEnded:
        m_control->job_ended(JobOutcome(), false);
        acted = m_control->busy() != was;
        break;
    case Event::UpdateEnded:
        m_server->release_all();
        // The releases' server answers nothing: the update fails, and says so.
        acted = finished.wait(30000);
        if (acted)
            QCOMPARE(finished.first().first().toBool(), false);
        break;
    case Event::ReadAhead:
        m_control->controls_changed(page, true, true);
        m_control->read_ahead().settle();
        acted = m_control->read_ahead().url() == page.job_url;
        break;
    }
    QCOMPARE(acted, taken);
    QCOMPARE(m_control->busy(), after);
    // Each change of what runs is told once, and only a change.
    QCOMPARE(busy.size(), after == was ? 0 : 1);
    if (event != Event::UpdateEnded)
        QCOMPARE(finished.size(), 0);
    if (event != Event::Session)
        QCOMPARE(wanted.size(), 0);
}

void TestJobCourse::a_session_goes_with_every_engine_made_after_it()
{
    // The job the session was chosen for is the last one asked, and each
    // engine made from then on goes with the session.
    std::unique_ptr<JobRun> first = m_control->start(page);
    QVERIFY(first);
    m_control->job_ended(JobOutcome(), false);
    first.reset();
    QSignalSpy wanted(m_control.get(), &JobControl::job_wanted);
    const engine::Cookies session = cookies_file();
    m_control->use_session(session);
    QCOMPARE(wanted.size(), 1);
    QCOMPARE(wanted.first().first().value<JobRequest>().job_url, page.job_url);
    QCOMPARE(m_control->session().file, session.file);
    const std::unique_ptr<JobRun> again = m_control->start(page);
    QVERIFY(again);
    QCOMPARE(m_engines.back()->cookies.file, session.file);
    QVERIFY(m_engines.front()->cookies.empty());
}

QTEST_GUILESS_MAIN(TestJobCourse)
#include "tst_job_course.moc"
