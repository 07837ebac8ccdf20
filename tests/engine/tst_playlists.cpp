#include "engine/files/abandoned_jobs.h"
#include "engine/files/job_folder.h"
#include "engine/playlist/pacing.h"
#include "engine/playlist/playlist_report.h"
#include "engine/playlist/saved_items.h"
#include "engine/ytdlp/ytdlp_engine.h"
#include "fixture_server.h"
#include "job_runner.h"
#include "job_test_case.h"
#include "media.h"
#include "mount.h"
#include "probe.h"
#include "recorded_page.h"
#include "test_engines.h"
#include "test_environment.h"
#include "utils/download_musique.h"
#include "utils/download_video.h"

#include <QCryptographicHash>
#include <QDir>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QtTest>

#include <thread>

// Playlists with dead items: the others saved, each item that failed named
// by its title with its reason, and where the job is told as it goes. On the
// real engine, with playlists laid out as YouTube's: a listing, then each
// item's own page.
class TestPlaylists : public JobTestCase
{
    Q_OBJECT

public:
    TestPlaylists() : JobTestCase(Pages::Recorded) {}

private slots:
    void failed_items_named_data();
    void failed_items_named();
    void report_text_data();
    void report_text();
    void items_of_other_sites_named();
    void asked_again_saves_only_what_is_missing();
    void partial_playlist_asked_again_names_its_files();
    void name_taken_in_a_failed_playlist_said();
    void same_titles_all_delivered_data();
    void same_titles_all_delivered();
    void same_titles_kept_apart_data();
    void same_titles_kept_apart();
    void rate_limit_stops_at_once_data();
    void rate_limit_stops_at_once();
    void stopped_then_asked_again();
    void recorded_as_each_item_lands();
    void unrecorded_said_once();
    void record_set_aside_when_unreadable();
    void record_read_across_clock_shifts_data();
    void record_read_across_clock_shifts();
    void fat_keeps_local_time();
    void two_writers_lose_no_entry();
    void pacing_waits_data();
    void pacing_waits();
    void pause_texts_data();
    void pause_texts();
    void count_kept_across_runs();
    void paced_playlist();
    void close_during_a_pause_stops_at_once();

private:
};

namespace {

const QString private_video = QStringLiteral("Private video. Sign in if you've been granted access to this video");
const QString removed = QStringLiteral("Video unavailable. This video has been removed by the uploader");
const QString age_check
    = QStringLiteral("Sign in to confirm your age. This video may be inappropriate for some users.");

const QString rate_limit = QStringLiteral("This content isn't available, try again later. The current session has "
                                          "been rate-limited by YouTube for up to an hour.");

std::shared_ptr<engine::YtDlpEngine> make_engine(bool helper)
{
    return helper ? std::make_shared<engine::YtDlpEngine>(QStringLiteral("yt-dlp"), engine::YtDlpEngine::WarmUp::Off,
                                                          engine_helper_script())
                  : std::make_shared<engine::YtDlpEngine>();
}

// Five items named "Élément 1" to "Élément 5", ids LIST-1 to LIST-5; the
// refusals given by position (1 to 5).
QList<recorded::ListedItem> five(const QString &list, const QHash<int, QString> &refusals = {})
{
    QList<recorded::ListedItem> items;
    for (int i = 1; i <= 5; ++i)
        items.append(
            {QStringLiteral("%1-%2").arg(list).arg(i), QStringLiteral("Morceau %1").arg(i), refusals.value(i)});
    return items;
}

// Which items' pages were read, by position.
QList<int> pages_read(const FixtureServer &server, const QList<recorded::ListedItem> &items)
{
    QList<int> read;
    for (int i = 0; i < items.size(); ++i)
        if (server.request_count(recorded::record_path(items.at(i).id)) > 0)
            read << i + 1;
    return read;
}

// Has `engine` stopped, from the job's own thread, as soon as the popup's
// status line begins with `prefix`.
void stop_at_status(DownloadWorker &worker, const std::shared_ptr<engine::YtDlpEngine> &engine, const QString &prefix)
{
    QObject::connect(
        &worker, &DownloadWorker::update_status, &worker,
        [engine, prefix](const QString &status) {
            if (status.startsWith(prefix))
                engine->request_stop();
        },
        Qt::DirectConnection);
}

// The items of one title that a playlist of same_titles' layout saves, each
// its own: told apart by the picture's width, or the sound's length.
// The two Intros each in their own file, `first` and `second` (without
// their extension), told by their picture's width or their sound's length.
void check_own_items(const QDir &downloads, bool video, const QString &first = QStringLiteral("Intro"),
                     const QString &second = QStringLiteral("Intro (2)"))
{
    const auto told = [&](const QString &name) {
        const QJsonArray streams = probe_streams(downloads.filePath(name));
        for (const QJsonValue &stream : streams)
            if (stream[QLatin1String("codec_type")].toString() == QLatin1String(video ? "video" : "audio"))
                return video ? stream[QLatin1String("width")].toDouble()
                             : stream[QLatin1String("duration")].toString().toDouble();
        return 0.0;
    };
    if (video) {
        // A playlist's record has no formats: each item's best picture.
        QCOMPARE(told(first + QStringLiteral(".mp4")), double(recorded::video_width(QStringLiteral("243"))));
        QVERIFY(told(second + QStringLiteral(".mp4")) > told(first + QStringLiteral(".mp4")));
    } else {
        const double one = told(first + QStringLiteral(".mp3"));
        const double two = told(second + QStringLiteral(".mp3"));
        QVERIFY2(std::abs(one - recorded::audio_seconds(QStringLiteral("140"))) < 0.15,
                 qPrintable(QString::number(one)));
        QVERIFY2(std::abs(two - recorded::audio_seconds(QStringLiteral("251"))) < 0.15,
                 qPrintable(QString::number(two)));
    }
}

std::unique_ptr<DownloadWorker> make_worker(const QString &url, bool video,
                                            const std::shared_ptr<engine::YtDlpEngine> &engine)
{
    if (video)
        return std::make_unique<DownloadVideoWorker>(url, false, engine);
    return std::make_unique<DownloadAudioWorker>(url, engine);
}

// Two items of one title, of different media, then a third: the layout of
// the same-title tests.
QList<recorded::ListedItem> same_titles(const QString &list, bool video)
{
    // A music job takes each one's best audio (140 alone, else 251), a
    // video job its best picture (243 of the small layout, a taller one of the other).
    const recorded::Layout first = video ? recorded::Layout::MuxedOnly : recorded::Layout::NoVideo;
    return {{list + "-1", "Intro", {}, first},
            {list + "-2", "Intro", {}, recorded::Layout::Avc1Hd},
            {list + "-3", "Outro", {}, first}};
}

} // namespace

