/*
 * Tests how the window offers, starts and reports updates of the download engine. Each test serves
 * a made-up release, prepares an engine folder, empty or with an earlier engine, and gives the
 * window a factory of engines together with the releases. An action in the window then starts a
 * job, a check or an install, and the test reads the boxes, the popup, the request counts and the
 * state of the folder. The releases have to be given to the window before that action, and request
 * counts of 0 prove that nothing was fetched without consent.
 */
#include "box_recorder.h"
#include "download.h"
#include "engine/ytdlp/ytdlp_engine.h"
#include "engine_folders.h"
#include "fake_engine.h"
#include "recorded_page.h"
#include "release_fixture.h"
#include "release_test_case.h"
#include "test_engines.h"
#include "test_environment.h"
#include "utils/progress_bar.h"
#include "window_job.h"

#include <QComboBox>
#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>
#include <QtTest>

namespace {

// The fake engine, told it is the program's own release when the engine
// folder's release is what a job would run, as the program's own factory tells its engines.
EngineFactory own_release_engine(const std::shared_ptr<FakeEngine> &fake, const QString &folder)
{
    // The choice is made afresh at each call, so a job asked after an install runs with the flag
    // of the release then in the folder. The fake itself is shared: its settings and its list of
    // inspected pages carry over from one job to the next.
    return [fake, folder] {
        fake->set_program_release(engine_install::choose_engine(QString(), folder).program_release);
        return fake;
    };
}

// A music job asked as a user asks it; its first box, once shown.
BoxRecorder::Box first_box_of_job(Menu_telechargement &window, const BoxRecorder &recorder, const QString &url,
                                  int timeout_ms = 10000)
{
    ask_window_job(window, QStringLiteral("Musique"), url);
    // Counts from 0 boxes, so this is for a recorder that has none yet. The wait is 10 s unless
    // the caller gives more, as the test with a real engine does.
    return next_box(recorder, 0, timeout_ms);
}

} // namespace

// The window's part of the engine's updates: offered after a failure that a
// newer engine may cure, looked for once a day in the background, and never
// fetched unless the user has an engine of ours or asks.
class TestUpdateWindow : public ReleaseTestCase
{
    Q_OBJECT

public:
    TestUpdateWindow() : ReleaseTestCase(true) {}

private slots:
    void error_box_offers_the_update_data();
    void error_box_offers_the_update();
    void daily_check_in_the_window();
    void failure_during_the_daily_look();
    void nothing_fetched_unless_asked();
    void engine_offered_before_any_job_data();
    void engine_offered_before_any_job();
    void engine_offer_installs();
    void when_youtube_changes_data();
    void when_youtube_changes();
    void build_of_the_day_reads_a_changed_page_data();
    void build_of_the_day_reads_a_changed_page();
    void youtube_success_ends_the_way_back_data();
    void youtube_success_ends_the_way_back();
};

void TestUpdateWindow::error_box_offers_the_update_data()
{
    QTest::addColumn<bool>("engine_update"); // the failure is one a newer engine may cure
    QTest::addColumn<bool>("releases_given");
    QTest::addColumn<bool>("chosen");

    // A row may set "chosen" only where the button is expected: both the failure and the releases
    // have to allow it.
    QTest::newRow("outdated engine, button chosen") << true << true << true;
    QTest::newRow("outdated engine, OK chosen") << true << true << false;
    QTest::newRow("another failure: no button") << false << true << false;
    QTest::newRow("no releases given: no button") << true << false << false;
}

