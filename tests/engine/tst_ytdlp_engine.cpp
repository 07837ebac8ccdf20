#include "engine/ytdlp/ytdlp_engine.h"
#include "engine/ytdlp/ytdlp_options.h"
#include "engine/ytdlp/ytdlp_output.h"
#include "engine/ytdlp/ytdlp_version.h"
#include "fixture_server.h"
#include "media.h"
#include "mount.h"
#include "probe.h"
#include "test_engines.h"
#include "test_environment.h"
#include "test_processes.h"

#include <QDir>
#include <QFileInfo>
#include <QHash>
#include <QJsonArray>
#include <QProcess>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QtTest>

#include <atomic>
#include <thread>

#include <fcntl.h>
#include <poll.h>
#include <sys/inotify.h>
#include <unistd.h>

using engine::DownloadError;
using engine::Settings;
using engine::YtDlpEngine;

namespace {

// Wakes when an MP3 is created in a folder or below, or when told to end.
class ConversionWatch
{
public:
    // The watches are set here, before the caller starts its job. inotify queues events from then
    // on, so an MP3 created before wait_for_mp3() first polls is still reported.
    explicit ConversionWatch(const QString &folder)
    {
        m_inotify = inotify_init1(IN_CLOEXEC);
        // The two pipe ends are either both open or both -1, which is why works() needs to look at
        // one of them only.
        if (pipe2(m_end, O_CLOEXEC) != 0)
            m_end[0] = m_end[1] = -1;
        if (m_inotify >= 0)
            watch(folder);
    }
    // The thread inside wait_for_mp3() must have been joined by now: it uses these descriptors,
    // and closing one is no dependable way to wake a poll().
    ~ConversionWatch()
    {
        for (const int fd : {m_inotify, m_end[0], m_end[1]})
            if (fd >= 0)
                ::close(fd);
    }
    // A copy would close the same descriptors a second time.
    ConversionWatch(const ConversionWatch &) = delete;
    ConversionWatch &operator=(const ConversionWatch &) = delete;

    // To be checked before waiting: poll() ignores negative descriptors, so with no timeout a
    // watch that failed to open could block for good or be deaf to end().
    bool works() const { return m_inotify >= 0 && m_end[0] >= 0; }
    // True once an MP3 was created; false when ended first.
    bool wait_for_mp3()
    {
        // The kernel's records are read in place through a cast, hence the alignment. The size
        // leaves room for many events per read; a buffer too small for one event and its name
        // would make read() fail.
        alignas(inotify_event) char buffer[16 * 1024];
        for (;;) {
            pollfd fds[2] = {{m_inotify, POLLIN, 0}, {m_end[0], POLLIN, 0}};
            // The end is tested before the events, so it wins when both are ready. A failing
            // poll() counts as an end too.
            if (poll(fds, 2, -1) < 0 || (fds[1].revents & POLLIN))
                return false;
            // A failed read gives -1, which skips the loop below and goes back to poll().
            const ssize_t length = read(m_inotify, buffer, sizeof buffer);
            for (ssize_t at = 0; at < length;) {
                const auto *event = reinterpret_cast<const inotify_event *>(buffer + at);
                // Records vary in length: a fixed header, then len bytes of padded name. With a
                // 16-byte header and len 16, the next record starts at 32. The step comes before
                // any continue, or the loop would stay on the same record.
                at += ssize_t(sizeof(inotify_event)) + event->len;
                // Events without a name concern the watched folder itself or the queue, so there
                // is no new entry to look at.
                if (!event->len)
                    continue;
                // The event holds a bare name and a watch number; the folder comes from m_folders.
                // The name is padded with NULs, and decodeName() stops at the first.
                const QString path = QDir(m_folders.value(event->wd)).filePath(QFile::decodeName(event->name));
                // The job's working folders are made long before the
                // transfer ends; what they already hold is looked at too.
                if ((event->mask & IN_ISDIR) ? watch(path) : path.endsWith(QLatin1String(".mp3")))
                    return true;
            }
        }
    }
    // Called from another thread than the waiting one. The byte is never read out of the pipe, so
    // it also works before the wait begins, and is harmless after the wait has returned true.
    void end()
    {
        const char byte = 0;
        if (write(m_end[1], &byte, 1) != 1)
            qWarning("the watch could not be told to end");
    }

private:
    // Watches `folder`; true when an MP3 is in it or below already.
    bool watch(const QString &folder)
    {
        // The watch is added before the folder is listed. Whatever appears in between is then
        // caught by the event, by the listing or by both; the other order would leave a gap in
        // which a new file goes unseen.
        m_folders.insert(inotify_add_watch(m_inotify, QFile::encodeName(folder).constData(), IN_CREATE), folder);
        // Hidden entries are included because the job's working folders have names that begin with
        // a dot. Folders are watched recursively, since an inotify watch covers one level only.
        for (const QFileInfo &entry :
             QDir(folder).entryInfoList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden))
            if (entry.isDir() ? watch(entry.filePath()) : entry.suffix() == QLatin1String("mp3"))
                return true;
        return false;
    }

    int m_inotify = -1;
    // Read end first, write end second: end() writes to the second, and wait_for_mp3() polls the
    // first.
    int m_end[2] = {-1, -1};
    // Watch number to folder path. Filled by the constructor, then by the waiting thread as new
    // folders appear, so no other thread may touch it during a wait.
    QHash<int, QString> m_folders;
};

} // namespace

// Qt Test calls initTestCase() first, then runs each test slot once per row given by the slot of
// the same name ending in _data, or once if there is none.
class TestYtDlpEngine : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void inspect_dash_formats();
    void inspect_feed_is_a_playlist();
    void page_text_is_no_progress_line();
    void download_data();
    void download();
    void engine_errors_data();
    void engine_errors();
    void missing_engine();
    void faults_data();
    void faults();
    void partial_lines_are_carried_over();
    void stop_a_hung_engine();
    void stop_during_conversion();
    void download_arguments_map_the_settings();
    void full_disk_leaves_nothing();
    void outdated_engine_named_data();
    void outdated_engine_named();
    void runtime_options_follow_the_version_data();
    void runtime_options_follow_the_version();
    void version_read_once_per_engine();
    void refusals_explained_data();
    void refusals_explained();
    void runtime_missing_named_data();
    void runtime_missing_named();