Q_DECLARE_METATYPE(QList<recorded::ListedItem>)

void TestPlaylists::failed_items_named_data()
{
    QTest::addColumn<QList<recorded::ListedItem>>("items");
    QTest::addColumn<bool>("helper");
    QTest::addColumn<QStringList>("files");
    QTest::addColumn<QString>("message");

    const QString prefix = QStringLiteral("Erreur de téléchargement : ");
    const QList<recorded::ListedItem> private_in_the_middle{
        {"p1a", "Premier", {}}, {"p1b", "Deuxième", private_video}, {"p1c", "Troisième", {}}};
    const QString private_message = prefix
        + "2 des 3 éléments de la playlist ont été enregistrés.\nNon enregistrés :\n– Deuxième : Cette vidéo est "
          "privée : seules les personnes que son auteur a choisies peuvent la voir.\nFichier enregistré : "
          "Premier.mp3\nFichier enregistré : Troisième.mp3";
    QTest::newRow("a private item in the middle")
        << private_in_the_middle << false << QStringList{"Premier.mp3", "Troisième.mp3"} << private_message;
    QTest::newRow("a private item in the middle, helper")
        << private_in_the_middle << true << QStringList{"Premier.mp3", "Troisième.mp3"} << private_message;
    QTest::newRow("a removed item and an age-checked one, helper")
        << QList<recorded::ListedItem>{{"p2a", "Un", {}},
                                       {"p2b", "Deux", removed},
                                       {"p2c", "Trois", age_check},
                                       {"p2d", "Quatre", {}}}
        << true << QStringList{"Quatre.mp3", "Un.mp3"}
        << prefix
            + "2 des 4 éléments de la playlist ont été enregistrés.\nNon enregistrés :\n– Deux : Cette vidéo n'est "
              "plus disponible sur YouTube (retirée, ou son compte fermé) : vérifiez le lien.\n– Trois : Cette vidéo "
              "est soumise à une limite d'âge : YouTube ne la montre qu'à un compte connecté, et ce programme n'en "
              "utilise aucun sans votre accord.\nFichier enregistré : Un.mp3\nFichier enregistré : Quatre.mp3";
    QTest::newRow("nothing saved") << QList<recorded::ListedItem>{{"p3a", "Seul", private_video}} << false
                                   << QStringList{}
                                   << prefix
            + "L'unique élément de la playlist n'a pas été enregistré.\nNon enregistrés :\n– Seul : Cette vidéo est "
              "privée : seules les personnes que son auteur a choisies peuvent la voir.";
    QTest::newRow("every item saved: a success")
        << QList<recorded::ListedItem>{{"p4a", "Alpha", {}}, {"p4b", "Bêta", {}}} << true
        << QStringList{"Alpha.mp3", "Bêta.mp3"}
        << "Téléchargement réussi !\nFichier enregistré : Alpha.mp3\nFichier enregistré : Bêta.mp3";
}

void TestPlaylists::failed_items_named()
{
    QFETCH(QList<recorded::ListedItem>, items);
    QFETCH(bool, helper);
    QFETCH(QStringList, files);
    QFETCH(QString, message);

    const QString url = recorded::serve_listing(*m_server, items.first().id + QStringLiteral("-list"),
                                                QStringLiteral("Ma playlist"), items);
    const auto engine = helper ? std::make_shared<engine::YtDlpEngine>(
                            QStringLiteral("yt-dlp"), engine::YtDlpEngine::WarmUp::Off, engine_helper_script())
                               : std::make_shared<engine::YtDlpEngine>();
    DownloadAudioWorker worker(url, engine);
    const JobResult result = run_on_thread(worker);
    QVERIFY(result.finished);
    QCOMPARE(result.message, message);
    QCOMPARE(result.success, !message.startsWith(QStringLiteral("Erreur")));
    QCOMPARE(files_below(m_downloads), files);

    // Before each item's transfer, where the playlist is.
    QStringList where;
    for (const QString &status : result.statuses)
        if (status.startsWith(QStringLiteral("Élément ")))
            where << status;
    QStringList expected;
    for (int i = 0; i < items.size(); ++i)
        expected << QStringLiteral("Élément %1 sur %2 : %3").arg(i + 1).arg(items.size()).arg(items.at(i).title);
    QCOMPARE(where, expected);
    // An ordinary playlist is never slowed.
    for (const QString &status : result.statuses)
        QVERIFY2(!status.startsWith(QStringLiteral("Pause")), qPrintable(status));
}