// The button needs two things at once, a failure that an update may cure and releases to install
// from. Pressed, it starts the install; in the other three rows the test ends early, after
// checking that no request was made and that the folder is still empty.
void TestUpdateWindow::error_box_offers_the_update()
{
    QFETCH(bool, engine_update);
    QFETCH(bool, releases_given);
    QFETCH(bool, chosen);

    m_release->serve(Fault::None);
    const QString folder = make_folder(false);
    const auto fake = std::make_shared<FakeEngine>();
    fake->inspect_error = QStringLiteral("ERROR: [youtube] x: Requested format is not available");
    fake->error_engine_update = engine_update;
    Menu_telechargement window([fake] { return fake; });
    // Without this call the window has nothing to install from, and the same failure shows a box
    // with no extra button.
    if (releases_given)
        offer_engine_updates(window, m_release->releases(), folder);
    BoxRecorder recorder;
    if (chosen)
        recorder.choose_action = QStringLiteral("Installer un moteur à jour");

    const BoxRecorder::Box error
        = first_box_of_job(window, recorder, QStringLiteral("https://www.youtube.com/watch?v=x"));
    QCOMPARE(error.title, QStringLiteral("Erreur"));
    QCOMPARE(error.actions,
             engine_update && releases_given ? QStringList{QStringLiteral("Installer un moteur à jour")}
                                             : QStringList());
    // Checked as soon as the error box is known, before events are waited for again: the install
    // has to be under way by then, not merely planned.
    QCOMPARE(job_control(window).engine_update_running(), chosen);
    if (!chosen) {
        QCOMPARE(m_release->github().total_requests(), 0);
        QCOMPARE(folder_state(folder), (QMap<QString, QByteArray>{}));
        return;
    }
    // Followed in the popup like a job, then told in a box.
    QVERIFY(window.progress_popup->isVisible());
    // The install may take up to 4 minutes (240000 ms). Its box is the second; the job's error is
    // the first.
    QTRY_VERIFY_WITH_TIMEOUT(recorder.boxes.size() == 2, 240000);
    QVERIFY(!job_control(window).engine_update_running());
    QVERIFY(!window.progress_popup->isVisible());
    QCOMPARE(recorder.boxes.last().title, QStringLiteral("Succès"));
    QCOMPARE(recorder.boxes.last().text,
             QStringLiteral("Moteur installé : yt-dlp %1 et Deno 2.9.6.").arg(release_versions().current));
    check_good_install(folder, *m_release);
}

void TestUpdateWindow::daily_check_in_the_window()
{
    // An earlier engine of ours, never checked: the first sign of a job
    // looks for a newer one, in the background, and puts it in place.
    m_release->serve(Fault::None);
    const QString folder = make_folder(true);
    const auto fake = std::make_shared<FakeEngine>();
    Menu_telechargement window([fake] { return fake; });
    offer_engine_updates(window, m_release->releases(), folder);
    BoxRecorder recorder;
    // Choosing the type is enough to start the look: no address is typed and no button pressed.
    // The next two lines check that it runs and that the popup stays shut.
    window.combo_box->setCurrentText(QStringLiteral("Musique"));
    QVERIFY(job_control(window).engine_update_running());
    QVERIFY(!window.progress_popup->isVisible());
    // Both are awaited, since the end of the look and the file that records it are two things.
    // That file is what keeps the later actions of the same day from starting another look.
    QTRY_VERIFY_WITH_TIMEOUT(!job_control(window).engine_update_running()
                                 && folder_state(folder).contains(QStringLiteral(".derniere-verification")),
                             240000);
    // The archive beside the engine now in use must be the served one, compared by its sum; the
    // earlier engine's archive would give another.
    QTRY_COMPARE_WITH_TIMEOUT(ReleaseFixture::sum_of(ReleaseFixture::read_all(
                                  QFileInfo(current_yt_dlp(folder)).dir().filePath(QStringLiteral("yt-dlp.zip")))),
                              ReleaseFixture::sum_of(m_release->yt_dlp), 10000);
    check_good_install(folder, *m_release);
    // An update made in the background is told in no box, unlike one that the user asked for.
    QCOMPARE(recorder.boxes.size(), 0);

    // Checked: not again today, whatever the user does.
    m_release->github().reset_counts();
    // The address and the type are both changed after the count is reset, so neither action may
    // bring a new look.
    window.input->setText(QStringLiteral("https://www.youtube.com/watch?v=x"));
    window.combo_box->setCurrentText(QStringLiteral("Vidéo"));
    QVERIFY(!job_control(window).engine_update_running());
    QCOMPARE(m_release->github().total_requests(), 0);
}