private:
    // Paths added by one test stay served for the following ones, so a path used twice, such as
    // /long.m4a, has to stand for the same content.
    std::unique_ptr<FixtureServer> m_server;
};

namespace {

// Tests select these by format id: a320, a128 and v720, in this order.
const media::Representation &mp3_320 = media::mp3_320_stream;
const media::Representation &m4a_128 = media::m4a_stream;
const media::Representation &mp4_720 = media::mp4_720_stream;

// Gives the first format with this id, or an empty object. Reading a field of the empty object
// gives a default value, so an absent format shows up as a failed comparison in the test.
QJsonObject find_format(const QJsonObject &metadata, const QString &id)
{
    for (const QJsonValue &value : metadata.value(QStringLiteral("formats")).toArray())
        if (value.toObject().value(QStringLiteral("format_id")).toString() == id)
            return value.toObject();
    return {};
}

// Turns a thrown DownloadError into its text for comparison. The placeholder for a run without
// error matches no expected text, so a job that wrongly succeeds fails the test with a readable
// message. Other exception types pass through.
QString error_of(const std::function<void()> &operation)
{
    try {
        operation();
    } catch (const DownloadError &error) {
        return error.text();
    }
    return QStringLiteral("<no error>");
}

} // namespace

namespace {

// A fake engine's mode: YouTube's page that an outdated engine cannot read.
QString unreadable_youtube_page()
{
    // The fake engine takes what follows "fail?" as the text to print. It is percent-encoded to
    // travel inside a link: "ERROR: [" becomes "ERROR%3A%20%5B".
    return QStringLiteral("fail?")
        + QString::fromLatin1(
               QUrl::toPercentEncoding(QStringLiteral("ERROR: [youtube] abc: nsig extraction failed: Some formats may "
                                                      "be missing")));
}

} // namespace

// The temporary home comes before the server and before any engine runs. The basic media must be
// served from the start, as the feed tests link to /pattern.mp4 without adding it themselves.
void TestYtDlpEngine::initTestCase()
{
    use_temporary_home();
    m_server = std::make_unique<FixtureServer>();
    media::serve_basic_media(*m_server);
}

// Offers three DASH representations and checks the metadata fields that tell an audio format from
// a video one. Nothing is downloaded.
void TestYtDlpEngine::inspect_dash_formats()
{
    YtDlpEngine real;
    const QString url = media::serve_dash(*m_server, QStringLiteral("inspected"), {mp3_320, m4a_128, mp4_720});
    const QJsonObject metadata = real.open()->inspect(url);

    QCOMPARE(metadata.value(QStringLiteral("title")).toString(), QStringLiteral("inspected"));
    const QJsonObject mp3 = find_format(metadata, QStringLiteral("a320"));
    QCOMPARE(mp3.value(QStringLiteral("ext")).toString(), QStringLiteral("mp3"));
    QVERIFY(mp3.value(QStringLiteral("abr")).isDouble());
    QCOMPARE(mp3.value(QStringLiteral("abr")).toDouble(), 320.0);
    // yt-dlp writes the string "none" for a format without video, so the absence of the key would
    // be another result.
    QCOMPARE(mp3.value(QStringLiteral("vcodec")).toString(), QStringLiteral("none"));
    QCOMPARE(find_format(metadata, QStringLiteral("a128")).value(QStringLiteral("ext")).toString(),
             QStringLiteral("m4a"));
    const QJsonObject video = find_format(metadata, QStringLiteral("v720"));
    QCOMPARE(video.value(QStringLiteral("ext")).toString(), QStringLiteral("mp4"));
    QCOMPARE(video.value(QStringLiteral("height")).toInt(), 720);
    // Only the prefix is compared: what follows it in an H.264 codec string gives the profile and
    // level, which depend on how the media was encoded.
    QVERIFY(video.value(QStringLiteral("vcodec")).toString().startsWith(QStringLiteral("avc1")));
}

void TestYtDlpEngine::inspect_feed_is_a_playlist()
{
    // Both items link to the same file, so the count of two below also shows that entries are not
    // merged by their link.
    const QString feed = media::serve_feed(*m_server, QStringLiteral("feed"),
                                           {{QStringLiteral("Premier"), m_server->url(QStringLiteral("/pattern.mp4"))},
                                            {QStringLiteral("Second"), m_server->url(QStringLiteral("/pattern.mp4"))}});
    YtDlpEngine real;
    const QJsonObject metadata = real.open()->inspect(feed);
    QCOMPARE(metadata.value(QStringLiteral("_type")).toString(), QStringLiteral("playlist"));
    // The formats belong to the entries; a playlist object itself carries none.
    QVERIFY(!metadata.contains(QStringLiteral("formats")));
    QCOMPARE(metadata.value(QStringLiteral("entries")).toArray().size(), 2);
}

// Checks that text coming from a page cannot pass for the engine's progress output. If the forged
// line were parsed, the hook would receive a record with 777 downloaded bytes.
void TestYtDlpEngine::page_text_is_no_progress_line()
{
    // A feed's title holding a line break, then a line shaped as ours: yt-dlp
    // prints the title as it is when the playlist begins.
    const QByteArray forged = QByteArray(engine::progress_prefix)
        + " {\"status\": \"downloading\", \"downloaded_bytes\": 777, \"total_bytes\": 1}";
    const QString feed = m_server->url(QStringLiteral("/forged.xml"));
    m_server->add(QStringLiteral("/forged.xml"),
                  media::rss_feed(QStringLiteral("Liste\n") + QString::fromLatin1(forged),
                                  {{QStringLiteral("Premier"), m_server->url(QStringLiteral("/pattern.mp4"))}}),
                  "application/rss+xml");
    QTemporaryDir target;
    std::vector<QJsonObject> records;
    Settings settings;
    settings.folder = target.path();
    settings.file_name = QStringLiteral("%(title)s.%(ext)s");
    // The playlist has to be taken as a whole, for its title to be printed at all.
    settings.noplaylist = false;
    settings.progress_hooks = {[&](const QJsonObject &record) { records.push_back(record); }};
    YtDlpEngine real;
    real.open(settings)->download({feed});
    // Without this the loop below would pass on an empty list and prove nothing.
    QVERIFY(!records.empty());
    for (const QJsonObject &record : records)
        QVERIFY(record.value(QStringLiteral("downloaded_bytes")).toInt() != 777);
    // The file is named after the entry's title, so the feed's forged title leaves no trace in the
    // folder.
    QCOMPARE(files_below(target.path()), QStringList{QStringLiteral("Premier.mp4")});
}