void TestPlaylists::report_text_data()
{
    QTest::addColumn<int>("saved");
    QTest::addColumn<int>("count");
    QTest::addColumn<QStringList>("errors");
    QTest::addColumn<QString>("text");

    QTest::newRow("one saved of two")
        << 1 << 2 << QStringList{"ERROR: [youtube] i1: Some new refusal"}
        << "1 des 2 éléments de la playlist a été enregistré.\nNon enregistrés :\n– Titre 1 : ERROR: [youtube] i1: "
           "Some new refusal";
    QTest::newRow("an item's second line is not a second item")
        << 1 << 2 << QStringList{"ERROR: [youtube] i0: Private video", "ERROR: [youtube] i0: again"}
        << "1 des 2 éléments de la playlist a été enregistré.\nNon enregistrés :\n– Titre 0 : Cette vidéo est "
           "privée : seules les personnes que son auteur a choisies peuvent la voir.";
    QTest::newRow("a line of no item") << 2 << 2 << QStringList{"ERROR: Postprocessing: ffmpeg not found"}
                                       << "2 des 2 éléments de la playlist ont été enregistrés.\nNon enregistrés :\n"
                                          "– ERROR: Postprocessing: ffmpeg not found";
    QStringList twelve;
    QStringList named;
    for (int i = 0; i < 12; ++i) {
        twelve << QStringLiteral("ERROR: [youtube] i%1: gone").arg(i);
        if (i < 10)
            named << QStringLiteral("– Titre %1 : ERROR: [youtube] i%1: gone").arg(i);
    }
    QTest::newRow("the first ten named, the rest counted")
        << 8 << 20 << twelve
        << "8 des 20 éléments de la playlist ont été enregistrés.\nNon enregistrés :\n" + named.join('\n')
            + "\n… et 2 autres.";
}

void TestPlaylists::report_text()
{
    QFETCH(int, saved);
    QFETCH(int, count);
    QFETCH(QStringList, errors);
    QFETCH(QString, text);

    QList<engine::PlaylistEntry> entries;
    for (int i = 0; i < count; ++i)
        entries.append({QStringLiteral("i%1").arg(i), QStringLiteral("Titre %1").arg(i), {}, {}});
    QCOMPARE(engine::playlist_failure_text(saved, entries, errors), text);
}

void TestPlaylists::items_of_other_sites_named()
{
    // A feed's items: their lines name no id of the listing, as a site's
    // generic extractor prints them; the item under way tells which.
    const QString long_address = QStringLiteral("https://podcasts.example/") + QString(200, QLatin1Char('x'))
        + QStringLiteral("/episode-2.mp4");
    const QList<engine::PlaylistEntry> entries{{"1", "Premier", {}, "https://podcasts.example/1.mp4"},
                                               {"2", {}, {}, long_address},
                                               {"3", "Troisième", {}, "https://podcasts.example/3.mp4"}};
    const QStringList lines{
        "ERROR: [generic] None: Unable to download webpage: HTTP Error 404: Not Found (caused by <HTTPError 404: "
        "'Not Found'>)",
        "ERROR: [generic] x: Unable to download webpage: [Errno 111] Connection refused (caused by "
        "TransportError('[Errno 111] Connection refused'))"};
    QCOMPARE(engine::playlist_failure_text(1, entries, lines, 0, {2, 3}),
             QStringLiteral("1 des 3 éléments de la playlist a été enregistré.\nNon enregistrés :\n– "
                            "https://podcasts.example/xxxxxxx…xxxxxxxxxxxxx/episode-2.mp4 : La page n'existe pas ou "
                            "plus : vérifiez le lien.\n– Troisième : Le serveur du site refuse la connexion : "
                            "vérifiez votre connexion à Internet, ou réessayez plus tard."));
}

void TestPlaylists::partial_playlist_asked_again_names_its_files()
{
    const QList<recorded::ListedItem> items = five(QStringLiteral("partial"), {{2, private_video}});
    const QString url = recorded::serve_listing(*m_server, QStringLiteral("partial"), QStringLiteral("Liste"), items);
    DownloadAudioWorker first(url, make_engine(true));
    QVERIFY(!run_on_thread(first).success);

    // Asked again with the second item still private: the box names the
    // files there already, as the first one named those it saved.
    DownloadAudioWorker second(url, make_engine(true));
    const JobResult result = run_on_thread(second);
    QVERIFY(!result.success);
    QVERIFY2(result.message.contains(QStringLiteral("4 des 5 éléments de la playlist ont été enregistrés")),
             qPrintable(result.message));
    const QDir downloads(m_downloads);
    for (const char *name : {"Morceau 1.mp3", "Morceau 3.mp3", "Morceau 4.mp3", "Morceau 5.mp3"})
        QVERIFY2(result.message.contains(QStringLiteral("\nLe fichier existait déjà : ") + QString::fromUtf8(name)),
                 qPrintable(result.message));
}

void TestPlaylists::name_taken_in_a_failed_playlist_said()
{
    const QList<recorded::ListedItem> items = five(QStringLiteral("taken"), {{3, private_video}});
    const QString url = recorded::serve_listing(*m_server, QStringLiteral("taken"), QStringLiteral("Liste"), items);
    // The user's own file holds the first item's name.
    QVERIFY(QDir().mkpath(m_downloads));
    QFile users(QDir(m_downloads).filePath(QStringLiteral("Morceau 1.mp3")));
    QVERIFY(users.open(QIODevice::WriteOnly));
    users.write("the user's own");
    users.close();
    DownloadAudioWorker worker(url, make_engine(true));
    const JobResult result = run_on_thread(worker);
    QVERIFY(!result.success);
    QVERIFY2(result.message.contains(QStringLiteral(
                 "\nUn autre fichier portait déjà ce nom : celui-ci est enregistré sous Morceau 1 (2).mp3")),
             qPrintable(result.message));
}

