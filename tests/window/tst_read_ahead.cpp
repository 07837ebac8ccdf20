/*
 * Runs the window with the real yt-dlp engine against a local fixture server, whose request counts
 * show when a page is read and that a click does not read it again. A test chooses the type, sets
 * the URL, follows the reading through read_ahead().url() and running(), then clicks and waits for
 * the result box. Where timing matters, the read-ahead's clock is replaced by m_now and moves only
 * through move_clock. The server is shared by all the tests, so init() frees its held answers and
 * clears its counts, and cleanup() fails a test that leaves a process behind.
 */
#include "box_recorder.h"
#include "download.h"
#include "engine/ytdlp/ytdlp_engine.h"
#include "fixture_server.h"
#include "jobs/read_ahead.h"
#include "media.h"
#include "test_engines.h"
#include "test_environment.h"
#include "test_processes.h"
#include "utils/progress_bar.h"
#include "window_job.h"

#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QUrl>
#include <QtTest>

// The window reads the page while the user is still choosing, with the real
// engine, and a click takes that reading over: the fixture server counts
// what is fetched, and when.
class TestReadAhead : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void click_after_it_fetches_nothing_more_data();
    void click_after_it_fetches_nothing_more();
    void click_during_it_waits_for_it();
    void changed_choice_inspects_again();
    void quick_edits_run_one_inspection();
    void pasted_page_read_at_once_data();
    void pasted_page_read_at_once();
    void closing_during_it_leaves_no_process();
    void bad_input_is_never_read_data();
    void bad_input_is_never_read();
    void candidates_data();
    void candidates();

private:
    // With `helper` the engine gets the path of the helper script; without it, an empty path, and
    // it works through the command line.
    std::unique_ptr<Menu_telechargement> window(bool helper) const;
    static void choose(Menu_telechargement &window, const QString &type, const QString &choice = QString());
    static BoxRecorder::Box click(Menu_telechargement &window, BoxRecorder &boxes);
    // The read-ahead's clock, moved on by the test alone.
    void drive_clock(Menu_telechargement &window);
    void move_clock(Menu_telechargement &window, qint64 ms);

    // Milliseconds, read by the clock function each time it is asked, so a change here takes
    // effect at once.
    qint64 m_now = 0;

    QString m_downloads;
    std::unique_ptr<FixtureServer> m_server;
    QString m_direct; // a page with a ready MP3
    QString m_merge; // a page with MP4 video and audio apart
};

void TestReadAhead::initTestCase()
{
    m_downloads = use_temporary_home();
    install_running_object_check();
    m_server = std::make_unique<FixtureServer>();
    media::serve_basic_media(*m_server);
    // The streams offered decide the work of a job: this page has an MP3 ready for music, while
    // the next has picture and sound apart, to be joined into one MP4.
    m_direct = media::serve_dash(*m_server, QStringLiteral("direct"), {media::m4a_stream, media::mp3_320_stream});
    m_merge = media::serve_dash(*m_server, QStringLiteral("merge"), {media::m4a_stream, media::mp4_720_stream});
}

void TestReadAhead::init()
{
    // Tests compare the whole list of downloaded files, so nothing may remain from the one before.
    QDir(m_downloads).removeRecursively();
    m_server->release_all(); // what a failed test left held
    // The checks use absolute counts such as 1 or 2, which hold only if each data row starts from
    // zero.
    m_server->reset_counts();
}

void TestReadAhead::cleanup()
{
    // The test's window was a local variable and is gone by now, so a process still alive after
    // three seconds has outlived its owner.
    QTRY_NO_LEFTOVER_PROCESSES(3000);
}

std::unique_ptr<Menu_telechargement> TestReadAhead::window(bool helper) const
{
    const QString script = helper ? engine_helper_script() : QString();
    // The script path is captured by value because the window calls this factory long after this
    // function has returned.
    return std::make_unique<Menu_telechargement>([script] {
        return std::make_shared<engine::YtDlpEngine>(QStringLiteral("yt-dlp"), engine::YtDlpEngine::WarmUp::On, script);
    });
}

