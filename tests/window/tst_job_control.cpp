/*
 * Runs whole download jobs through the real window with a fake engine behind it, and checks what
 * the user is told, what the engine was asked to do and what remains once a job is over. Tests
 * build their window with make_window, whose factory applies m_setup to a new FakeEngine and keeps
 * a shared pointer to it in m_engines for later checks. m_setup has to be in place before a
 * download type is chosen, because that choice can already make an engine. Message boxes land in a
 * BoxRecorder, and finish_job turns the event loop until the job has ended.
 */
#include "box_recorder.h"
#include "download.h"
#include "fake_engine.h"
#include "test_environment.h"
#include "utils/download_worker.h"
#include "utils/progress_bar.h"
#include "window_job.h"

#include <QComboBox>
#include <QJsonArray>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QThread>
#include <QtTest>

// Qt Test runs all the test functions on one instance, so the members outlive each test and init()
// has to put them back.
class TestJobControl : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void input_checks_data();
    void input_checks();
    void spaces_only_url_starts_a_job();
    void results_data();
    void results();
    void popup_reset_keeps_last_status();
    void video_choice_reaches_the_worker_data();
    void video_choice_reaches_the_worker();
    void valider_during_a_job_starts_nothing();
    void install_during_a_job_is_told();
    void offer_under_valider_data();
    void offer_under_valider();
    void enter_in_the_url_field_starts_a_job();
    void close_during_a_job();
    void close_asked_while_the_popup_blocks_data();
    void close_asked_while_the_popup_blocks();
    void kept_items_told_at_start();
    void jobs_in_a_row_leave_nothing_behind();
    void box_recorders_nest();
    void engine_made_ahead();

private:
    // Downloads of the next jobs wait until released or stopped.
    void hold_downloads();
    // A music job on `url` whose download waits, its popup dismissed by the user.
    std::unique_ptr<Menu_telechargement> start_held_job(const QString &url);
    std::unique_ptr<Menu_telechargement> make_window();
    void finish_job(Menu_telechargement &window);

    // Engines the window made (one is made ahead, when a job looks likely)
    // and those of them that ran a job.
    std::vector<std::shared_ptr<FakeEngine>> m_engines;
    size_t jobs_run() const;
    // Applied to an engine at the moment the window makes it. Replacing it later leaves the
    // engines already made as they were.
    std::function<void(FakeEngine &)> m_setup;
};

void TestJobControl::initTestCase()
{
    use_temporary_home();
}

void TestJobControl::init()
{
    // Drops the engines of the test or data row before, so that front() means the first engine
    // made by the current window.
    m_engines.clear();
    // The default page is valid metadata with an empty format list; tests that need an error or a
    // waiting download replace the whole function.
    m_setup = [](FakeEngine &engine) { engine.metadata = QJsonObject{{"formats", QJsonArray{}}}; };
}