// The name in "file" also supplies the served title, so it has to be the title plus the extension
// the job ends with. "finished_records" counts transfers, not files kept: video and audio fetched
// apart give 2 although one joined file remains, and a conversion adds none.
void TestYtDlpEngine::download_data()
{
    QTest::addColumn<QList<media::Representation>>("offered");
    QTest::addColumn<QString>("selection");
    QTest::addColumn<bool>("extract");
    QTest::addColumn<QString>("file");
    QTest::addColumn<QString>("streams");
    QTest::addColumn<int>("finished_records");

    QTest::newRow("bare format_id") << QList<media::Representation>{mp3_320, m4a_128} << "a320" << false << "bare.mp3"
                                    << "audio=1 video=0" << 1;
    // Only an M4A is offered, so an MP3 in the folder can come from the conversion alone.
    QTest::newRow("best audio extracted to MP3")
        << QList<media::Representation>{m4a_128} << "bestaudio/best" << true << "extracted.mp3"
        << "audio=1 video=0" << 1;
    // The part after the slash is yt-dlp's fallback, used when the pair before it cannot be had.
    QTest::newRow("video joined with best audio")
        << QList<media::Representation>{m4a_128, mp4_720} << "v720+bestaudio/best" << false << "joined.mp4"
        << "audio=1 video=1" << 2;
}

// Runs one complete job against the throttled server, then checks the saved file's name, streams
// and content before the sequence of records.
void TestYtDlpEngine::download()
{
    QFETCH(QList<media::Representation>, offered);
    QFETCH(QString, selection);
    QFETCH(bool, extract);
    QFETCH(QString, file);
    QFETCH(QString, streams);
    QFETCH(int, finished_records);

    QTemporaryDir target;
    // "joined.mp4" is served under the title "joined", which the template %(title)s.%(ext)s turns
    // back into the expected file name.
    const QString url = media::serve_dash(*m_server, QFileInfo(file).completeBaseName(), offered);
    m_server->set_rate(200 * 1024); // slow enough for several progress records

    // The hook holds a reference to this vector, so it is declared before the settings, the engine
    // and the instance, and outlives them.
    std::vector<QJsonObject> records;
    Settings settings;
    settings.format = selection;
    settings.folder = target.path();
    settings.file_name = QStringLiteral("%(title)s.%(ext)s");
    settings.progress_hooks = {[&](const QJsonObject &record) { records.push_back(record); }};
    if (extract)
        settings.extract_audio = engine::AudioExtraction{QStringLiteral("mp3"), QStringLiteral("320")};
    YtDlpEngine real;
    const std::unique_ptr<engine::Instance> instance = real.open(settings);
    const engine::DownloadReport report = instance->download({url});
    instance->close();
    // Put back before the first check: a failing QCOMPARE returns from the slot at once and would
    // leave the shared server slow for the following tests.
    m_server->set_rate(0);

    QVERIFY(report.already_present.isEmpty());
    // The whole listing is compared, so a leftover part file, or an audio track not removed after
    // the join, fails the test too.
    QCOMPARE(files_below(target.path()), QStringList{file});
    const QString saved = target.filePath(file);
    QCOMPARE(stream_summary(saved), streams);
    // A plain format must be saved byte for byte; re-encoding it would still give a playable MP3
    // with the same streams.
    if (selection == QLatin1String("a320"))
        QVERIFY(media::read(saved) == media::read(media::mp3_320()));
    // The measured rate may stray by less than 8 kbps: 314 passes, 311 does not. The source is a
    // 128 kbps M4A, so a rate near 320 shows that the requested quality reached the encoder.
    if (extract)
        QVERIFY2(qAbs(audio_kbps(saved) - 320.0) < 8.0, qPrintable(QString::number(audio_kbps(saved))));

    int downloading = 0;
    int finished = 0;
    for (const QJsonObject &record : records) {
        const QString status = record.value(QStringLiteral("status")).toString();
        // A comparison counts as 0 or 1, so each record adds to at most one of the two counters.
        downloading += status == QLatin1String("downloading");
        finished += status == QLatin1String("finished");
    }
    // Two or more records show that progress arrives during the transfer, not just once at its
    // end. It also guarantees that records.back() below has an element.
    QVERIFY2(downloading >= 2, qPrintable(QString::number(downloading)));
    QCOMPARE(finished, finished_records);
    QCOMPARE(records.back().value(QStringLiteral("status")).toString(), QStringLiteral("finished"));
}

void TestYtDlpEngine::engine_errors_data()
{
    QTest::addColumn<QString>("url");
    QTest::addColumn<QString>("expected");

    QTest::newRow("404") << m_server->url(QStringLiteral("/missing.mpd")) << "HTTP Error 404";
    // Nothing listens on that port, so the failure comes from the connection itself and not from a
    // server's answer.
    QTest::newRow("connection refused") << closed_port_url() + QStringLiteral("/x.mpd") << "Connection refused";
    // Were this text read as an option, yt-dlp would run the command and create the file "pwned"
    // in the temporary folder, which engine_errors() looks for at its end.
    QTest::newRow("dash first is no option")
        << QStringLiteral("--exec touch %1/pwned").arg(QDir::tempPath()) << "is not a valid URL";
    // Only the prefix is expected here; the wording of the refusal is left to yt-dlp.
    QTest::newRow("local files are refused") << "file:///etc/passwd"
                                             << "ERROR:";
}

// Tries every address through both steps, each with its own instance and empty folder, since
// inspect and download can refuse the same text in different ways.
void TestYtDlpEngine::engine_errors()
{
    QFETCH(QString, url);
    QFETCH(QString, expected);

    YtDlpEngine real;
    for (bool inspect : {true, false}) {
        QTemporaryDir target;
        Settings settings;
        settings.folder = target.path();
        settings.file_name = QStringLiteral("%(title)s.%(ext)s");
        const std::unique_ptr<engine::Instance> instance = real.open(settings);
        const QString text = error_of([&] {
            if (inspect)
                instance->inspect(url);
            else
                instance->download({url});
        });
        if (inspect && !engine::is_link(url)) {
            // Refused before yt-dlp is asked; the download behind it still
            // hands such a text to yt-dlp as a link, never as an option.
            QVERIFY2(text.endsWith(QStringLiteral(" n'est pas un lien.")), qPrintable(text));
        } else {
            QVERIFY2(text.startsWith(QStringLiteral("ERROR: ")), qPrintable(text));
            QVERIFY2(text.contains(expected), qPrintable(text));
        }
        // A failed step leaves no file behind, not even an empty or partial one.
        QVERIFY(files_below(target.path()).isEmpty());
    }
    // The folder is the one the row's command names, so a file there would mean that the text had
    // been executed.
    QVERIFY(!QFileInfo::exists(QDir::temp().filePath(QStringLiteral("pwned"))));
}