void TestReadAhead::choose(Menu_telechargement &window, const QString &type, const QString &choice)
{
    window.combo_box->setCurrentText(type);
    if (!choice.isEmpty())
        window.ChoiceDownload->setCurrentText(choice);
}

void TestReadAhead::drive_clock(Menu_telechargement &window)
{
    m_now = 0;
    // To be called before any text is set; otherwise the first edits would be timed by the real
    // clock.
    job_control(window).read_ahead().set_clock([this] { return m_now; });
}

void TestReadAhead::move_clock(Menu_telechargement &window, qint64 ms)
{
    m_now += ms;
    // The real timer counts real time and knows nothing of m_now, so moving the clock alone would
    // start no reading.
    job_control(window).read_ahead().settle(); // what its timer would do by then
}

BoxRecorder::Box TestReadAhead::click(Menu_telechargement &window, BoxRecorder &boxes)
{
    // Taken before the click, so that next_box waits for a box newer than those already recorded.
    const qsizetype before = boxes.boxes.size();
    window.button->click();
    return next_box(boxes, before);
}

namespace {

enum class Page {
    Direct, // music, a ready MP3
    Merge, // one video, its sound apart
};

} // namespace

// Must stand outside the unnamed namespace and before the first use of Page as a test column.
Q_DECLARE_METATYPE(Page)

void TestReadAhead::click_after_it_fetches_nothing_more_data()
{
    QTest::addColumn<bool>("helper");
    QTest::addColumn<Page>("kind");

    QTest::newRow("music, helper") << true << Page::Direct;
    QTest::newRow("video, helper") << true << Page::Merge;
    QTest::newRow("music, command line") << false << Page::Direct;
    QTest::newRow("video, command line") << false << Page::Merge;
}

void TestReadAhead::click_after_it_fetches_nothing_more()
{
    QFETCH(bool, helper);
    QFETCH(Page, kind);
    const QString page = kind == Page::Direct ? m_direct : m_merge;

    const std::unique_ptr<Menu_telechargement> w = window(helper);
    BoxRecorder boxes;
    if (kind == Page::Direct)
        choose(*w, QStringLiteral("Musique"));
    else
        choose(*w, QStringLiteral("Vidéo"), QStringLiteral("Vidéo seule"));
    // The type is chosen first, so the reading is made for the choice the click will use.
    w->input->setText(page); // a paste
    // This wait cannot be skipped: before the reading starts running() is false as well, and the
    // next line would pass at once. Two seconds are for taking up the address, sixty for yt-dlp to
    // read the page.
    QTRY_COMPARE_WITH_TIMEOUT(job_control(*w).read_ahead().url(), page, 2000);
    QTRY_VERIFY_WITH_TIMEOUT(!job_control(*w).read_ahead().running(), 60000);
    QCOMPARE(m_server->request_count(QUrl(page).path()), 1);
    // Nothing but the page before the click: no media.
    QCOMPARE(m_server->total_requests(), 1);
    // What waits for the download (the helper, or the download's yt-dlp)
    // does not end with the reading: the media the click asks for, held by
    // the server, find it still there.
    const QStringList waiting = leftover_processes();
    QVERIFY(!waiting.isEmpty());
    const QStringList media_paths{QStringLiteral("/sine-320.mp3"), QStringLiteral("/sine.m4a"),
                                  QStringLiteral("/pattern.mp4")};
    // Held answers keep the download from finishing before the processes are listed a second time.
    for (const QString &path : media_paths)
        m_server->hold(path);
    const qsizetype before = boxes.boxes.size();
    w->button->click();
    // The page was request 1, so a second request means the download has reached its media.
    QTRY_VERIFY_WITH_TIMEOUT(m_server->total_requests() > 1, 60000);
    const QStringList during = leftover_processes();
    // Each process seen before the click must still be there. New ones beside them are accepted.
    for (const QString &process : waiting)
        QVERIFY2(during.contains(process), qPrintable(process + QStringLiteral("\nnow:\n") + during.join('\n')));
    // The download can end only once its media are let go, so this comes before the wait for the
    // box.
    for (const QString &path : media_paths)
        m_server->hold(path, false);
    const BoxRecorder::Box box = next_box(boxes, before);
    QVERIFY2(box.title == QStringLiteral("Succès"), qPrintable(box.text + QLatin1Char('\n') + box.informative));
    // Still 1 after the whole job: the download worked from the reading made before the click.
    QCOMPARE(m_server->request_count(QUrl(page).path()), 1);
    // The exact list also shows that no partial or separate stream file was left beside the
    // result.
    QCOMPARE(files_below(m_downloads), QStringList{kind == Page::Direct ? "direct.mp3" : "merge.mp4"});
}