void TestJobControl::cleanup()
{
    // Deferred deletions of the last job.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

void TestJobControl::hold_downloads()
{
    m_setup = [](FakeEngine &engine) {
        // Repeated from init() because this function replaces the default one and does not add to
        // it.
        engine.metadata = QJsonObject{{"formats", QJsonArray{}}};
        engine.hold_download = true;
    };
}

std::unique_ptr<Menu_telechargement> TestJobControl::start_held_job(const QString &url)
{
    // Comes before the type is chosen below: an engine made ahead with the earlier setup would not
    // wait in its download.
    hold_downloads();
    auto window = make_window();
    window->combo_box->setCurrentText(QStringLiteral("Musique"));
    window->input->setText(url);
    window->start_download();
    // Once this returns the job is inside its download, so callers start from a fixed state
    // whatever the speed of the threads. front() needs an engine in the list, which choosing the
    // type and starting the job have seen to.
    m_engines.front()->wait_until_holding();
    // With the popup hidden here, a caller that finds it visible again knows that the window
    // brought it back.
    window->progress_popup->hide();
    return window;
}

size_t TestJobControl::jobs_run() const
{
    // An engine made ahead that no job took has an empty `opened`. After one finished job
    // m_engines can hold two engines while this still gives 1.
    return size_t(std::count_if(m_engines.begin(), m_engines.end(),
                                [](const std::shared_ptr<FakeEngine> &engine) { return !engine->opened.empty(); }));
}

std::unique_ptr<Menu_telechargement> TestJobControl::make_window()
{
    // The factory can run several times in the life of a window, so it captures `this` and the
    // window must not outlive the test object. push_back copies the shared pointer: the list stays
    // an owner after the window has let its own copy go.
    auto window = std::make_unique<Menu_telechargement>([this] {
        auto engine = std::make_shared<FakeEngine>();
        m_setup(*engine);
        m_engines.push_back(engine);
        return engine;
    });
    window->show();
    return window;
}

void TestJobControl::finish_job(Menu_telechargement &window)
{
    // The macro turns the event loop while it waits, which the end of the job needs to reach the
    // window. On a timeout it leaves only this function: the test is marked as failed, but its
    // next lines still run.
    QTRY_VERIFY_WITH_TIMEOUT(!window.job_running(), 10000);
}

void TestJobControl::input_checks_data()
{
    QTest::addColumn<QString>("url");
    QTest::addColumn<int>("type");
    QTest::addColumn<QString>("message");

    const QString url_message = QStringLiteral("Veuillez entrer une URL valide.");
    const QString type_message = QStringLiteral("Veuillez sélectionner une option de téléchargement.");
    // Index 0 is the prompt item and index 1 is music. When both the URL and the type are missing,
    // the URL is the one reported, so this row fixes the order of the two checks.
    QTest::newRow("empty URL, prompt item: the URL message") << "" << 0 << url_message;
    QTest::newRow("empty URL, music") << "" << 1 << url_message;
    QTest::newRow("URL, prompt item") << "https://example.test/v" << 0 << type_message;
}

void TestJobControl::input_checks()
{
    QFETCH(QString, url);
    QFETCH(int, type);
    QFETCH(QString, message);

    // Declared before the window and so destroyed after it: a box raised while the window goes
    // away is still recorded.
    BoxRecorder recorder;
    auto window = make_window();
    window->combo_box->setCurrentIndex(type);
    window->input->setText(url);
    // The input is checked within the click itself, so the box is expected below without any wait.
    QTest::mouseClick(window->button, Qt::LeftButton);

    QCOMPARE(recorder.boxes.size(), 1);
    QCOMPARE(recorder.boxes.at(0).kind, message_box::Kind::Warning);
    QCOMPARE(recorder.boxes.at(0).title, QStringLiteral("Erreur"));
    QCOMPARE(recorder.boxes.at(0).text, message);
    QVERIFY(!window->job_running());
    // Counts jobs and not engines: in the music row an engine may have been made ahead even though
    // nothing started.
    QCOMPARE(jobs_run(), size_t(0));
    QVERIFY(!window->progress_popup->isVisible());
    QCOMPARE(window->input->text(), url); // nothing cleared
}

void TestJobControl::spaces_only_url_starts_a_job()
{
    BoxRecorder recorder;
    auto window = make_window();
    window->combo_box->setCurrentText(QStringLiteral("Musique"));
    window->input->setText(QStringLiteral("   "));
    // Only an empty field is refused. Three spaces count as a URL and reach the engine as those
    // same three spaces, not trimmed.
    window->start_download();
    finish_job(*window);
    QCOMPARE(jobs_run(), size_t(1));
    QCOMPARE(m_engines.front()->inspected, QStringList{QStringLiteral("   ")});
}

void TestJobControl::results_data()
{
    QTest::addColumn<QString>("inspect_error");
    QTest::addColumn<QString>("advice");
    QTest::addColumn<QString>("title");
    QTest::addColumn<QString>("text");

    // An empty inspect_error stands for success: results() then leaves the engine's own error
    // field alone.
    QTest::newRow("success") << QString() << QString() << "Succès"
                             << "Téléchargement réussi !";
    QTest::newRow("engine error") << "ERROR: HTTP Error 404" << QString() << "Erreur"
                                  << "Erreur de téléchargement : ERROR: HTTP Error 404";
    // The error holds a word of the success message, so a result decided by searching the text for
    // it would fail this row.
    QTest::newRow("error text holding réussi is still an error")
        << "ERROR: [youtube] Le concert réussi: Video unavailable" << QString() << "Erreur"
        << "Erreur de téléchargement : ERROR: [youtube] Le concert réussi: Video unavailable";
    // The advice has its own column because it must arrive in the box's informative part, while
    // the main text stays the same as without it.
    QTest::newRow("engine error with advice, shown below the text")
        << "ERROR: [youtube] abc: Sign in to confirm"
        << "Mettez yt-dlp à jour."
        << "Erreur"
        << "Erreur de téléchargement : ERROR: [youtube] abc: Sign in to confirm";
}

void TestJobControl::results()
{
    QFETCH(QString, inspect_error);
    QFETCH(QString, advice);
    QFETCH(QString, title);
    QFETCH(QString, text);

    // Captures the row's variables by reference, so it may run only while this function does. The
    // window below is destroyed before them, and init() replaces the function before the next row.
    m_setup = [&](FakeEngine &engine) {
        engine.metadata = QJsonObject{{"formats", QJsonArray{}}};
        if (!inspect_error.isEmpty())
            engine.inspect_error = inspect_error;
        engine.error_advice = advice;
    };
    BoxRecorder recorder;
    auto window = make_window();
    window->combo_box->setCurrentText(QStringLiteral("Musique"));
    window->input->setText(QStringLiteral("https://example.test/v"));
    QTest::mouseClick(window->button, Qt::LeftButton);
    QVERIFY(window->job_running());
    // A QPointer turns null when its object is deleted. The checks at the end can thus see the
    // deletion without touching freed memory.
    QPointer<QObject> worker = window->worker;
    QPointer<QObject> thread = window->thread;
    QVERIFY(window->progress_popup->isVisible());
    // The fake engine can answer so quickly that the thread is already done; either state shows
    // that it was started.
    QVERIFY(window->thread->isRunning() || window->thread->isFinished());

    QTRY_COMPARE_WITH_TIMEOUT(recorder.boxes.size(), 1, 10000);
    const BoxRecorder::Box box = recorder.boxes.at(0);
    QCOMPARE(box.title, title);
    QCOMPARE(box.text, text);
    QCOMPARE(box.informative, advice);
    QCOMPARE(box.kind, title == QStringLiteral("Succès") ? message_box::Kind::Information : message_box::Kind::Warning);
    QVERIFY(!window->progress_popup->isVisible());
    QVERIFY(window->input->text().isEmpty());
    QVERIFY(!window->job_running());
    QCOMPARE(window->worker, nullptr);
    // The window's own worker pointer must be null by now, but the objects themselves are deleted
    // in a later turn of the loop, so these two checks wait.
    QTRY_VERIFY(worker.isNull());
    QTRY_VERIFY(thread.isNull());
    QCOMPARE(m_engines.front()->open_instances(), 0);
    QCOMPARE(window->combo_box->currentText(), QStringLiteral("Musique")); // kept for the next job
}

void TestJobControl::popup_reset_keeps_last_status()
{
    hold_downloads();
    BoxRecorder recorder;
    auto window = make_window();
    // Puts the popup in the state a former job could have left: the bar at 70 and a status text.
    window->progress_popup->update_progress(70);
    window->progress_popup->set_message(QStringLiteral("Statut du travail précédent"));
    window->combo_box->setCurrentText(QStringLiteral("Vidéo"));
    window->input->setText(QStringLiteral("https://example.test/v"));
    window->start_download();
    // Starting a job takes the bar from 70 back to 0 but leaves the old text in place until the
    // new job sends a status of its own.
    QCOMPARE(window->progress_popup->progress_bar->value(), 0);
    QCOMPARE(window->progress_popup->label->text(), QStringLiteral("Statut du travail précédent"));
    m_engines.front()->wait_until_holding();
    // The empty format list offers no MP4, hence this status. It comes from the job's thread and
    // needs a turn of the loop to reach the label, so it is waited for even though the engine is
    // already holding.
    QTRY_COMPARE(window->progress_popup->label->text(),
                 QStringLiteral("Pas de MP4 disponible, téléchargement et conversion requise."));
    m_engines.front()->release();
    finish_job(*window);
    QCOMPARE(recorder.boxes.size(), 1);
}

void TestJobControl::video_choice_reaches_the_worker_data()
{
    QTest::addColumn<int>("choice");
    QTest::addColumn<bool>("noplaylist");
    QTest::addColumn<QString>("url");

    // The same address is typed for each row. Only index 1 shortens it, from watch?v=1&list=PL to
    // watch?v=1, and sets noplaylist; index 0, with nothing chosen, acts like index 2.
    QTest::newRow("Option") << 0 << false << "https://example.test/watch?v=1&list=PL";
    QTest::newRow("Vidéo seule") << 1 << true << "https://example.test/watch?v=1";
    QTest::newRow("Playlist entière") << 2 << false << "https://example.test/watch?v=1&list=PL";
}

void TestJobControl::video_choice_reaches_the_worker()
{
    QFETCH(int, choice);
    QFETCH(bool, noplaylist);
    QFETCH(QString, url);

    BoxRecorder recorder;
    auto window = make_window();
    window->combo_box->setCurrentText(QStringLiteral("Vidéo"));
    window->ChoiceDownload->setCurrentIndex(choice);
    window->input->setText(QStringLiteral("https://example.test/watch?v=1&list=PL"));
    StdoutCapture capture;
    window->start_download();
    finish_job(*window);
    capture.text();
    // Refers to the engine itself and not to the slot in the vector, so it stays valid when
    // another engine is added to the list.
    const FakeEngine &engine = *m_engines.front();
    QCOMPARE(engine.downloaded, QList<QStringList>{{url}});
    // Looks at the second opening of the engine in this job. The field is an optional, so for the
    // false rows the value must have been set to false: one left unset would not compare equal.
    QCOMPARE(engine.opened.at(1).noplaylist, std::optional<bool>(noplaylist));
    QCOMPARE(window->ChoiceDownload->currentIndex(), choice);
}

void TestJobControl::valider_during_a_job_starts_nothing()
{
    BoxRecorder recorder;
    auto window = start_held_job(QStringLiteral("https://example.test/first"));
    // Compared after the second press to show that the running thread was not replaced.
    QThread *first_thread = window->thread;
    window->input->setText(QStringLiteral("https://example.test/second"));
    window->start_download();
    QCOMPARE(jobs_run(), size_t(1));
    QCOMPARE(window->thread, first_thread);
    // start_held_job hid the popup, so the refused press is what brought it back.
    QVERIFY(window->progress_popup->isVisible());
    // Said, not dropped without a word.
    QCOMPARE(recorder.boxes.size(), 1);
    QCOMPARE(recorder.boxes.first().title, QStringLiteral("Téléchargement"));
    QVERIFY(recorder.boxes.first().text.startsWith(QStringLiteral("Un téléchargement est déjà en cours")));
    // The refused address stays in the field, ready to be sent once the first job is over.
    QCOMPARE(window->input->text(), QStringLiteral("https://example.test/second"));

    m_engines.front()->release();
    finish_job(*window);
    // One box for the refusal and one for the first job's result. The second address must not have
    // been queued, which the list of inspected URLs confirms.
    QCOMPARE(recorder.boxes.size(), 2);
    QCOMPARE(m_engines.front()->inspected, QStringList{QStringLiteral("https://example.test/first")});
}

// The line under « Valider » as the engine's care tells it: with no engine
// at all (a fresh Windows), the button installs the first one.
void TestJobControl::offer_under_valider_data()
{
    QTest::addColumn<QString>("line");
    QTest::addColumn<bool>("no_engine");
    QTest::addColumn<QString>("button"); // empty: the offer is hidden

    QTest::newRow("no engine") << "yt-dlp, le moteur qui fait les téléchargements, n'est pas installé." << true
                               << "Installer le moteur";
    QTest::newRow("too old") << "Le yt-dlp de ce système (2023.01.06) est trop ancien pour YouTube aujourd'hui."
                             << false << "Installer un moteur à jour";
    QTest::newRow("nothing to say") << QString() << false << QString();
}

void TestJobControl::offer_under_valider()
{
    QFETCH(QString, line);
    QFETCH(bool, no_engine);
    QFETCH(QString, button);

    auto window = make_window();
    window->show();
    // A first line, then this one: the button's words follow the last.
    emit job_control(*window).offer_changed(QStringLiteral("Le moteur du programme est trop ancien."), !no_engine);
    // The signal before this one carried the opposite no_engine, so button words set once and then
    // kept would be wrong here. An empty line hides the offer.
    emit job_control(*window).offer_changed(line, no_engine);
    auto *offer = window_child<QWidget>(*window, "engine_offer");
    QCOMPARE(offer->isVisible(), !button.isEmpty());
    // For a hidden offer its texts are left open, so the row ends here.
    if (button.isEmpty())
        return;
    QCOMPARE(window_child<QLabel>(*window, "engine_offer_text")->text(), line);
    QCOMPARE(window_child<QPushButton>(*window, "engine_offer_button")->text(), button);
}

// « Installer un moteur à jour » pressed while a job runs (its popup put
// aside) starts nothing either, and says so as « Valider » does.
void TestJobControl::install_during_a_job_is_told()
{
    BoxRecorder recorder;
    auto window = start_held_job(QStringLiteral("https://example.test/first"));
    window->progress_popup->hide();
    // click() works whether or not the button is on screen, so no offer has to be announced first.
    window_child<QPushButton>(*window, "engine_offer_button")->click();
    QCOMPARE(recorder.boxes.size(), 1);
    QCOMPARE(recorder.boxes.first().title, QStringLiteral("Téléchargement"));
    QVERIFY(recorder.boxes.first().text.startsWith(QStringLiteral("Un téléchargement est déjà en cours")));
    QVERIFY(window->progress_popup->isVisible());
    QCOMPARE(jobs_run(), size_t(1));
    // The held download goes on only when released or stopped; without this, finish_job would run
    // into its timeout.
    m_engines.front()->release();
    finish_job(*window);
}

void TestJobControl::enter_in_the_url_field_starts_a_job()
{
    BoxRecorder recorder;
    auto window = make_window();
    window->combo_box->setCurrentText(QStringLiteral("Musique"));
    window->input->setText(QStringLiteral("https://example.test/v"));
    // Only the key is sent and the button is never touched, so the job must come from the field
    // itself.
    QTest::keyClick(window->input, Qt::Key_Return);
    finish_job(*window);
    QCOMPARE(jobs_run(), size_t(1));
    QCOMPARE(recorder.boxes.size(), 1);
    QCOMPARE(recorder.boxes.at(0).title, QStringLiteral("Succès"));
}

void TestJobControl::close_during_a_job()
{
    BoxRecorder recorder;
    auto window = start_held_job(QStringLiteral("https://example.test/v"));
    // Taken before close(), since the window no longer counts the job as running afterwards and
    // its own pointer cannot be relied on.
    QPointer<QThread> thread = window->thread;

    QVERIFY(window->close());
    // The download is held and nobody releases it, so the stop request is the only thing that can
    // end this job. The next two checks do not wait: the window has to be idle and the popup
    // hidden when close() returns.
    QVERIFY(m_engines.front()->stop_requested());
    QVERIFY(!window->job_running());
    QVERIFY(!window->progress_popup->isVisible());
    QTRY_VERIFY(thread.isNull()); // ended at once, deleted at the next turn of the loop
    // Whatever the job had still posted is delivered now.
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents();
    QVERIFY2(recorder.boxes.isEmpty(), "no result box after closing");
    QCOMPARE(m_engines.front()->open_instances(), 0);
}

void TestJobControl::close_asked_while_the_popup_blocks_data()
{
    QTest::addColumn<QString>("answer");
    QTest::addColumn<bool>("quits");

    QTest::newRow("stop and quit") << QStringLiteral("Arrêter et quitter") << true;
    QTest::newRow("go on") << QStringLiteral("Continuer") << false;
    // Closing the question without an answer gives an empty string, which must count as going on
    // and never as quitting.
    QTest::newRow("the question closed") << QString() << false;
}

void TestJobControl::close_asked_while_the_popup_blocks()
{
    QFETCH(QString, answer);
    QFETCH(bool, quits);
    BoxRecorder recorder;
    // Set beforehand, because the question is answered inside close_asked() and the checks follow
    // it directly.
    recorder.choose_action = answer;
    auto window = start_held_job(QStringLiteral("https://example.test/v"));
    // start_held_job leaves the popup hidden; this test needs it on screen, as it is when it
    // blocks the window.
    window->progress_popup->show();

    // What the window system's close request comes to, which Qt drops
    // while the popup is modal.
    window->close_asked();
    QCOMPARE(recorder.boxes.size(), 1);
    QCOMPARE(recorder.boxes.at(0).title, QStringLiteral("Quitter"));
    QCOMPARE(recorder.boxes.at(0).text, QStringLiteral("Un téléchargement est en cours : l'arrêter et quitter ?"));
    QCOMPARE(recorder.boxes.at(0).actions, (QStringList{"Arrêter et quitter", "Continuer"}));
    QCOMPARE(window->isVisible(), !quits);
    QCOMPARE(window->job_running(), !quits);
    // When the user goes on, the engine must not have been asked to stop, not even for a moment:
    // the job then ends in success below.
    QCOMPARE(m_engines.front()->stop_requested(), quits);
    QCOMPARE(window->progress_popup->isVisible(), !quits);
    if (!quits) {
        m_engines.front()->release();
        finish_job(*window);
        // Box 0 is the question and box 1 the result of the job that went on.
        QCOMPARE(recorder.boxes.size(), 2);
        QCOMPARE(recorder.boxes.at(1).title, QStringLiteral("Succès"));
        // Idle, nothing is asked: the window closes as Qt closes it.
        window->close_asked();
        QCOMPARE(recorder.boxes.size(), 2);
    }
}

void TestJobControl::kept_items_told_at_start()
{
    BoxRecorder recorder;
    auto window = make_window();
    // An empty text must give no box. With the real text after it, two calls are expected to end
    // in one box.
    window->tell_at_start(QString());
    const QString said = QStringLiteral("« Intro.mp3 », conservé en attendant son dossier, y est maintenant : /clé");
    window->tell_at_start(said);
    QCOMPARE(recorder.boxes.size(), 0); // once the window shows, not before
    QTRY_COMPARE(recorder.boxes.size(), 1);
    QCOMPARE(recorder.boxes.at(0).title, QStringLiteral("Fichiers conservés"));
    QCOMPARE(recorder.boxes.at(0).text, said);
    // One more turn of the loop gives a late second box the chance to show up before the count is
    // checked again.
    QCoreApplication::processEvents();
    QCOMPARE(recorder.boxes.size(), 1);
}

void TestJobControl::jobs_in_a_row_leave_nothing_behind()
{
    BoxRecorder recorder;
    auto window = make_window();
    window->combo_box->setCurrentText(QStringLiteral("Musique"));
    for (int job = 0; job < 20; ++job) {
        window->input->setText(QStringLiteral("https://example.test/%1").arg(job));
        window->start_download();
        // Each job has to end before the next starts, or start_download would refuse it and the
        // refusal would add a box to the count.
        finish_job(*window);
    }
    QCOMPARE(recorder.boxes.size(), 20);
    // Finished threads that still wait for their deletion are children of the window too; they are
    // deleted first so that only real leftovers are counted.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QCOMPARE(window->findChildren<QThread *>().size(), 0);
}

void TestJobControl::box_recorders_nest()
{
    BoxRecorder outer;
    {
        BoxRecorder inner;
        // The newest recorder takes the box and the outer one gets nothing, so the outer count is
        // 1 and not 2 at the end.
        message_box::show(nullptr, message_box::Kind::Warning, QStringLiteral("Erreur"), QStringLiteral("un"));
        QCOMPARE(inner.boxes.size(), 1);
    }
    // The outer recorder takes the boxes again: none is shown for real.
    message_box::show(nullptr, message_box::Kind::Warning, QStringLiteral("Erreur"), QStringLiteral("deux"));
    QCOMPARE(outer.boxes.size(), 1);
    QCOMPARE(outer.boxes.at(0).text, QStringLiteral("deux"));
}

void TestJobControl::engine_made_ahead()
{
    BoxRecorder recorder;
    auto window = make_window();
    QCOMPARE(m_engines.size(), size_t(0)); // nothing at start-up

    window->combo_box->setCurrentText(QStringLiteral("Musique"));
    // Choosing the type is enough to make an engine, within the same call. The URL typed
    // afterwards must not make a second one.
    QCOMPARE(m_engines.size(), size_t(1));
    QVERIFY(m_engines.front()->warmed_up);
    window->input->setText(QStringLiteral("https://example.test/v"));
    QCOMPARE(m_engines.size(), size_t(1)); // one ahead at most

    window->start_download();
    // The engine follows the job to its thread, which shows that the job took this one and not a
    // fresh one.
    QCOMPARE(m_engines.front()->moved_to, window->thread);
    QCOMPARE(m_engines.size(), size_t(1)); // the job took the one made ahead
    finish_job(*window);
    QCOMPARE(jobs_run(), size_t(1));
    QCOMPARE(m_engines.front()->inspected, QStringList{QStringLiteral("https://example.test/v")});

    // The next one is ready before the result box is even closed.
    QCOMPARE(m_engines.size(), size_t(2));
    QVERIFY(m_engines.back()->warmed_up);
    // The spare is warmed up but has opened nothing, so jobs_run() does not count it.
    QVERIFY(m_engines.back()->opened.empty());
    QVERIFY(window->close());
    // The one owner left is m_engines, so closing must drop an unused engine and not only one that
    // ran.
    QCOMPARE(m_engines.back().use_count(), 1L); // the window let it go
}

// Supplies main() with the application object the widgets need. The .moc include after it is
// required because the Q_OBJECT class is defined in a .cpp file.
QTEST_MAIN(TestJobControl)
#include "tst_job_control.moc"
