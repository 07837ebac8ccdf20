#include "fake_engine.h"
#include "fake_engine_care.h"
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
    std::vector<std::shared_ptr<FakeEngine>> m_engines;
    std::unique_ptr<JobControl> m_control;
    std::unique_ptr<JobRun> m_job;
    FakeEngineCare *m_care = nullptr; // owned by m_control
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

} // namespace

void TestJobCourse::initTestCase()
{
    m_home = use_temporary_home();
    QVERIFY(QDir().mkpath(m_home));
}

void TestJobCourse::init()
{
    m_engines.clear();
    m_control = std::make_unique<JobControl>([this] {
        m_engines.push_back(std::make_shared<FakeEngine>());
        return m_engines.back();
    });
    m_control->read_ahead().set_clock([this] { return m_now; });
    m_care = new FakeEngineCare;
    // Looked today already, but where the daily look is the row's state:
    // the look would otherwise start at the first sign of a job, and no page
    // is read while it runs.
    m_care->look_due = QByteArray(QTest::currentDataTag()).startsWith("daily look");
    m_control->set_engine_care(m_care);
}

void TestJobCourse::cleanup()
{
    m_job.reset();
    m_control->stop();
    m_control.reset();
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
        QVERIFY(m_control->act(JobControl::Action::InstallEngine).taken);
        QVERIFY(m_care->update_followed());
        return;
    case Before::DailyLook:
        m_control->job_likely();
        QCOMPARE(m_care->looks, 1);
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
        acted = m_control->act(JobControl::Action::InstallEngine).taken;
        break;
    case Event::Nightly:
        acted = m_control->act(JobControl::Action::InstallNightly).taken;
        break;
    case Event::WayBack: {
        const JobControl::ActionResult back = m_control->act(JobControl::Action::ReturnToPrevious);
        acted = back.taken;
        // No update was ever made here: there is nothing to go back to.
        QCOMPARE(back.reason.isEmpty(), !acted);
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
        m_care->finish(false, QStringLiteral("Échec de la mise à jour du moteur : le serveur ne répond pas."));
        acted = !finished.isEmpty();
        // Told as it ended: a failure, with its words.
        if (acted)
            QCOMPARE(finished.first().first().value<engine_install::UpdateResult>().success, false);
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