void TestReadAhead::click_during_it_waits_for_it()
{
    // The page's answer is held: the click comes while the page is read,
    // however slow the machine.
    const QString page = QUrl(m_direct).path();
    m_server->hold(page);
    const std::unique_ptr<Menu_telechargement> w = window(true);
    BoxRecorder boxes;
    choose(*w, QStringLiteral("Musique"));
    w->input->setText(m_direct);
    // The request has arrived and its answer is held, so the reading is certain to be under way
    // when the click comes.
    QTRY_COMPARE_WITH_TIMEOUT(m_server->request_count(page), 1, 20000);
    QVERIFY(job_control(*w).read_ahead().running());

    w->button->click();
    // The job starts and shows its popup at once, although the page has not been read yet.
    QVERIFY(w->job_running());
    QVERIFY(w->progress_popup->isVisible());
    m_server->hold(page, false);
    QTRY_VERIFY_WITH_TIMEOUT(!boxes.boxes.isEmpty(), 120000);
    QVERIFY2(boxes.boxes.last().title == QStringLiteral("Succès"), qPrintable(boxes.boxes.last().text));
    // A job that had started an inspection of its own would have made this 2.
    QCOMPARE(m_server->request_count(page), 1);
    QCOMPARE(files_below(m_downloads), QStringList{"direct.mp3"});
}

void TestReadAhead::changed_choice_inspects_again()
{
    // The whole playlist reads the URL as given; one video, without its list.
    const QString listed = m_merge + QStringLiteral("?list=PL0123456789");
    const std::unique_ptr<Menu_telechargement> w = window(true);
    BoxRecorder boxes;
    choose(*w, QStringLiteral("Vidéo"), QStringLiteral("Playlist entière"));
    w->input->setText(listed);
    QTRY_COMPARE_WITH_TIMEOUT(job_control(*w).read_ahead().url(), listed, 2000);
    QTRY_VERIFY_WITH_TIMEOUT(!job_control(*w).read_ahead().running(), 60000);
    // Only the path is counted, so the address with its list and the one without add up in the
    // same number.
    QCOMPARE(m_server->request_count(QUrl(m_merge).path()), 1);

    w->ChoiceDownload->setCurrentText(QStringLiteral("Vidéo seule"));
    // One video drops the query: the address to read changes from listed to m_merge, and the first
    // reading no longer fits.
    QTRY_COMPARE_WITH_TIMEOUT(job_control(*w).read_ahead().url(), m_merge, 2000);
    QTRY_VERIFY_WITH_TIMEOUT(!job_control(*w).read_ahead().running(), 60000);
    // One request for each of the two addresses. The click below must add none, so the count is
    // still 2 after the download.
    QCOMPARE(m_server->request_count(QUrl(m_merge).path()), 2);

    const BoxRecorder::Box box = click(*w, boxes);
    QVERIFY2(box.title == QStringLiteral("Succès"), qPrintable(box.text + QLatin1Char('\n') + box.informative));
    QCOMPARE(m_server->request_count(QUrl(m_merge).path()), 2);
    QCOMPARE(files_below(m_downloads), QStringList{"merge.mp4"});
}