// Holding the sums keeps the look from ending, so the order is sure: the look starts with the
// job's type, the job fails, the user presses the button, and only then is the look let go. The
// press must join the look under way instead of starting a second one.
void TestUpdateWindow::failure_during_the_daily_look()
{
    // An earlier engine of ours, never checked; its look waits for the
    // release's sums, and a YouTube job fails for the engine meanwhile.
    m_release->serve(Fault::None);
    const QString sums = QStringLiteral("/yt-dlp/SHA2-256SUMS");
    m_release->files().hold(sums);
    // A failed check returns from the test at once; the guard lets the file go in that case too,
    // so the request does not stay held.
    const auto release = qScopeGuard([&] { m_release->files().hold(sums, false); });
    const QString folder = make_folder(true);
    const auto fake = std::make_shared<FakeEngine>();
    fake->inspect_error = QStringLiteral("ERROR: [youtube] x: Requested format is not available");
    fake->error_engine_cause = true;
    Menu_telechargement window(own_release_engine(fake, folder));
    offer_engine_updates(window, m_release->releases(), folder,
                         [folder] { return engine_install::choose_engine(QString(), folder); });
    window.show();
    BoxRecorder recorder;
    recorder.choose_action = QStringLiteral("Installer un moteur à jour");
    const BoxRecorder::Box error
        = first_box_of_job(window, recorder, QStringLiteral("https://www.youtube.com/watch?v=x"));
    QCOMPARE(error.title, QStringLiteral("Erreur"));
    // The plain install is the only button while the look is under way, even though the failure is
    // put down to the engine itself, which on a newest release brings the build of the day.
    QCOMPARE(error.actions, QStringList{QStringLiteral("Installer un moteur à jour")});
    // The look under way is the install asked for: followed, then told.
    QVERIFY(job_control(window).engine_update_running());
    // The same look had no popup when it began on its own; the press on the button is what makes
    // it visible.
    QVERIFY(window.progress_popup->isVisible());
    m_release->files().hold(sums, false);
    QTRY_VERIFY_WITH_TIMEOUT(recorder.boxes.size() == 2, 240000);
    QVERIFY(!window.progress_popup->isVisible());
    QCOMPARE(recorder.boxes.last().title, QStringLiteral("Succès"));
    QCOMPARE(recorder.boxes.last().text,
             QStringLiteral("Moteur installé : yt-dlp %1 et Deno 2.9.6.").arg(release_versions().current));
    // The sums were asked for once in all. A second install started by the button would have made
    // it 2.
    QCOMPARE(m_release->files().request_count(QStringLiteral("/yt-dlp/SHA2-256SUMS")), 1);
    check_good_install(folder, *m_release);
}

void TestUpdateWindow::nothing_fetched_unless_asked()
{
    // Without an engine of ours, nothing is fetched until the user asks.
    m_release->serve(Fault::None);
    const QString folder = make_folder(false);
    const auto fake = std::make_shared<FakeEngine>();
    Menu_telechargement window([fake] { return fake; });
    offer_engine_updates(window, m_release->releases(), folder);
    BoxRecorder recorder;
    // In daily_check_in_the_window() this same choice starts a look at once. Here the folder holds
    // no engine of the program's, so it must start nothing, and neither may the address or the job
    // that follow.
    window.combo_box->setCurrentText(QStringLiteral("Vidéo"));
    window.input->setText(QStringLiteral("https://www.youtube.com/watch?v=x"));
    window.button->click();
    QTRY_VERIFY_WITH_TIMEOUT(!recorder.boxes.isEmpty(), 10000);
    // A look would have started with the type's choice, at once.
    QVERIFY(!job_control(window).engine_update_running());
    QCOMPARE(m_release->github().total_requests(), 0);
    QCOMPARE(m_release->files().total_requests(), 0);
}