void TestYtDlpEngine::missing_engine()
{
    const PathOverride no_path = PathOverride::without_path();
    YtDlpEngine real;
    // Opening and inspecting are both inside the lambda, so the test does not depend on which of
    // them notices the absence. The .test domain is reserved and leads to no real host.
    const QString text = error_of([&] { real.open()->inspect(QStringLiteral("https://example.test/")); });
    QCOMPARE(text, engine::missing_engine_text());
    QVERIFY(text.contains(QStringLiteral("yt-dlp")));
    QVERIFY(text.contains(QStringLiteral("Installez")));
}

void TestYtDlpEngine::faults_data()
{
    QTest::addColumn<QString>("mode");
    QTest::addColumn<bool>("inspect");
    QTest::addColumn<QString>("expected");

    QTest::newRow("crash mid-transfer") << "crash" << false
                                        << QStringLiteral("yt-dlp s'est arrêté brutalement (signal 11).");
    QTest::newRow("garbage progress") << "garbage" << false
                                      << QStringLiteral("yt-dlp a envoyé une ligne de progression illisible : ");
    // A pipe holds a limited amount, so stderr has to be read while the engine runs or the engine
    // would block on writing. The error printed after the noise must still be found.
    QTest::newRow("huge stderr keeps the error") << "huge-stderr" << false << "ERROR: boom after the noise";
    // With no ERROR line to quote, the text is made of the exit code and of what the engine
    // printed.
    QTest::newRow("exit status without ERROR")
        << "exit3" << false << QStringLiteral("yt-dlp s'est terminé avec le code 3 : something odd happened");
    QTest::newRow("error escaped as a traceback")
        << "traceback" << false << "ERROR: [youtube] abc: Requested format is not available";
    // The expected text ends at the closing parenthesis; faults() checks apart that no "please
    // report" follows.
    QTest::newRow("no request to report upstream")
        << "report-upstream" << false
        << "ERROR: [generic] None: Unable to download webpage: HTTP Error 404: File not found (caused by "
           "<HTTPError 404: 'File not found'>)";
    QTest::newRow("unreadable metadata") << "inspect-garbage" << true
                                         << QStringLiteral("yt-dlp a renvoyé des métadonnées illisibles.");
}

void TestYtDlpEngine::faults()
{
    QFETCH(QString, mode);
    QFETCH(bool, inspect);
    QFETCH(QString, expected);

    const PathOverride fake(fake_engine_folder());
    YtDlpEngine engine;
    const QString url = QStringLiteral("fake://") + mode;
    const QString text = error_of([&] {
        if (inspect)
            engine.open()->inspect(url);
        else
            engine.open()->download({url});
    });
    QVERIFY2(text.startsWith(expected), qPrintable(text));
    QVERIFY2(!text.contains(QLatin1String("please report")), qPrintable(text));
    // Ended, though the garbage's engine never ends by itself (how soon:
    // bench_stops).
    QTRY_NO_LEFTOVER_PROCESSES(2000);
}

// The fake writes its progress in pieces that do not end at line breaks. A piece parsed by itself
// would raise the unreadable-progress error seen in faults(), so exactly two whole records mean
// that the rest of a line was kept until its end arrived.
void TestYtDlpEngine::partial_lines_are_carried_over()
{
    const PathOverride fake(fake_engine_folder());
    YtDlpEngine engine;
    std::vector<QJsonObject> records;
    Settings settings;
    settings.progress_hooks = {[&](const QJsonObject &record) { records.push_back(record); }};
    engine.open(settings)->download({QStringLiteral("fake://partial")});
    QCOMPARE(int(records.size()), 2);
    QCOMPARE(records.at(0).value(QStringLiteral("downloaded_bytes")).toInt(), 29);
    QCOMPARE(records.at(1).value(QStringLiteral("status")).toString(), QStringLiteral("finished"));
}

// The stop is requested from inside the progress hook, while download() is still on the stack, so
// request_stop() must neither wait for the job to end nor take a lock that the hook's caller
// holds.
void TestYtDlpEngine::stop_a_hung_engine()
{
    const PathOverride fake(fake_engine_folder());
    YtDlpEngine engine;
    Settings settings;
    // Stopped from its first record, as a window's stop may come.
    settings.progress_hooks = {[&](const QJsonObject &) { engine.request_stop(); }};
    // It never ends by itself, deaf to SIGINT: ended all the same.
    const QString text = error_of([&] { engine.open(settings)->download({QStringLiteral("fake://hang")}); });
    QCOMPARE(text, engine::stopped_text());
    // Retried for up to two seconds, because a killed process may remain listed for a moment.
    QTRY_NO_LEFTOVER_PROCESSES(2000);
    // A stopped engine refuses further work at once.
    QCOMPARE(error_of([&] { engine.open()->inspect(QStringLiteral("fake://ok")); }), engine::stopped_text());
}