void TestPlaylists::asked_again_saves_only_what_is_missing()
{
    // Ids as YouTube's, in both cases.
    QList<recorded::ListedItem> items = five(QStringLiteral("aGaIn"), {{3, private_video}});
    const QString url = recorded::serve_listing(*m_server, QStringLiteral("aGaIn"), QStringLiteral("Liste"), items);
    DownloadAudioWorker first(url, make_engine(true));
    JobResult result = run_on_thread(first);
    QVERIFY(result.message.contains(QStringLiteral("4 des 5 éléments de la playlist ont été enregistrés.")));
    // An item's page as its tags give it: the page's own address, nothing
    // of what the engine carries inside it.
    const QJsonObject tags = probe_everything(QDir(m_downloads).filePath(QStringLiteral("Morceau 1.mp3")))
                                 .value(QStringLiteral("format"))
                                 .toObject()
                                 .value(QStringLiteral("tags"))
                                 .toObject();
    for (const char *tag : {"comment", "purl"})
        QVERIFY2(tags.value(QLatin1String(tag)).toString().startsWith(QLatin1String("http"))
                     && !tags.value(QLatin1String(tag)).toString().contains(QLatin1String("__youtubedl")),
                 qPrintable(QString::fromUtf8(QJsonDocument(tags).toJson())));

    // The user deletes one file; the private item is made public.
    QVERIFY(QFile::remove(QDir(m_downloads).filePath(QStringLiteral("Morceau 2.mp3"))));
    items[2].refusal.clear();
    recorded::serve_listing(*m_server, QStringLiteral("aGaIn"), QStringLiteral("Liste"), items);
    m_server->reset_counts();

    DownloadAudioWorker second(url, make_engine(true));
    result = run_on_thread(second);
    // The files there already are named as the first run named them.
    QCOMPARE(
        result.message,
        QStringLiteral("Téléchargement réussi !\nFichier enregistré : Morceau 2.mp3\nFichier enregistré : "
                       "Morceau 3.mp3\nLe fichier existait déjà : %1\nLe fichier existait déjà : %2\nLe fichier "
                       "existait déjà : %3\n3 éléments de la playlist étaient déjà enregistrés : ils n'ont pas été "
                       "téléchargés de nouveau.")
            .arg(QStringLiteral("Morceau 1.mp3"), QStringLiteral("Morceau 4.mp3"), QStringLiteral("Morceau 5.mp3")));
    QVERIFY(result.success);
    QCOMPARE(pages_read(*m_server, items), (QList<int>{2, 3}));
    QCOMPARE(files_below(m_downloads),
             (QStringList{"Morceau 1.mp3", "Morceau 2.mp3", "Morceau 3.mp3", "Morceau 4.mp3", "Morceau 5.mp3"}));
    // The record is the user's, never in the download folder.
    QVERIFY(QFileInfo::exists(engine::SavedItems(engine::SavedItems::default_folder()).path()));
    QVERIFY(engine::SavedItems::default_folder().startsWith(QDir::home().filePath(QStringLiteral(".local/state"))));
}

void TestPlaylists::same_titles_all_delivered_data()
{
    QTest::addColumn<bool>("video");
    QTest::addColumn<QString>("held"); // the title whose name a file of the user's holds
    QTest::newRow("music") << false << "Outro";
    QTest::newRow("video") << true << "Outro";
    QTest::newRow("music, the user's Intro") << false << "Intro";
    QTest::newRow("video, the user's Intro") << true << "Intro";
}

void TestPlaylists::same_titles_all_delivered()
{
    QFETCH(bool, video);
    QFETCH(QString, held);
    const QString ext = video ? QStringLiteral(".mp4") : QStringLiteral(".mp3");
    const QString list = (video ? QStringLiteral("sameV") : QStringLiteral("sameM")) + held;
    const QList<recorded::ListedItem> items = same_titles(list, video);
    const QString url = recorded::serve_listing(*m_server, list, QStringLiteral("Liste"), items);
    const QDir downloads(m_downloads);
    QVERIFY(QDir().mkpath(m_downloads));
    const QString users = downloads.filePath(held + ext);
    {
        QFile file(users);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("the user's own Outro");
        QVERIFY(file.setFileTime(QDateTime(QDate(2021, 5, 6), QTime(7, 8, 9)), QFileDevice::FileModificationTime));
    }
    const auto fingerprint = [&] {
        return QCryptographicHash::hash(media::read(users), QCryptographicHash::Sha256).toHex() + ' '
            + QFileInfo(users).lastModified().toString(Qt::ISODateWithMs).toUtf8();
    };
    const QByteArray users_before = fingerprint();
    const auto run = [&] {
        const auto engine = make_engine(true);
        const std::unique_ptr<DownloadWorker> worker = make_worker(url, video, engine);
        return run_on_thread(*worker);
    };

    JobResult result = run();
    const QString taken = QStringLiteral("\nUn autre fichier portait déjà ce nom : celui-ci est enregistré sous ");
    const QString saved = QStringLiteral("\nFichier enregistré : ");
    const bool intro = held == QLatin1String("Intro");
    // The user's Intro stays: both Intros go beside it, each its own.
    const QStringList names
        = intro ? QStringList{"Intro (2)", "Intro (3)", "Outro"} : QStringList{"Intro", "Intro (2)", "Outro (2)"};
    QCOMPARE(result.message,
             QStringLiteral("Téléchargement réussi !") + (intro ? taken : saved) + names.at(0) + ext
                 + (intro ? taken : saved) + names.at(1) + ext + (intro ? saved : taken) + names.at(2) + ext);
    QVERIFY(result.success);
    QStringList expected{held + ext};
    for (const QString &name : names)
        expected << name + ext;
    expected.sort();
    QCOMPARE(files_below(m_downloads), expected);
    QCOMPARE(fingerprint(), users_before);
    // A file of the item's name is not the item: all three are fetched.
    QCOMPARE(pages_read(*m_server, items), (QList<int>{1, 2, 3}));
    check_own_items(downloads, video, names.at(0), names.at(1));
    if (QTest::currentTestFailed())
        return;

    // Asked again: the three delivered count as saved, the user's file
    // stays the user's: nothing is read again.
    m_server->reset_counts();
    result = run();
    QString there;
    for (const QString &name : names)
        there += QStringLiteral("\nLe fichier existait déjà : ") + name + ext;
    QCOMPARE(result.message,
             QStringLiteral("Déjà enregistré : rien de nouveau à télécharger.") + there
                 + QStringLiteral("\n3 éléments de la playlist étaient déjà enregistrés : ils n'ont pas été "
                                  "téléchargés de nouveau."));
    QCOMPARE(pages_read(*m_server, items), QList<int>());
    QCOMPARE(fingerprint(), users_before);
    QCOMPARE(files_below(m_downloads).size(), 4);
}