void TestUpdateWindow::engine_offered_before_any_job_data()
{
    QTest::addColumn<QString>("version"); // what the stand-in yt-dlp says it is
    QTest::addColumn<bool>("deno"); // the engine folder's Deno 2.9.6 handed to it
    QTest::addColumn<QStringList>("runtimes"); // the stand-in runtimes on PATH
    QTest::addColumn<bool>("releases_given");
    QTest::addColumn<QString>("line");

    const QStringList none;
    // A current release, the fixture's, whatever the registry serves.
    const QString current = release_versions().current;
    // The version's place is left open, as each row fills in its own. The two other texts are for
    // a current release and are filled in with it here.
    const QString too_old = QStringLiteral("Le yt-dlp de ce système (%1) est trop ancien pour YouTube aujourd'hui.");
    const QString no_runtime
        = QStringLiteral(
              "Le yt-dlp de ce système (%1) ne trouve aucun moteur JavaScript, que YouTube demande aujourd'hui.")
              .arg(current);
    const auto refused = [&](const char *why) {
        return QStringLiteral("Le yt-dlp de ce système (%1) ne trouve aucun moteur JavaScript qu'il sache utiliser, "
                              "que YouTube demande aujourd'hui : %2.")
            .arg(current, QString::fromUtf8(why));
    };
    // The engine's version.
    QTest::newRow("Debian 12's yt-dlp") << "2023.03.04" << false << none << true << too_old.arg("2023.03.04");
    QTest::newRow("Debian 13's yt-dlp, with Deno") << "2025.04.30" << true << none << true << too_old.arg("2025.04.30");
    // Judged by version before runtimes: this row has a Deno that would do and is still refused
    // for its age, and the first row, with no runtime at all, hears only about its age.
    QTest::newRow("the last release before YouTube's challenges, with Deno")
        << "2025.10.22" << true << none << true << too_old.arg("2025.10.22");
    QTest::newRow("a release before android_vr was refused, with Deno")
        << "2026.07.04" << true << none << true << too_old.arg("2026.07.04");
    // With the row before, this brackets the limit: 2026.07.04 is too old and 2026.08.19 is not,
    // so the oldest release accepted lies after the first and no later than the second.
    QTest::newRow("the first release after it, with Deno: no line") << "2026.08.19" << true << none << true << "";
    QTest::newRow("a current yt-dlp with Deno: no line") << current << true << none << true << "";
    QTest::newRow("a nightly with Deno: no line") << release_versions().nightly << true << none << true << "";
    // The runtimes at hand, judged as yt-dlp judges them.
    QTest::newRow("no runtime at all") << current << false << none << true << no_runtime;
    QTest::newRow("Debian 12's Node.js 18")
        << current << false << QStringList{"node=v18.19.0"} << true
        << refused("Node.js 18 est trop ancien pour yt-dlp (il faut la version 22 ou plus)");
    QTest::newRow("Debian 13's Node.js 20")
        << current << false << QStringList{"node=v20.19.2"} << true
        << refused("Node.js 20 est trop ancien pour yt-dlp (il faut la version 22 ou plus)");
    QTest::newRow("Node.js 22: no line") << current << false << QStringList{"node=v22.12.0"} << true << "";
    QTest::newRow("Deno 2.2 on PATH") << current << false
                                      << QStringList{"deno=deno 2.2.12 (stable, release, x86_64-unknown-linux-gnu)"}
                                      << true
                                      << refused(
                                             "Deno 2.2 est trop ancien pour yt-dlp (il faut la version 2.3 ou plus)");
    QTest::newRow("Deno 2.9 on PATH: no line")
        << current << false << QStringList{"deno=deno 2.9.6 (stable, release, x86_64-unknown-linux-gnu)"} << true << "";
    QTest::newRow("Bun 1.2.11: no line") << current << false << QStringList{"bun=1.2.11"} << true << "";
    QTest::newRow("Debian 13's QuickJS: no line")
        << current << false << QStringList{"qjs=QuickJS version 2025-04-26"} << true << "";
    // Each runtime found and refused gives its own reason, joined by " ; ", Deno's before
    // Node.js's.
    QTest::newRow("an old Deno and an old Node.js")
        << current << false
        << QStringList{"deno=deno 2.2.12 (stable, release, x86_64-unknown-linux-gnu)", "node=v20.19.2"} << true
        << refused("Deno 2.2 est trop ancien pour yt-dlp (il faut la version 2.3 ou plus) ; Node.js 20 est "
                   "trop ancien pour yt-dlp (il faut la version 22 ou plus)");
    // One usable runtime is enough: the old Node.js is then not mentioned.
    QTest::newRow("an old Node.js beside our Deno: no line")
        << current << true << QStringList{"node=v20.19.2"} << true << "";
    // This row has no runtime either, which would bring a line for a readable version. A version
    // that cannot be read stops the judgement before that.
    QTest::newRow("a version that cannot be read: nothing said") << "fake" << false << none << true << "";
    // The same old release as the first row, but with nothing to install in its place there is no
    // offer to make.
    QTest::newRow("no releases given: no line") << "2023.03.04" << false << none << false << "";
}