// The main thread blocks in download() while a second thread waits for the MP3 to appear, looks at
// the running FFmpeg and the job's note, then requests the stop. What it finds is passed back
// through flags.
void TestYtDlpEngine::stop_during_conversion()
{
    m_server->add_file(QStringLiteral("/long.m4a"), media::long_m4a(), "audio/mp4");
    QTemporaryDir target;
    YtDlpEngine real;
    Settings settings;
    settings.format = QStringLiteral("bestaudio/best");
    settings.folder = target.path();
    settings.file_name = QStringLiteral("%(title)s.%(ext)s");
    settings.extract_audio = engine::AudioExtraction{QStringLiteral("mp3"), QStringLiteral("320")};
    // FFmpeg's first act is to create the MP3: the stop comes then.
    ConversionWatch watch(target.path());
    // Checked before the thread exists: a failing QVERIFY returns at once, and destroying a thread
    // that was not joined would terminate the program.
    QVERIFY(watch.works());
    // Set by the stopper thread and judged by the main one after join(). The thread makes no
    // checks itself, since a failing QVERIFY would merely leave the lambda.
    std::atomic<bool> converting{false};
    std::atomic<bool> group_noted{false};
    std::thread stopper([&] {
        if (!watch.wait_for_mp3())
            return;
        // The job's folder names the group FFmpeg is in, for a next start
        // to end it if the program is killed now.
        QString noted;
        // The note's first line is the process group and its third a mark, compared further down
        // with entries of FFmpeg's environment.
        QByteArray mark;
        const QDir folder(target.path());
        // The Hidden flag is needed for names that begin with a dot; without it the list would be
        // empty and no note would be found.
        for (const QString &work : folder.entryList({QStringLiteral(".telechargeur-*")}, QDir::Dirs | QDir::Hidden)) {
            QFile note(QDir(folder.filePath(work)).filePath(QStringLiteral("groupe")));
            if (note.open(QIODevice::ReadOnly)) {
                // value() gives an empty array for a line that is not there, so a short note ends
                // as an unmet condition and not as an access out of range.
                const QList<QByteArray> lines = note.readAll().split('\n');
                noted = QString::fromLatin1(lines.value(0).trimmed());
                mark = lines.value(2).trimmed();
            }
        }
        // Each entry begins with the PID, which section(' ', 0, 0) cuts out for the /proc paths
        // below.
        for (const QString &process : processes_mentioning(target.path())) {
            if (!process.contains(QStringLiteral("ffmpeg")))
                continue;
            converting = true;
            QFile stat(QStringLiteral("/proc/%1/stat").arg(process.section(QLatin1Char(' '), 0, 0)));
            // "PID (NAME) STATE PPID PGRP …", the name in parentheses.
            // FFmpeg carries the mark the note names: a next start may end it.
            QFile environment(QStringLiteral("/proc/%1/environ").arg(process.section(QLatin1Char(' '), 0, 0)));
            // The environment is a run of entries separated by NUL. The mark has to equal one
            // whole entry, so a longer value that merely contains it does not count.
            const bool marked = !mark.isEmpty() && environment.open(QIODevice::ReadOnly)
                && environment.readAll().split('\0').contains(mark);
            // Cutting after the last ")" holds even when the process name has spaces or
            // parentheses. From "4242 (ffmpeg) S 4100 4200 …" this leaves "S", "4100", "4200", and
            // index 2 is the group, 4200, to compare with the note. Earlier success is kept, so
            // one matching FFmpeg process is enough.
            if (marked && stat.open(QIODevice::ReadOnly))
                group_noted = group_noted
                    || (!noted.isEmpty()
                        && QString::fromLatin1(stat.readAll())
                                .section(QLatin1Char(')'), -1)
                                .split(QLatin1Char(' '), Qt::SkipEmptyParts)
                                .value(2)
                            == noted);
        }
        // Requested even when no FFmpeg was found, so that the download ends and the flags tell
        // what was not seen.
        real.request_stop();
    });
    const QString text = error_of([&] { real.open(settings)->download({m_server->url(QStringLiteral("/long.m4a"))}); });
    // If the job ended without creating an MP3, the stopper is still waiting and join() would
    // never return without this.
    watch.end();
    // Joined before the first check, for the same reason that works() was checked before the
    // thread started.
    stopper.join();
    QVERIFY2(converting, "FFmpeg was seen converting");
    QVERIFY2(group_noted, "FFmpeg's group and mark were noted in the job's folder");
    // Stopped, not converted to the end (how soon: bench_stops).
    QCOMPARE(text, engine::stopped_text());
    QTRY_NO_LEFTOVER_PROCESSES(2000);
    // Neither the source nor the half-converted MP3 stays.
    QCOMPARE(files_below(target.path()), QStringList());
}

void TestYtDlpEngine::full_disk_leaves_nothing()
{
    QTemporaryDir mount_point;
    // Declared after the folder it covers, so it is destroyed first, while that folder still
    // exists. Where mounting is not possible, why_not() gives the reason and the test is skipped.
    const Mount mount(mount_point.path(), Mount::Kind::Tmpfs, QStringLiteral("1m"));
    if (!mount.why_not().isEmpty())
        QSKIP(qPrintable(mount.why_not()));

    // More than the 1 MiB the folder has room for.
    m_server->add_file(QStringLiteral("/long.m4a"), media::long_m4a(), "audio/mp4");
    YtDlpEngine real;
    Settings settings;
    settings.folder = mount_point.path();
    settings.file_name = QStringLiteral("%(title)s.%(ext)s");
    const QString text = error_of([&] { real.open(settings)->download({m_server->url(QStringLiteral("/long.m4a"))}); });
    // The system's own message must reach the user; a general failure text would not say that
    // space is the cause.
    QVERIFY2(text.startsWith(QLatin1String("ERROR: ")) && text.contains(QLatin1String("No space left on device")),
             qPrintable(text));
    QCOMPARE(files_below(mount_point.path()), QStringList());
}