void TestReadAhead::quick_edits_run_one_inspection()
{
    // 50 edits in two seconds, keys and a paste among them: one reading,
    // of the whole address, once it settles.
    const std::unique_ptr<Menu_telechargement> w = window(true);
    drive_clock(*w);
    choose(*w, QStringLiteral("Musique"));
    const QString url = m_direct;
    const int half = int(url.size() / 2);
    int edits = 0;
    const auto edit = [&](const std::function<void()> &change) {
        change();
        ++edits;
        // 50 edits at 40 ms each make the two seconds, and no single pause is long enough to count
        // as settled.
        move_clock(*w, 40);
    };
    edit([&] { w->input->setText(url.left(half)); }); // pasted, then typed on
    for (int i = half; i < url.size(); ++i)
        edit([&] { w->input->insert(url.mid(i, 1)); });
    // Each pass removes the last character and puts it back, so the text is whole again whenever
    // the loop ends, one edit past 50 at most.
    while (edits < 50) {
        edit([&] { w->input->backspace(); });
        edit([&] { w->input->insert(url.right(1)); });
    }
    QCOMPARE(w->input->text(), url);
    // Even with the whole address in the field, nothing has been asked for yet: the last edit is
    // only 40 ms old.
    QCOMPARE(job_control(*w).read_ahead().url(), QString());
    QCOMPARE(m_server->total_requests(), 0);
    move_clock(*w, 400);
    QCOMPARE(job_control(*w).read_ahead().url(), url);
    QTRY_VERIFY_WITH_TIMEOUT(!job_control(*w).read_ahead().running(), 60000);
    // Ten quiet seconds more must not start a second reading of the same address.
    move_clock(*w, 10000);
    QCOMPARE(job_control(*w).read_ahead().url(), url);
    QCOMPARE(m_server->total_requests(), 1);
    QCOMPARE(m_server->request_count(QUrl(url).path()), 1);
}

void TestReadAhead::pasted_page_read_at_once_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<bool>("at_once");

    QTest::newRow("a page") << "/direct.mpd" << true;
    QTest::newRow("the site alone") << "" << false;
}

void TestReadAhead::pasted_page_read_at_once()
{
    QFETCH(QString, path);
    QFETCH(bool, at_once);
    const QString url = QStringLiteral("http://127.0.0.1:%1").arg(m_server->port()) + path;
    const std::unique_ptr<Menu_telechargement> w = window(true);
    drive_clock(*w);
    choose(*w, QStringLiteral("Musique"));
    w->input->setText(url);
    // No time passes, but settle() still runs, so only an address that needs no waiting is taken
    // up here.
    move_clock(*w, 0);
    QCOMPARE(job_control(*w).read_ahead().url(), at_once ? url : QString());
    // Otherwise once it has settled after the paste.
    move_clock(*w, 150);
    // The bare site is taken up within 150 ms of the paste; for the page, the address must simply
    // still be the same.
    QCOMPARE(job_control(*w).read_ahead().url(), url);
    QTRY_VERIFY_WITH_TIMEOUT(!job_control(*w).read_ahead().running(), 60000);
}

void TestReadAhead::closing_during_it_leaves_no_process()
{
    // A site that does not answer: the page is held until after the window
    // has closed, so closing cannot have waited for it.
    const QString page = QUrl(m_direct).path();
    m_server->hold(page);
    const std::unique_ptr<Menu_telechargement> w = window(true);
    choose(*w, QStringLiteral("Musique"));
    w->show();
    w->input->setText(m_direct);
    // The engine has started and waits for the page.
    QTRY_COMPARE_WITH_TIMEOUT(m_server->request_count(page), 1, 20000);
    QVERIFY(job_control(*w).read_ahead().running());
    QVERIFY(!leftover_processes().isEmpty());

    w->close();
    // Checked with no wait: the reading must be over when close() returns, though the server has
    // still not answered.
    QVERIFY(!job_control(*w).read_ahead().running());
    QTRY_NO_LEFTOVER_PROCESSES(3000);
    // Released only after the process check, so the processes cannot have ended because the page
    // arrived at last.
    m_server->hold(page, false);
}