// The check starts with the releases being given, before any job. It judges the yt-dlp and the
// runtimes at hand, and the test compares the resulting line, or its absence, and where it is
// placed. It must cost no request to either server.
void TestUpdateWindow::engine_offered_before_any_job()
{
    QFETCH(QString, version);
    QFETCH(bool, deno);
    QFETCH(QStringList, runtimes);
    QFETCH(bool, releases_given);
    QFETCH(QString, line);

    m_release->serve(Fault::None);
    const QString folder = make_folder(false);
    // No runtime of the machine's on the way: the stand-ins alone on PATH.
    const PathOverride path = PathOverride::only(fake_engine_folder());
    const PathOverride at_hand(runtime_stand_ins(runtimes));
    const EnvironmentOverride answer("FAKE_YTDLP_VERSION", version.toUtf8());
    const FreshVersions fresh;
    const auto fake = std::make_shared<FakeEngine>();
    Menu_telechargement window([fake] { return fake; });
    window.show();
    // This Deno is handed over by its full path in the choice below and is not put on PATH, as the
    // one in the engine folder would be.
    const QString runtime = deno
        ? QDir(runtime_stand_ins({QStringLiteral("deno=deno 2.9.6 (stable, release, x86_64-unknown-linux-gnu)")}))
              .filePath(QStringLiteral("deno"))
        : QString();
    if (releases_given)
        offer_engine_updates(window, m_release->releases(), folder, [runtime] {
            return engine_install::EngineChoice{QStringLiteral("yt-dlp"), runtime, nullptr};
        });
    // The check runs in the background. This wait means something only because the check has begun
    // by the time offer_engine_updates() returns.
    QTRY_VERIFY_WITH_TIMEOUT(!job_control(window).engine_check_running(), 30000);
    // isHidden() tells whether the offer itself was hidden, whatever the state of its parents;
    // isVisible() would also depend on the window being shown.
    QCOMPARE(!window_child<QWidget>(window, "engine_offer")->isHidden(), !line.isEmpty());
    QCOMPARE(window_child<QLabel>(window, "engine_offer_text")->text(), line);
    if (!line.isEmpty())
        QCOMPARE(window_child<QPushButton>(window, "engine_offer_button")->text(),
                 QStringLiteral("Installer un moteur à jour"));
    // Below « Valider », the window's layout left to the Part's widgets.
    QCOMPARE(window.layout->indexOf(window_child<QWidget>(window, "engine_offer")), -1);
    if (!line.isEmpty()) {
        // Positions are set when the layout is next worked out, so the first comparison is tried
        // again until it holds. The offer has to begin under the button and end inside the window,
        // which must have grown to make room.
        QTRY_VERIFY(window_child<QWidget>(window, "engine_offer")->geometry().top()
                    > window.button->geometry().bottom());
        QVERIFY(window_child<QWidget>(window, "engine_offer")->geometry().bottom() < window.height());
    }
    // Nothing is fetched without the click.
    QCOMPARE(m_release->github().total_requests(), 0);
    QCOMPARE(m_release->files().total_requests(), 0);
    QVERIFY(!job_control(window).engine_update_running());
}

void TestUpdateWindow::engine_offer_installs()
{
    // The engine a job would run, chosen as the program does: the system's
    // until one of the program's own is installed.
    m_release->serve(Fault::None);
    const QString folder = make_folder(false);
    const FreshVersions fresh;
    const auto fake = std::make_shared<FakeEngine>();
    Menu_telechargement window([fake] { return fake; });
    window.show();
    offer_engine_updates(window, m_release->releases(), folder,
                         [folder] { return engine_install::choose_engine(QString(), folder); });
    QTRY_VERIFY_WITH_TIMEOUT(!job_control(window).engine_check_running(), 30000);
    // The result depends on the machine's own yt-dlp. One that is recent enough and has a runtime
    // brings no offer, and there is then no button to press.
    if (window_child<QWidget>(window, "engine_offer")->isHidden())
        QSKIP("The system's yt-dlp reads today's YouTube here: nothing to offer.");
    // Only the start of the line is fixed: the version and the reason are those of the machine.
    QVERIFY2(window_child<QLabel>(window, "engine_offer_text")
                 ->text()
                 .startsWith(QStringLiteral("Le yt-dlp de ce système (")),
             qPrintable(window_child<QLabel>(window, "engine_offer_text")->text()));
    BoxRecorder recorder;
    window_child<QPushButton>(window, "engine_offer_button")->click();
    // As the error box's button does: followed in the popup, then told in a box.
    QVERIFY(job_control(window).engine_update_running());
    QVERIFY(window.progress_popup->isVisible());
    QTRY_VERIFY_WITH_TIMEOUT(recorder.boxes.size() == 1, 240000);
    QCOMPARE(recorder.boxes.last().title, QStringLiteral("Succès"));
    QCOMPARE(recorder.boxes.last().text,
             QStringLiteral("Moteur installé : yt-dlp %1 et Deno 2.9.6.").arg(release_versions().current));
    check_good_install(folder, *m_release);
    // The program's own engine, current, is the next job's: the line goes.
    QTRY_VERIFY_WITH_TIMEOUT(window_child<QWidget>(window, "engine_offer")->isHidden()
                                 && !job_control(window).engine_check_running(),
                             30000);
}