// Checks the argument list alone: no process is started, so the folder /d need not exist.
void TestYtDlpEngine::download_arguments_map_the_settings()
{
    Settings settings;
    settings.format = QStringLiteral("137+bestaudio/best");
    settings.folder = QStringLiteral("/d");
    settings.file_name = QStringLiteral("%(title)s.%(ext)s");
    settings.extract_audio = engine::AudioExtraction{QStringLiteral("mp3"), QStringLiteral("320")};
    settings.merge_output_format = QStringLiteral("mp4");
    settings.noplaylist = true;
    const QStringList arguments = engine::download_arguments(settings);
    // An option and its value are separate arguments. Joining them lets a check such as "-f
    // 137+bestaudio/best" prove that the value comes right after its option.
    const QString joined = arguments.join(QLatin1Char(' '));
    // yt-dlp would otherwise read the user's configuration files, whose options could change what
    // these settings ask for.
    QVERIFY(arguments.startsWith(QStringLiteral("--ignore-config")));
    QVERIFY(joined.contains(QStringLiteral("-f 137+bestaudio/best")));
    QVERIFY(joined.contains(QStringLiteral("-o /d/%(title)s.%(ext)s")));
    QVERIFY(joined.contains(QStringLiteral("-x --audio-format mp3 --audio-quality 320")));
    QVERIFY(joined.contains(QStringLiteral("--merge-output-format mp4")));
    QVERIFY(arguments.contains(QStringLiteral("--no-playlist")));
    settings.noplaylist = false;
    QVERIFY(engine::download_arguments(settings).contains(QStringLiteral("--yes-playlist")));
    // The setting has three states: true and false each pass their own option, and unset passes
    // neither, leaving the choice to yt-dlp.
    settings.noplaylist.reset();
    const QStringList unset = engine::download_arguments(settings);
    QVERIFY(!unset.contains(QStringLiteral("--yes-playlist")) && !unset.contains(QStringLiteral("--no-playlist")));
    QVERIFY(!unset.contains(QStringLiteral("--embed-metadata")));

    // The tags are read before the title is widened for the file name.
    for (const auto kind : {engine::Tags::Kind::Music, engine::Tags::Kind::Video}) {
        // Set anew for each kind, so the cover switched off at the end of one round is on again in
        // the next.
        settings.tags = engine::Tags{kind};
        const QStringList tagged = engine::download_arguments(settings);
        const qsizetype parsed = tagged.indexOf(QStringLiteral("--parse-metadata"));
        const qsizetype widened = tagged.indexOf(QStringLiteral("--replace-in-metadata"));
        // indexOf() gives -1 for an absent argument, so both conditions together require the two
        // options to be there, in this order.
        QVERIFY(parsed >= 0 && widened > parsed);
        QVERIFY(tagged.contains(QStringLiteral("--embed-thumbnail")));
        // Chapters are for videos; for music the option must be absent.
        QCOMPARE(tagged.contains(QStringLiteral("--embed-chapters")), kind == engine::Tags::Kind::Video);
        settings.tags->cover = false;
        const QStringList bare = engine::download_arguments(settings);
        // The name is searched in the joined text because it may sit inside a longer argument,
        // which an exact lookup in the list would not find.
        QVERIFY(bare.contains(QStringLiteral("--embed-metadata")) && !bare.contains(QStringLiteral("--embed-thumbnail"))
                && !bare.join(QLatin1Char(' ')).contains(QStringLiteral("EmbedThumbnail")));
    }
}

void TestYtDlpEngine::outdated_engine_named_data()
{
    QTest::addColumn<QString>("version");
    QTest::addColumn<QString>("mode"); // "inspect-fail", or a download mode after a good inspection
    QTest::addColumn<bool>("advised");

    // Taken from the clock, so that the recent row does not grow old with the test.
    const QString today = QDate::currentDate().toString(QStringLiteral("yyyy.MM.dd"));
    // A failure that a newer engine cures, and one that no engine does.
    const QString engine_cures = unreadable_youtube_page();
    // Advice needs both conditions, an old version and a failure that an update cures. The
    // following rows take away one of them, or the failure itself.
    QTest::newRow("old, YouTube's page unreadable") << "2023.03.04" << engine_cures << true;
    QTest::newRow("old, a refusal no engine cures") << "2023.03.04"
                                                    << "inspect-fail" << false;
    QTest::newRow("old, download fails of no known cause") << "2023.03.04"
                                                           << "exit3" << false;
    QTest::newRow("recent") << today << engine_cures << false;
    // A version that cannot be read as a date says nothing about age, so no advice may be drawn
    // from it.
    QTest::newRow("unreadable") << "not a version" << engine_cures << false;
    QTest::newRow("empty") << "" << engine_cures << false;
    QTest::newRow("old, job succeeds") << "2023.03.04"
                                       << "ok" << false;
}

void TestYtDlpEngine::outdated_engine_named()
{
    // A version once read is kept for later engines, as version_read_once_per_engine() shows. The
    // rows run the same program under different versions, so each must start with none remembered.
    const FreshVersions fresh;
    QFETCH(QString, version);
    QFETCH(QString, mode);
    QFETCH(bool, advised);

    const PathOverride fake(fake_engine_folder());
    // A runtime the engine uses: what is said is of its version alone.
    const PathOverride runtime(runtime_stand_ins({usable_node}));
    QTemporaryDir folder;
    const QString log = folder.filePath(QStringLiteral("version-calls"));
    const EnvironmentOverride reported("FAKE_YTDLP_VERSION", version.toUtf8());
    const EnvironmentOverride logged("FAKE_YTDLP_VERSION_LOG", QFile::encodeName(log));

    YtDlpEngine engine;
    const QString url = QStringLiteral("fake://") + mode;
    QString advice;
    bool failed = false;
    // Both steps share one try block, because the mode decides which of them fails; the second is
    // not reached when the first throws.
    try {
        engine.open()->inspect(url);
        engine.open()->download({url});
    } catch (const DownloadError &error) {
        failed = true;
        advice = error.advice();
    }
    // Guards the rows that expect no advice: without it, a job that wrongly succeeded would
    // satisfy them too.
    QCOMPARE(failed, mode != QLatin1String("ok"));
    QCOMPARE(advice.contains(QStringLiteral("yt-dlp 2023.03.04, est trop ancien")), advised);
    // Where no advice on age is due, the word itself must be absent. Advice on another matter is
    // allowed.
    QVERIFY2(advised || !advice.contains(QStringLiteral("ancien")), qPrintable(advice));
    // Asked once, before the first run, whatever follows.
    QCOMPARE(media::read(log).count("--version"), 1);
}

void TestYtDlpEngine::runtime_options_follow_the_version_data()
{
    QTest::addColumn<QString>("version");
    QTest::addColumn<bool>("runtimes");
    QTest::addColumn<bool>("warm"); // the version asked ahead, as the window does

    // An option unknown to yt-dlp ends it with status 2 before any work, so passing the runtimes
    // to an old version would break every job.
    QTest::newRow("2023.03.04 would exit with status 2") << "2023.03.04" << false << false;
    QTest::newRow("2025.04.30 too") << "2025.04.30" << false << true;
    QTest::newRow("2025.11.12 takes them") << "2025.11.12" << true << false;
    QTest::newRow("2026.12.06, asked ahead") << "2026.12.06" << true << true;
    // Nightly versions have a fourth part after the date, which must not make the version
    // unreadable.
    QTest::newRow("a nightly") << "2026.12.06.232839" << true << false;
    // When the version is not known, the options are left out: a job without them can still run,
    // whereas an unknown option would end it.
    QTest::newRow("nothing printed") << "" << false << false;
    QTest::newRow("garbage printed") << "yt-dlp, some version" << false << true;
    // Here the version request itself never ends. The inspection and the download must go through
    // all the same, so the wait for an answer has to be bounded.
    QTest::newRow("no answer at all") << "hang" << false << false;
}