void TestReadAhead::bad_input_is_never_read_data()
{
    QTest::addColumn<QString>("text");

    // A real page of this server: if one of the rows built on it were read, the request count
    // would show it.
    const QString page = QStringLiteral("http://127.0.0.1:%1/direct.mpd").arg(m_server->port());
    QTest::newRow("looks like an option") << "--exec=touch /tmp/x";
    QTest::newRow("longer than any address") << page + QStringLiteral("?x=") + QString(2100, QLatin1Char('a'));
    QTest::newRow("no scheme") << QStringLiteral("127.0.0.1:%1/direct.mpd").arg(m_server->port());
    QTest::newRow("another scheme") << QStringLiteral("file:///etc/passwd");
    QTest::newRow("spaces inside") << page + QStringLiteral(" extra");
    QTest::newRow("spaces only") << "   ";
    QTest::newRow("a host still being typed") << "https://www";
}

void TestReadAhead::bad_input_is_never_read()
{
    QFETCH(QString, text);
    const std::unique_ptr<Menu_telechargement> w = window(true);
    drive_clock(*w);
    choose(*w, QStringLiteral("Musique"));
    w->input->setText(text);
    // Ten seconds is far beyond the time an address needs to settle, so nothing is merely waiting
    // its turn when the checks run.
    move_clock(*w, 10000);
    QCOMPARE(job_control(*w).read_ahead().url(), QString());
    QCOMPARE(m_server->total_requests(), 0);
}

void TestReadAhead::candidates_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("read");
    QTest::addColumn<bool>("at_once"); // pasted: read without waiting for it to settle

    QTest::newRow("a video page") << "https://www.youtube.com/watch?v=dQw4w9WgXcQ" << true << true;
    QTest::newRow("plain HTTP on loopback") << "http://127.0.0.1:8080/direct.mpd" << true << true;
    QTest::newRow("a short link") << "https://youtu.be/dQw4w9WgXcQ" << true << true;
    QTest::newRow("a query alone") << "https://www.youtube.com/?v=dQw4w9WgXcQ" << true << true;
    // A host with no path or query, or only a slash, may be the start of something longer: it is
    // read, but only once it has settled.
    QTest::newRow("a site, no page yet") << "https://www.youtube.com" << true << false;
    QTest::newRow("a site and its slash") << "https://www.youtube.com/" << true << false;
    QTest::newRow("a host and port") << "http://127.0.0.1:8080" << true << false;
    QTest::newRow("empty") << "" << false << false;
    QTest::newRow("looks like an option") << "--exec=touch /tmp/x" << false << false;
    QTest::newRow("an option without its dashes' space") << "-x" << false << false;
    QTest::newRow("2048 characters") << "https://a.b/" + QString(2036, QLatin1Char('a')) << true << true;
    QTest::newRow("2049 characters") << "https://a.b/" + QString(2037, QLatin1Char('a')) << false << false;
    QTest::newRow("no scheme") << "www.youtube.com/watch?v=x" << false << false;
    QTest::newRow("another scheme") << "file:///etc/passwd" << false << false;
    QTest::newRow("ftp") << "ftp://example.com/a" << false << false;
    QTest::newRow("a space inside") << "https://www.youtube.com/watch?v=x extra" << false << false;
    // White space is a reason to refuse even at the very end: the text is not trimmed first.
    QTest::newRow("a tab at the end") << "https://www.youtube.com/watch?v=x\t" << false << false;
    QTest::newRow("a line break") << "https://www.youtube.com/\nwatch?v=x" << false << false;
    // Without a dot, or with one at its end as in the next row, the host is taken as unfinished,
    // although it would parse as a URL.
    QTest::newRow("a host still being typed") << "https://www" << false << false;
    QTest::newRow("a host ending in a dot") << "https://www.youtube." << false << false;
    QTest::newRow("not a URL at all") << "https://exa mple.com" << false << false;
}

void TestReadAhead::candidates()
{
    QFETCH(QString, text);
    QFETCH(bool, read);
    QFETCH(bool, at_once);
    // Both functions judge the text alone, so this test needs neither a window nor the server, and
    // the addresses in its rows are never contacted.
    QCOMPARE(worth_reading_ahead(text), read);
    QCOMPARE(names_a_page(text), at_once);
}

QTEST_MAIN(TestReadAhead)
#include "tst_read_ahead.moc"