void TestPlaylists::same_titles_kept_apart_data()
{
    QTest::addColumn<bool>("video");
    QTest::newRow("music") << false;
    QTest::newRow("video") << true;
}

void TestPlaylists::same_titles_kept_apart()
{
    QFETCH(bool, video);
    const QString ext = video ? QStringLiteral(".mp4") : QStringLiteral(".mp3");
    const QList<recorded::ListedItem> items
        = same_titles(video ? QStringLiteral("keptV") : QStringLiteral("keptM"), video);
    const QString url = recorded::serve_listing(*m_server, items.first().id.chopped(2), QStringLiteral("Liste"), items);
    QVERIFY(QDir().mkpath(m_downloads));
    const auto restore = qScopeGuard([&] { set_folder_writable(m_downloads, true); });
    // The download folder refuses the items from the moment the first
    // item's page is asked, its answer held until then: the first Intro is
    // still in the working folder when yt-dlp comes to the second.
    const QString first_page = recorded::record_path(items.first().id);
    m_server->hold(first_page);
    const auto release = qScopeGuard([&] { m_server->hold(first_page, false); });
    bool refused = false;
    const auto engine = make_engine(true);
    const std::unique_ptr<DownloadWorker> worker = make_worker(url, video, engine);
    QTimer asked;
    QObject::connect(&asked, &QTimer::timeout, &asked, [&] {
        if (m_server->request_count(first_page) == 0)
            return;
        asked.stop();
        refused = set_folder_writable(m_downloads, false);
        m_server->hold(first_page, false);
    });
    const JobResult result = run_on_thread(*worker, 120000, [&](QThread &) { asked.start(10); });
    if (!refused)
        QSKIP("the folder cannot be made read-only here (chattr refused)");
    QVERIFY(!result.success);
    QVERIFY2(result.message.count(QStringLiteral("n'a pas pu être placé")) == 3, qPrintable(result.message));

    // Writable again, the next start delivers each item under a name of its own.
    QVERIFY(set_folder_writable(m_downloads, true));
    engine::remove_abandoned_job_folders(m_downloads);
    QCOMPARE(files_below(m_downloads), (QStringList{"Intro (2)" + ext, "Intro" + ext, "Outro" + ext}));
    check_own_items(QDir(m_downloads), video);
}

void TestPlaylists::rate_limit_stops_at_once_data()
{
    QTest::addColumn<bool>("helper");
    QTest::newRow("helper") << true;
    QTest::newRow("command line") << false;
}

void TestPlaylists::rate_limit_stops_at_once()
{
    QFETCH(bool, helper);
    const QString list = helper ? QStringLiteral("limit-h") : QStringLiteral("limit-c");
    QList<recorded::ListedItem> items = five(list, {{2, rate_limit}});
    const QString url = recorded::serve_listing(*m_server, list, QStringLiteral("Liste"), items);
    // The item after the refused one is not answered until the run has
    // ended: however late the command line is ended, it saves nothing more.
    const QString third_page = recorded::record_path(items.at(2).id);
    m_server->hold(third_page);
    DownloadAudioWorker first(url, make_engine(helper));
    JobResult result = run_on_thread(first);
    m_server->hold(third_page, false);
    QCOMPARE(result.message,
             QStringLiteral("Erreur de téléchargement : 1 des 5 éléments de la playlist a été "
                            "enregistré.\nYouTube limite les téléchargements depuis cette connexion "
                            "pour une heure environ : la playlist s'est arrêtée là, sans rien lui "
                            "demander de plus. Appuyez plus tard sur « Valider » avec le même lien : "
                            "le téléchargement reprendra où il s'est arrêté.\nFichier enregistré : Morceau 1.mp3"));
    // The helper ends the run itself; the command line is ended as soon as
    // it says so, which may come after it asked for the next page.
    if (helper)
        QCOMPARE(pages_read(*m_server, items), (QList<int>{1, 2}));
    QCOMPARE(files_below(m_downloads), QStringList{"Morceau 1.mp3"});

    // An hour later: on from where it stopped.
    items[1].refusal.clear();
    recorded::serve_listing(*m_server, list, QStringLiteral("Liste"), items);
    m_server->reset_counts();
    DownloadAudioWorker second(url, make_engine(helper));
    result = run_on_thread(second);
    QVERIFY2(result.success, qPrintable(result.message));
    QCOMPARE(pages_read(*m_server, items), (QList<int>{2, 3, 4, 5}));
    QCOMPARE(files_below(m_downloads).size(), 5);
}