void TestYtDlpEngine::runtime_options_follow_the_version()
{
    const FreshVersions fresh;
    QFETCH(QString, version);
    QFETCH(bool, runtimes);
    QFETCH(bool, warm);

    const PathOverride fake(fake_engine_folder());
    // Runtimes at hand, one of them below yt-dlp's minimum: not handed.
    const PathOverride at_hand(
        runtime_stand_ins({QStringLiteral("node=v22.12.0"), QStringLiteral("qjs=QuickJS version 2025-04-26"),
                           QStringLiteral("bun=1.1.0")}));
    QTemporaryDir folder;
    const QString log = folder.filePath(QStringLiteral("arguments"));
    const EnvironmentOverride reported("FAKE_YTDLP_VERSION", version.toUtf8());
    const EnvironmentOverride logged("FAKE_YTDLP_ARGS_LOG", QFile::encodeName(log));

    // warm_up() is called in both cases and the flag decides, so the arguments are shown not to
    // depend on when the version was asked.
    YtDlpEngine engine(QStringLiteral("yt-dlp"), warm ? YtDlpEngine::WarmUp::On : YtDlpEngine::WarmUp::Off);
    engine.warm_up();
    Settings settings;
    // Given so that the download can be found in the log by "-f a320".
    settings.format = QStringLiteral("a320");
    engine.open()->inspect(QStringLiteral("fake://ok"));
    engine.open(settings)->download({QStringLiteral("fake://ok")});

    // The log has one line per run of the fake. Runs for another purpose, such as reading the
    // version, may be in it as well, hence the two filters.
    const QStringList runs = QString::fromUtf8(media::read(log)).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    const QStringList inspections = runs.filter(QStringLiteral(" -J "));
    const QStringList downloads = runs.filter(QStringLiteral("-f a320"));
    QCOMPARE(inspections.size(), 1);
    QCOMPARE(downloads.size(), 1);
    const QString enabled = QStringLiteral("--js-runtimes node --js-runtimes quickjs ");
    for (const QString &run : inspections + downloads) {
        // An equality, so that it demands the options where they are supported and forbids the
        // exact pair where they are not.
        QVERIFY2(run.contains(enabled) == runtimes, qPrintable(run));
        QVERIFY2(!run.contains(QStringLiteral("--js-runtimes bun")), qPrintable(run));
        // The check above would let a single runtime through for an old version; this one forbids
        // the option altogether.
        QVERIFY2(runtimes || !run.contains(QStringLiteral("--js-runtimes")), qPrintable(run));
    }
}

void TestYtDlpEngine::version_read_once_per_engine()
{
    const FreshVersions fresh;
    // An engine of its own, so that it can be replaced by a newer one.
    QTemporaryDir folder;
    // A copy, because its modification time is changed below and the shared fake must stay as it
    // is.
    const QString program = folder.filePath(QStringLiteral("yt-dlp"));
    QVERIFY(QFile::copy(QDir(fake_engine_folder()).filePath(QStringLiteral("yt-dlp")), program));
    const PathOverride path(folder.path());
    // A runtime the engine uses: what is said is of its version alone.
    const PathOverride runtime(runtime_stand_ins({usable_node}));
    const QString log = folder.filePath(QStringLiteral("version-calls"));
    const EnvironmentOverride logged("FAKE_YTDLP_VERSION_LOG", QFile::encodeName(log));
    // emplace() destroys the held override before building the next, so the two never overlap and
    // the version can change in the middle of the test.
    std::optional<EnvironmentOverride> reported;
    reported.emplace("FAKE_YTDLP_VERSION", "2023.03.04");
    // Builds a new engine at every call. A version still known at the second call is therefore
    // remembered outside the engine object.
    const auto failure_advice = [] {
        YtDlpEngine engine;
        try {
            engine.open()->inspect(QStringLiteral("fake://") + unreadable_youtube_page());
        } catch (const DownloadError &error) {
            return error.advice();
        }
        return QStringLiteral("<no error>");
    };

    QVERIFY(failure_advice().contains(QStringLiteral("yt-dlp 2023.03.04")));
    QVERIFY(failure_advice().contains(QStringLiteral("yt-dlp 2023.03.04")));
    QCOMPARE(media::read(log).count("--version"), 1);

    // A newer release in its place: another file, read anew.
    reported.emplace("FAKE_YTDLP_VERSION", "2026.12.06");
    // Changing a file's time needs an open handle. The time is moved a minute ahead so that it
    // differs from the copy's even where timestamps are coarse.
    QFile file(program);
    QVERIFY(file.open(QIODevice::ReadWrite));
    QVERIFY(file.setFileTime(QDateTime::currentDateTime().addSecs(60), QFileDevice::FileModificationTime));
    file.close();
    QVERIFY(!failure_advice().contains(QStringLiteral("trop ancien")));
    // The log is never emptied: one request for the old file and one for the changed one make two.
    QCOMPARE(media::read(log).count("--version"), 2);
}

void TestYtDlpEngine::refusals_explained_data()
{
    QTest::addColumn<QString>("printed");
    QTest::addColumn<QString>("explanation");

    // What the advice says of each line is the advice's own test: these
    // show that the engine hands it the line as printed, its first line
    // only, from either step.
    QTest::newRow("a bot check") << "ERROR: [youtube] x: Sign in to confirm you’re not a bot."
                                 << "pas un robot";
    // Only the first of the three lines may become the error's text; the country list and the hint
    // are dropped.
    QTest::newRow("a country block, on three lines")
        << "ERROR: [youtube] x: The uploader has not made this video available in your country\nAvailable in "
           "Japan.\nUse a VPN."
        << "ne la propose pas dans votre pays";
    QTest::newRow("a page that does not exist") << "ERROR: [generic] x: HTTP Error 404"
                                                << "La page n'existe pas";
    // Told in French first all the same.
    QTest::newRow("anything else") << "ERROR: [generic] x: Something the engine never said"
                                   << "pour une raison que le programme ne reconnaît pas";
}