void TestUpdateWindow::when_youtube_changes_data()
{
    QTest::addColumn<bool>("engine_cause"); // the engine's own cause, on YouTube
    QTest::addColumn<bool>("just_updated"); // an update replaced the previous release, not yet proven on YouTube
    QTest::addColumn<bool>("outdated"); // the release in use is the older one, too old for YouTube
    QTest::addColumn<QString>("choose"); // the button pressed; empty: OK
    QTest::addColumn<QStringList>("actions");
    QTest::addColumn<QString>("in_use"); // the version jobs run afterwards

    const QString nightly = QStringLiteral("Essayer la version du jour de yt-dlp");
    // The button names the version it goes back to, so the label that is looked for and pressed
    // has to be built from the served release.
    const QString back = QStringLiteral("Revenir à la version précédente (%1)").arg(release_versions().previous);
    QTest::newRow("newest release: the build of the day, asked")
        << true << false << false << nightly << QStringList{nightly} << release_versions().nightly;
    QTest::newRow("newest release: the build of the day, not asked")
        << true << false << false << "" << QStringList{nightly} << release_versions().current;
    // The failure is the engine's own here too, yet the build of the day is not offered: a current
    // release comes first, and the older one stays in use as the button is not pressed.
    QTest::newRow("an outdated release: a current one, not the build of the day")
        << true << false << true << "" << QStringList{QStringLiteral("Installer un moteur à jour")}
        << release_versions().older;
    QTest::newRow("not the engine's cause: nothing")
        << false << false << false << "" << QStringList() << release_versions().current;
    // After an update not yet proven, two buttons are offered, the way back first. Pressing it
    // puts the previous release in use again.
    QTest::newRow("just updated: the way back, taken")
        << true << true << false << back << QStringList{back, nightly} << release_versions().previous;
    QTest::newRow("just updated, another cause: nothing")
        << false << true << false << "" << QStringList() << release_versions().current;
}