void TestPlaylists::stopped_then_asked_again()
{
    const QList<recorded::ListedItem> items = five(QStringLiteral("stop"));
    const QString url = recorded::serve_listing(*m_server, QStringLiteral("stop"), QStringLiteral("Liste"), items);
    const auto engine = make_engine(true);
    DownloadAudioWorker first(url, engine);
    // Stopped as the third item begins. Its page is not answered until the
    // run has ended: however late the job reads that news, yt-dlp cannot
    // have gone on to save the third item or the fourth meanwhile.
    const QString third_page = recorded::record_path(items.at(2).id);
    m_server->hold(third_page);
    const auto release = qScopeGuard([&] { m_server->hold(third_page, false); });
    stop_at_status(first, engine, QStringLiteral("Élément 3 sur 5"));
    const JobResult stopped = run_on_thread(first);
    m_server->hold(third_page, false);
    QCOMPARE(stopped.message, QStringLiteral("Erreur de téléchargement : Téléchargement interrompu."));
    QCOMPARE(files_below(m_downloads), (QStringList{"Morceau 1.mp3", "Morceau 2.mp3"}));

    // A new run: a new engine, its own record read again.
    m_server->reset_counts();
    DownloadAudioWorker second(url, make_engine(true));
    const JobResult result = run_on_thread(second);
    QVERIFY2(result.success, qPrintable(result.message));
    QCOMPARE(pages_read(*m_server, items), (QList<int>{3, 4, 5}));
}

void TestPlaylists::recorded_as_each_item_lands()
{
    const QList<recorded::ListedItem> items = five(QStringLiteral("landing"));
    const QString url = recorded::serve_listing(*m_server, QStringLiteral("landing"), QStringLiteral("Liste"), items);
    const auto engine = make_engine(true);
    DownloadAudioWorker worker(url, engine);
    // What the record holds as the third item begins, while the run goes
    // on: a program killed then would have lost nothing of the first.
    const QString third_page = recorded::record_path(items.at(2).id);
    m_server->hold(third_page);
    const auto release = qScopeGuard([&] { m_server->hold(third_page, false); });
    QSet<QString> recorded_then;
    QObject::connect(
        &worker, &DownloadWorker::update_status, &worker,
        [&](const QString &status) {
            if (status.startsWith(QStringLiteral("Élément 3 sur 5"))) {
                recorded_then = engine::SavedItems(engine::SavedItems::default_folder()).present();
                engine->request_stop();
            }
        },
        Qt::DirectConnection);
    run_on_thread(worker);
    m_server->hold(third_page, false);
    QVERIFY2(!recorded_then.isEmpty(), "nothing recorded while the run went on");
    QVERIFY(engine::SavedItems(engine::SavedItems::default_folder()).present().contains(recorded_then));
}

void TestPlaylists::unrecorded_said_once()
{
    const QList<recorded::ListedItem> items = five(QStringLiteral("unrecorded"));
    const QString url
        = recorded::serve_listing(*m_server, QStringLiteral("unrecorded"), QStringLiteral("Liste"), items);
    const QString state = engine::SavedItems::default_folder();
    QVERIFY(QDir().mkpath(state));
    const auto restore = qScopeGuard([&] { set_folder_writable(state, true); });
    if (!set_folder_writable(state, false))
        QSKIP("the folder cannot be made read-only here (chattr refused)");
    DownloadAudioWorker worker(url, make_engine(true));
    const JobResult result = run_on_thread(worker, 120000);
    QVERIFY2(result.success, qPrintable(result.message));
    QCOMPARE(result.message.count(QStringLiteral("Fichier enregistré")), 5);
    // Said once, however many items could not be noted.
    QVERIFY2(result.message.count(QStringLiteral("Le programme n'a pas pu noter ce qui a été enregistré : ")) == 1,
             qPrintable(result.message));

    // And in the box of a playlist that saved only some of its items.
    const QList<recorded::ListedItem> some = five(QStringLiteral("unrecorded-some"), {{2, private_video}});
    DownloadAudioWorker partial(
        recorded::serve_listing(*m_server, QStringLiteral("unrecorded-some"), QStringLiteral("Liste"), some),
        make_engine(true));
    const JobResult failed = run_on_thread(partial, 120000);
    QVERIFY(!failed.success);
    QVERIFY2(failed.message.count(QStringLiteral("Le programme n'a pas pu noter ce qui a été enregistré : ")) == 1,
             qPrintable(failed.message));
}

void TestPlaylists::record_set_aside_when_unreadable()
{
    const QTemporaryDir folder;
    const engine::SavedItems record(folder.path());
    QFile file(record.path());
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write("{\"items\": {\"youtube a\": "); // cut short
    file.close();
    QCOMPARE(record.present(), QSet<QString>());
    QVERIFY(!QFileInfo::exists(record.path()));
    QCOMPARE(QDir(folder.path()).entryList({QStringLiteral("enregistres.json.illisible-*")}).size(), 1);
    // And the record starts again.
    const QString saved = QDir(folder.path()).filePath(QStringLiteral("song.mp3"));
    QFile song(saved);
    QVERIFY(song.open(QIODevice::WriteOnly));
    record.add({{QStringLiteral("youtube b"), saved}});
    QCOMPARE(record.present(), QSet<QString>{QStringLiteral("youtube b")});

    // A second one cut short within the same second has a name of its own.
    for (int again = 0; again < 2; ++again) {
        QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write("{\"saved\": [");
        file.close();
        QCOMPARE(record.present(), QSet<QString>());
    }
    QCOMPARE(QDir(folder.path()).entryList({QStringLiteral("enregistres.json.illisible-*")}).size(), 3);
}