void TestYtDlpEngine::refusals_explained()
{
    const FreshVersions fresh;
    QFETCH(QString, printed);
    QFETCH(QString, explanation);

    // A current engine with a runtime: the explanation is all that is said.
    const PathOverride fake(fake_engine_folder());
    // Today's date, so that no remark on the engine's age can mix with the explanation.
    const EnvironmentOverride reported("FAKE_YTDLP_VERSION", QDate::currentDate().toString(u"yyyy.MM.dd").toUtf8());
    YtDlpEngine engine;
    // Percent-encoding keeps the line breaks, as %0A, and the curly apostrophe, as its UTF-8
    // bytes, intact inside the link.
    const QString url = QStringLiteral("fake://fail?") + QString::fromLatin1(QUrl::toPercentEncoding(printed));
    // Each step is tried by itself, since the explanation must not depend on which one met the
    // refusal.
    for (const bool inspect : {true, false}) {
        try {
            if (inspect)
                engine.open()->inspect(url);
            else
                engine.open()->download({url});
            // Reached when nothing was thrown; without it a step that succeeded would pass
            // unnoticed.
            QFAIL("no error");
        } catch (const DownloadError &error) {
            // The engine's own line stays as it is.
            QCOMPARE(error.text(), printed.section(QLatin1Char('\n'), 0, 0));
            // The cause is said first; a current engine is told nothing of itself.
            if (explanation.isEmpty())
                QCOMPARE(error.cause(), QString());
            else
                QVERIFY2(error.cause().contains(explanation), qPrintable(error.cause()));
            // Advice is kept apart from the cause and stays empty when there is nothing to say
            // about the engine itself.
            QCOMPARE(error.advice(), QString());
        }
    }
}

void TestYtDlpEngine::runtime_missing_named_data()
{
    QTest::addColumn<QString>("version");
    QTest::addColumn<bool>("warned");
    QTest::addColumn<bool>("at_inspection"); // else warned where it fails
    QTest::addColumn<QStringList>("runtimes"); // the stand-ins at hand, and nothing else
    QTest::addColumn<QString>("advice");

    const QString today = QDate::currentDate().toString(u"yyyy.MM.dd");
    const QString format = QStringLiteral("YouTube n'a proposé aucun format utilisable");
    const QString runtime = QStringLiteral("aucun moteur pris en charge n'a été trouvé");
    const QStringList usable{usable_node};
    // The cause said first, then the advice's paragraphs ("&": each of these in it).
    QTest::newRow("current engine warned") << today << true << false << usable << format + "|" + runtime;
    // Same result as the row above, though the warning and the error come from two separate runs.
    QTest::newRow("warned at the inspection, failed at the download")
        << today << true << true << usable << format + "|" + runtime;
    QTest::newRow("current engine with a runtime") << today << false << false << usable << format;
    // Two paragraphs are expected, and the second must hold both parts around "&": that no runtime
    // was found, and that Node.js 20 is below the required 22.
    QTest::newRow("current engine, Node.js 20 alone: judged as before a job")
        << today << false << false << QStringList{QStringLiteral("node=v20.19.2")}
        << format + "|" + runtime + "&Node.js 20 est trop ancien pour yt-dlp (il faut la version 22 ou plus).";
    QTest::newRow("current engine, none at all") << today << false << false << QStringList() << format + "|" + runtime;
    // The age replaces the remark on the runtime although the warning was printed, so the user
    // gets a single thing to do.
    QTest::newRow("old engine: its update brings one")
        << "2025.04.30" << true << false << QStringList() << format + "|trop ancien";
}

void TestYtDlpEngine::runtime_missing_named()
{
    const FreshVersions fresh;
    QFETCH(QString, version);
    QFETCH(bool, warned);
    QFETCH(bool, at_inspection);
    QFETCH(QStringList, runtimes);
    QFETCH(QString, advice);

    const PathOverride fake(PathOverride::only(fake_engine_folder()));
    const PathOverride at_hand(runtime_stand_ins(runtimes));
    const EnvironmentOverride reported("FAKE_YTDLP_VERSION", version.toUtf8());
    QString printed;
    // The warning ends with a line break, so it and the error that follows stay separate lines on
    // the engine's output.
    if (warned)
        printed = QStringLiteral(
            "WARNING: [youtube] No supported JavaScript runtime could be found. Only deno is enabled by default; to "
            "use another runtime add  --js-runtimes RUNTIME[:PATH]  to your command/config. YouTube extraction "
            "without a JS runtime has been deprecated, and some formats may be missing. See  "
            "https://github.com/yt-dlp/yt-dlp/wiki/EJS  for details on installing one\n");
    printed += QStringLiteral("ERROR: [youtube] dQw4w9WgXcQ: Requested format is not available. Use --list-formats "
                              "for a list of available formats");
    YtDlpEngine engine;
    QString said;
    try {
        // Here the inspection succeeds with a warning and the download that fails runs in another
        // instance, so the engine has to carry the warning from one to the other.
        if (at_inspection) {
            engine.open()->inspect(QStringLiteral("fake://runtime-missing"));
            engine.open()->download({QStringLiteral("fake://runtime-missing")});
        } else {
            engine.open()->inspect(QStringLiteral("fake://fail?")
                                   + QString::fromLatin1(QUrl::toPercentEncoding(printed)));
        }
    } catch (const DownloadError &error) {
        said = error.cause();
        // Appended only when there is advice; an empty one would add an empty paragraph and upset
        // the count below.
        if (!error.advice().isEmpty())
            said += QStringLiteral("\n\n") + error.advice();
    }
    const QStringList paragraphs = said.split(QStringLiteral("\n\n"));
    const QStringList expected = advice.split(QLatin1Char('|'));
    // Compared before the loop: a mismatch returns here, which keeps expected.at(i) within range.
    QCOMPARE(paragraphs.size(), expected.size());
    for (int i = 0; i < paragraphs.size(); ++i)
        for (const QString &part : expected.at(i).split(QLatin1Char('&')))
            QVERIFY2(paragraphs.at(i).contains(part), qPrintable(said));
    // Works both ways, so a remark on the runtime that was not expected is caught even inside a
    // paragraph that otherwise matches.
    QCOMPARE(said.contains(QStringLiteral("aucun moteur pris en charge")),
             advice.contains(QStringLiteral("aucun moteur")));
}

// Runs the tests with a core application and no GUI, so no display is needed. The moc output is
// included below because the Q_OBJECT class is declared in a source file.
QTEST_GUILESS_MAIN(TestYtDlpEngine)
#include "tst_ytdlp_engine.moc"