// Each row prepares a folder, lets a YouTube job fail, and checks three things: the buttons
// offered, the advice in the box, and the version in use at the end. What happens after the box
// depends on the button pressed: an install and a second job, a return to the previous release, or
// nothing.
void TestUpdateWindow::when_youtube_changes()
{
    QFETCH(bool, engine_cause);
    QFETCH(bool, just_updated);
    QFETCH(bool, outdated);
    QFETCH(QString, choose);
    QFETCH(QStringList, actions);
    QFETCH(QString, in_use);

    // The older yt-dlp has to be served before run_update() below, which installs whatever is
    // served at that moment.
    m_release->serve(outdated ? Fault::OlderYtDlp : Fault::None);
    // On the release served, as its update left it, with the day's look made.
    const QString folder = make_folder(just_updated);
    // Run before the window exists, so that the day's look is already made. Otherwise choosing the
    // job's type would start one, and its state would change the buttons offered.
    QVERIFY(run_update(m_release->releases(), folder).success);
    const auto fake = std::make_shared<FakeEngine>();
    fake->inspect_error = QStringLiteral("ERROR: [youtube] x: Requested format is not available");
    fake->error_engine_update = outdated; // as the engine finds a release too old for YouTube
    fake->error_engine_cause = engine_cause;
    Menu_telechargement window(own_release_engine(fake, folder));
    offer_engine_updates(window, m_release->releases(), folder,
                         [folder] { return engine_install::choose_engine(QString(), folder); });
    window.show();
    // A previous release exists only if the update replaced one: make_folder(true) put an earlier
    // engine there, make_folder(false) left nothing to go back to.
    QCOMPARE(bool(engine_install::previous_release(folder)), just_updated);
    BoxRecorder recorder;
    recorder.choose_action = choose;

    const BoxRecorder::Box error
        = first_box_of_job(window, recorder, QStringLiteral("https://www.youtube.com/watch?v=x"));
    QCOMPARE(error.title, QStringLiteral("Erreur"));
    QCOMPARE(error.actions, actions);
    // Two truths are compared: the advice about the build of the day must be shown when its button
    // is, and left out when it is not.
    QCOMPARE(error.informative.contains(QStringLiteral("Quand YouTube change, la correction paraît d'abord dans la "
                                                       "version du jour de yt-dlp, quelques jours avant sa prochaine "
                                                       "version.")),
             actions.contains(QStringLiteral("Essayer la version du jour de yt-dlp")));
    if (choose.startsWith(QStringLiteral("Essayer"))) {
        // Installed as followed in the popup, then the job asked again, with no box between.
        QVERIFY(job_control(window).engine_update_running());
        QVERIFY(window.progress_popup->isVisible());
        QTRY_VERIFY_WITH_TIMEOUT(recorder.boxes.size() == 2, 240000);
        // Two inspections: the first job and the one asked again after the install. The fake still
        // fails in the same way, so the last box is an error once more.
        QCOMPARE(fake->inspected.size(), 2);
        QCOMPARE(recorder.boxes.last().title, QStringLiteral("Erreur"));
    } else if (choose.startsWith(QStringLiteral("Revenir"))) {
        // Only 10 s here, against 4 minutes for the install, and the return is told in a box of
        // its own without the job being asked again.
        QTRY_VERIFY_WITH_TIMEOUT(recorder.boxes.size() == 2, 10000);
        QCOMPARE(recorder.boxes.last().title, QStringLiteral("Succès"));
        QCOMPARE(recorder.boxes.last().text,
                 QStringLiteral("Moteur revenu à la version précédente : yt-dlp %1.").arg(release_versions().previous));
    } else {
        // Nothing is fetched without the click: whatever the box's answer
        // queued has run by now.
        QCoreApplication::sendPostedEvents();
        QCoreApplication::processEvents();
        QCOMPARE(recorder.boxes.size(), 1);
        QVERIFY(!job_control(window).engine_update_running());
    }
    // Read through the pointer without a check: run_update() succeeded above, so a release is
    // installed in all the rows.
    QCOMPARE(engine_install::installed_release(folder)->version, in_use);
}

void TestUpdateWindow::build_of_the_day_reads_a_changed_page_data()
{
    QTest::addColumn<QString>("page"); // "changed", or "private": YouTube's refusal, no fault of the engine's
    QTest::addColumn<bool>("offered"); // the build of the day

    QTest::newRow("a page only the build of the day reads") << "changed" << true;
    QTest::newRow("a private video: not the engine's") << "private" << false;
}