void TestPlaylists::record_read_across_clock_shifts_data()
{
    QTest::addColumn<int>("seconds"); // the file's time moved by this much since it was recorded
    QTest::addColumn<bool>("grown"); // and a byte more in it
    QTest::addColumn<bool>("on_fat"); // present, on a file system that keeps local time
    QTest::addColumn<bool>("elsewhere"); // present on any other

    QTest::newRow("untouched") << 0 << false << true << true;
    QTest::newRow("FAT's 2 s") << 2 << false << true << true;
    QTest::newRow("3 s later") << 3 << false << false << false;
    // A FAT key read with local time an hour off, or in another zone;
    // elsewhere, another file of the item's size made hours later.
    QTest::newRow("an hour later") << 3600 << false << true << false;
    QTest::newRow("an hour earlier, to FAT's 2 s") << -3598 << false << true << false;
    QTest::newRow("3 hours later") << 3 * 3600 << false << true << false;
    QTest::newRow("14 hours later") << 14 * 3600 << false << true << false;
    QTest::newRow("15 hours later") << 15 * 3600 << false << false << false;
    QTest::newRow("half an hour later") << 1800 << false << false << false;
    QTest::newRow("an hour later, another size") << 3600 << true << false << false;
}

void TestPlaylists::record_read_across_clock_shifts()
{
    QFETCH(int, seconds);
    QFETCH(bool, grown);
    QFETCH(bool, on_fat);
    QFETCH(bool, elsewhere);
    if (!grown)
        QCOMPARE(engine::same_file_time(1'700'000'000, 1'700'000'000 + seconds, true), on_fat);

    const QTemporaryDir folder;
    const engine::SavedItems record(folder.path());
    const QString saved = QDir(folder.path()).filePath(QStringLiteral("song.mp3"));
    QFile song(saved);
    QVERIFY(song.open(QIODevice::WriteOnly));
    song.write("sound");
    song.close();
    const QDateTime recorded = QDateTime::currentDateTime().addDays(-1);
    QVERIFY(song.open(QIODevice::ReadWrite));
    QVERIFY(song.setFileTime(recorded, QFileDevice::FileModificationTime));
    song.close();
    record.add({{QStringLiteral("youtube a"), saved}});

    QVERIFY(song.open(QIODevice::ReadWrite | QIODevice::Append));
    if (grown)
        song.write("!");
    QVERIFY(song.setFileTime(recorded.addSecs(seconds), QFileDevice::FileModificationTime));
    song.close();
    // The test's folder is no FAT.
    QVERIFY(!engine::keeps_local_time(saved));
    QCOMPARE(record.present().contains(QStringLiteral("youtube a")), elsewhere);
}

void TestPlaylists::fat_keeps_local_time()
{
    const QTemporaryDir folder;
    const QString key = QDir(folder.path()).filePath(QStringLiteral("cle"));
    QVERIFY(QDir().mkpath(key));
    Mount mount(key, Mount::Kind::Fat);
    if (!mount.why_not().isEmpty())
        QSKIP(qPrintable(mount.why_not()));
    QVERIFY(engine::keeps_local_time(QDir(key).filePath(QStringLiteral("song.mp3"))));
    QVERIFY(!engine::keeps_local_time(QDir(folder.path()).filePath(QStringLiteral("song.mp3"))));
}

void TestPlaylists::two_writers_lose_no_entry()
{
    const QTemporaryDir folder;
    QStringList files;
    for (int i = 0; i < 40; ++i) {
        files << QDir(folder.path()).filePath(QStringLiteral("%1.mp3").arg(i));
        QFile file(files.last());
        QVERIFY(file.open(QIODevice::WriteOnly));
    }
    // Two windows, each adding its items one by one at the same time.
    const auto writer = [&](int first) {
        const engine::SavedItems record(folder.path());
        for (int i = first; i < 40; i += 2)
            record.add({{QStringLiteral("youtube %1").arg(i), files.at(i)}});
    };
    std::thread other(writer, 1);
    writer(0);
    other.join();
    QCOMPARE(engine::SavedItems(folder.path()).present().size(), 40);
    // A file deleted: its item leaves the record.
    QVERIFY(QFile::remove(files.at(7)));
    QVERIFY(!engine::SavedItems(folder.path()).present().contains(QStringLiteral("youtube 7")));
}

void TestPlaylists::pacing_waits_data()
{
    QTest::addColumn<QList<qint64>>("ago"); // seconds before now of each page read
    QTest::addColumn<int>("threshold");
    QTest::addColumn<int>("per_hour");
    QTest::addColumn<qint64>("wait"); // milliseconds

    QTest::newRow("under the threshold: no pause") << QList<qint64>{2, 4, 6} << 5 << 250 << qint64(0);
    QTest::newRow("past it: evenly spaced") << QList<qint64>{2, 4, 6} << 3 << 360 << qint64(8000);
    QTest::newRow("the spacing already passed") << QList<qint64>{20, 40, 60} << 3 << 360 << qint64(0);
    QTest::newRow("the hour's budget spent: until the oldest is an hour old")
        << QList<qint64>{50 * 60, 40 * 60, 30 * 60} << 2 << 3 << qint64(10 * 60 * 1000);
    QTest::newRow("reads over an hour old are not counted")
        << QList<qint64>{3601, 3700, 4000, 5000} << 2 << 3 << qint64(0);
    // Counted before the clock was set back: they tell nothing of the last hour.
    QTest::newRow("reads two hours ahead of the clock") << QList<qint64>{-7206, -7204, -7202} << 2 << 3 << qint64(0);
    QTest::newRow("a read a year ahead of the clock") << QList<qint64>{-365 * 24 * 3600} << 1 << 1 << qint64(0);
    QTest::newRow("the figures of the program") << [] {
        QList<qint64> ago; // 250 pages in the last 25 minutes
        for (int i = 0; i < 250; ++i)
            ago << 6 * i + 1;
        return ago;
    }() << 200 << 250 << qint64((60 - 25) * 60 * 1000 + 5000);
}

void TestPlaylists::pacing_waits()
{
    QFETCH(QList<qint64>, ago);
    QFETCH(int, threshold);
    QFETCH(int, per_hour);
    QFETCH(qint64, wait);

    const QTemporaryDir folder;
    qint64 now = 1'800'000'000'000;
    const engine::Pacing pacing(folder.path(), {threshold, per_hour}, [&] { return now; });
    const qint64 start = now;
    // Counted as they were read, the oldest first.
    std::sort(ago.begin(), ago.end(), std::greater<qint64>());
    for (const qint64 seconds : ago) {
        now = start - seconds * 1000;
        pacing.count_page();
    }
    now = start;
    QCOMPARE(pacing.wait_before_next(), wait);
}

void TestPlaylists::pause_texts_data()
{
    QTest::addColumn<qint64>("left");
    QTest::addColumn<QString>("text");
    const QString prefix = QStringLiteral("Pause pour rester sous la limite de YouTube : reprise dans ");
    QTest::newRow("minutes and seconds") << qint64(200000) << prefix + "3 min 20 s";
    QTest::newRow("seconds") << qint64(45000) << prefix + "45 s";
    QTest::newRow("whole minutes") << qint64(120000) << prefix + "2 min";
    QTest::newRow("a part of a second counts as one") << qint64(1) << prefix + "1 s";
    QTest::newRow("rounded up to the minute") << qint64(59500) << prefix + "1 min";
}

void TestPlaylists::pause_texts()
{
    QFETCH(qint64, left);
    QFETCH(QString, text);
    QCOMPARE(engine::pause_text(left), text);
}

void TestPlaylists::count_kept_across_runs()
{
    const QTemporaryDir folder;
    qint64 now = 1'800'000'000'000;
    const auto clock = [&] { return now; };
    {
        const engine::Pacing first_run(folder.path(), {}, clock);
        for (int i = 0; i < 3; ++i)
            first_run.count_page();
    }
    const engine::Pacing next_run(folder.path(), {}, clock);
    QCOMPARE(next_run.pages_in_last_hour(), 3);
    now += 61 * 60 * 1000;
    QCOMPARE(next_run.pages_in_last_hour(), 0);
}

void TestPlaylists::paced_playlist()
{
    QList<recorded::ListedItem> items = five(QStringLiteral("paced"));
    items.resize(3);
    const QString url = recorded::serve_listing(*m_server, QStringLiteral("paced"), QStringLiteral("Liste"), items);
    const QTemporaryDir count;
    // A clock of the test's own, which only its sleep moves: the pauses
    // depend on the pages counted, never on how long an item took here.
    const auto now = std::make_shared<std::atomic<qint64>>(QDateTime::currentMSecsSinceEpoch());
    const engine::Pacing::Clock clock = [now] { return now->load(); };
    const engine::Pacing::Sleep sleep = [now](qint64 milliseconds) { *now += milliseconds; };
    // Past the threshold from the first page: three seconds apart.
    const auto engine = make_engine(true);
    engine->pace_with(std::make_shared<engine::Pacing>(count.path(), engine::PacingBudget{0, 1200}, clock, sleep));
    DownloadAudioWorker worker(url, engine);
    const JobResult result = run_on_thread(worker);
    QVERIFY2(result.success, qPrintable(result.message));
    QCOMPARE(files_below(m_downloads).size(), 3);
    // The countdown's lines, each second of a pause, told as one.
    QStringList told;
    const QString pause = QStringLiteral("Pause pour rester sous la limite de YouTube : reprise dans ");
    for (const QString &status : result.statuses) {
        const QString line = status.startsWith(pause) ? pause : status;
        if (line.startsWith(QStringLiteral("Élément")) || line == pause)
            if (told.isEmpty() || told.last() != line)
                told << line;
    }
    QVERIFY(result.statuses.contains(pause + QStringLiteral("1 s")));
    // Each item of its own after the first waits its turn, and says so.
    QCOMPARE(told,
             (QStringList{"Élément 1 sur 3 : Morceau 1", pause, "Élément 2 sur 3 : Morceau 2", pause,
                          "Élément 3 sur 3 : Morceau 3"}));
    QCOMPARE(engine::Pacing(count.path(), {}, clock).pages_in_last_hour(), 3);
}

void TestPlaylists::close_during_a_pause_stops_at_once()
{
    const QList<recorded::ListedItem> items = five(QStringLiteral("pause"));
    const QString url = recorded::serve_listing(*m_server, QStringLiteral("pause"), QStringLiteral("Liste"), items);
    const QTemporaryDir count;
    const auto engine = make_engine(false);
    // One page an hour: the second item would wait an hour.
    engine->pace_with(std::make_shared<engine::Pacing>(count.path(), engine::PacingBudget{0, 1}));
    DownloadAudioWorker worker(url, engine);
    stop_at_status(worker, engine, QStringLiteral("Pause"));
    // A pause waited out would last an hour: the test function's own time
    // limit would end it long before.
    const JobResult result = run_on_thread(worker);
    QCOMPARE(result.message, QStringLiteral("Erreur de téléchargement : Téléchargement interrompu."));
    QCOMPARE(files_below(m_downloads), QStringList{"Morceau 1.mp3"});
    QCOMPARE(pages_read(*m_server, items), QList<int>{1});
}

QTEST_GUILESS_MAIN(TestPlaylists)
#include "tst_playlists.moc"