// The same path as above with a real engine and served pages in place of the fake. One page can be
// read by the build of the day alone, the other is refused whatever the engine, and only the first
// may bring the offer.
void TestUpdateWindow::build_of_the_day_reads_a_changed_page()
{
    QFETCH(QString, page);
    QFETCH(bool, offered);
    const QString nightly = QStringLiteral("Essayer la version du jour de yt-dlp");

    // The newest stable release of ours, its day's look made, as the
    // program runs it: through our helper, with the folder's Deno.
    m_release->serve(Fault::None);
    const QString folder = make_folder(false);
    QVERIFY(run_update(m_release->releases(), folder).success);
    recorded::install_extractor();
    // The changed page is tied to the nightly's version, so the stable release fails on it and the
    // job asked again succeeds. The other page wants a cookie that no job here has.
    const QString url = page == QLatin1String("changed")
        ? recorded::serve_changed_page(*m_media, QStringLiteral("changed"), QStringLiteral("Page"),
                                       recorded::Layout::NoVideo, release_versions().nightly)
        : recorded::serve_gated_page(*m_media, QStringLiteral("private"), QStringLiteral("Page"),
                                     recorded::Layout::NoVideo,
                                     QStringLiteral("Private video. Sign in if you've been granted access to this "
                                                    "video"),
                                     "SID=nobody-has-it");
    const auto engines = [folder]() -> std::shared_ptr<engine::Engine> {
        // Chosen at each call and not once for the window: the job asked again after the install
        // has to run the build just installed.
        const engine_install::EngineChoice choice = engine_install::choose_engine(QString(), folder);
        const auto made = std::make_shared<engine::YtDlpEngine>(choice.yt_dlp, engine::YtDlpEngine::WarmUp::Off,
                                                                engine_helper_script(), choice.deno);
        made->set_program_release(choice.program_release);
        return made;
    };
    Menu_telechargement window(engines);
    offer_engine_updates(window, m_release->releases(), folder,
                         [folder] { return engine_install::choose_engine(QString(), folder); });
    window.show();
    BoxRecorder recorder;
    // An empty choice means OK, which closes the box without starting anything.
    recorder.choose_action = offered ? nightly : QString();

    // Up to 2 minutes, as a real yt-dlp has to start and read the page; the fake answers within
    // the usual 10 s.
    const BoxRecorder::Box error = first_box_of_job(window, recorder, url, 120000);
    QCOMPARE(error.title, QStringLiteral("Erreur"));
    QVERIFY2(error.text.contains(page == QLatin1String("changed") ? QStringLiteral("Only images are available")
                                                                  : QStringLiteral("Private video")),
             qPrintable(error.text));
    QCOMPARE(error.actions.contains(nightly), offered);
    // The stable release in use is already the newest one served, so the plain install has nothing
    // to bring.
    QVERIFY(!error.actions.contains(QStringLiteral("Installer un moteur à jour")));
    if (!offered) {
        // Anything the closed box had queued runs here, so the two checks that follow would see an
        // install it had started.
        QCoreApplication::sendPostedEvents();
        QCoreApplication::processEvents();
        QVERIFY(!job_control(window).engine_update_running());
        QCOMPARE(engine_install::installed_release(folder)->version, release_versions().current);
        return;
    }
    // The build installed, the job asked again: read by the build's own code.
    QTRY_VERIFY_WITH_TIMEOUT(recorder.boxes.size() == 2, 240000);
    // The page's title carries the version of the yt-dlp that read it. The name of the saved file
    // therefore proves that the nightly's code did the reading, not only that it was installed.
    QCOMPARE(recorder.boxes.last().title, QStringLiteral("Succès"));
    QVERIFY2(
        recorder.boxes.last().text.contains(QStringLiteral("Page (yt-dlp %1).mp3").arg(release_versions().nightly)),
        qPrintable(recorder.boxes.last().text));
    QCOMPARE(engine_install::installed_release(folder)->channel, engine_install::Channel::Nightly);
}

void TestUpdateWindow::youtube_success_ends_the_way_back_data()
{
    QTest::addColumn<bool>("youtube"); // the job that succeeds on the new release is YouTube's
    QTest::newRow("a YouTube job") << true;
    QTest::newRow("another site's job") << false;
}

// An update over an earlier engine leaves a previous release, not yet proven replaceable. A job
// that succeeds on YouTube settles that; a success elsewhere says nothing about YouTube and must
// leave the mark as it was.
void TestUpdateWindow::youtube_success_ends_the_way_back()
{
    QFETCH(bool, youtube);
    m_release->serve(Fault::None);
    const QString folder = make_folder(true);
    QVERIFY(run_update(m_release->releases(), folder).success);
    const auto fake = std::make_shared<FakeEngine>();
    // One format with sound and no picture ("vcodec" is "none") is enough for a music job to have
    // something to choose.
    fake->metadata = QJsonObject{{QStringLiteral("title"), QStringLiteral("Titre")},
                                 {QStringLiteral("formats"),
                                  QJsonArray{QJsonObject{{QStringLiteral("format_id"), QStringLiteral("251")},
                                                         {QStringLiteral("vcodec"), QStringLiteral("none")},
                                                         {QStringLiteral("acodec"), QStringLiteral("opus")}}}}};
    // The address below is YouTube's in both rows. What decides is the site the engine reports,
    // and this is the only thing that differs between them.
    fake->report.youtube = youtube;
    Menu_telechargement window(own_release_engine(fake, folder));
    offer_engine_updates(window, m_release->releases(), folder,
                         [folder] { return engine_install::choose_engine(QString(), folder); });
    BoxRecorder recorder;
    QCOMPARE(first_box_of_job(window, recorder, QStringLiteral("https://www.youtube.com/watch?v=x")).title,
             QStringLiteral("Succès"));
    const std::optional<engine_install::PreviousRelease> previous = engine_install::previous_release(folder);
    // The record of the previous release is still there in both rows; only its mark changes.
    // Checked first, because the next line reads through it.
    QVERIFY(previous);
    QCOMPARE(previous->proven, youtube);
}

QTEST_MAIN(TestUpdateWindow)
#include "tst_update_window.moc"
