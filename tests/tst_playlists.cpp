/*
 * Runs playlist jobs on a real engine against a local server and compares the files saved, the
 * final message, the success flag and the position statuses with what each row expects. A second
 * test calls the report function directly with made-up error lines, so it needs neither engine nor
 * server. The home folder, the extractor and the server are set up once; before each row the
 * download folder is deleted and the request counts are reset, so rows share the server but no
 * files.
 */
#include "engine/playlist_report.h"
#include "engine/ytdlp_engine.h"
#include "fixture_server.h"
#include "job_runner.h"
#include "recorded_page.h"
#include "test_environment.h"
#include "utils/download_musique.h"

#include <QDir>
#include <QtTest>

// Playlists with dead items: the others saved, each item that failed named
// by its title with its reason, and where the job is told as it goes. On the
// real engine, with playlists laid out as YouTube's: a listing, then each
// item's own page.
class TestPlaylists : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void failed_items_named_data();
    void failed_items_named();
    void report_text_data();
    void report_text();

private:
    // The path given by use_temporary_home(). init() deletes it with all its content, so it must
    // never point at a real download folder.
    QString m_downloads;
    std::unique_ptr<FixtureServer> m_server;
};

namespace {

// The refusals are in the site's English while the rows expect French sentences, so the
// translation is tested along with the list of failed items.
const QString private_video = QStringLiteral("Private video. Sign in if you've been granted access to this video");
const QString removed = QStringLiteral("Video unavailable. This video has been removed by the uploader");
const QString age_check = QStringLiteral("Sign in to confirm your age. This video may be inappropriate for some users.");

} // namespace

// Lets a list of items travel through a test column as a QVariant. The macro has to stand outside
// any namespace and before the type is first used by addColumn() or QFETCH.
Q_DECLARE_METATYPE(QList<recorded::ListedItem>)

void TestPlaylists::initTestCase()
{
    m_downloads = use_temporary_home();
    recorded::install_extractor();
    m_server = std::make_unique<FixtureServer>();
}

void TestPlaylists::init()
{
    QDir(m_downloads).removeRecursively();
    m_server->reset_counts();
}

// The fields of an item are its id, title and refusal; an item with an empty refusal is expected
// to be saved.
void TestPlaylists::failed_items_named_data()
{
    QTest::addColumn<QList<recorded::ListedItem>>("items");
    QTest::addColumn<bool>("helper");
    // In name order, not playlist order: the row of four items expects Quatre.mp3 before Un.mp3.
    QTest::addColumn<QStringList>("files");
    QTest::addColumn<QString>("message");

    const QString prefix = QStringLiteral("Erreur de téléchargement : ");
    const QList<recorded::ListedItem> private_in_the_middle{
        {"p1a", "Premier", {}}, {"p1b", "Deuxième", private_video}, {"p1c", "Troisième", {}}};
    const QString private_message = prefix
        + "2 des 3 éléments de la playlist ont été enregistrés.\nNon enregistrés :\n– Deuxième : Cette vidéo est "
          "privée : seules les personnes que son auteur a choisies peuvent la voir.";
    QTest::newRow("a private item in the middle") << private_in_the_middle << false
                                                  << QStringList{"Premier.mp3", "Troisième.mp3"} << private_message;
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
              "utilise aucun sans votre accord.";
    QTest::newRow("nothing saved")
        << QList<recorded::ListedItem>{{"p3a", "Seul", private_video}} << false << QStringList{}
        << prefix
            + "L'unique élément de la playlist n'a pas été enregistré.\nNon enregistrés :\n– Seul : Cette vidéo est "
              "privée : seules les personnes que son auteur a choisies peuvent la voir.";
    QTest::newRow("every item saved: a success")
        << QList<recorded::ListedItem>{{"p4a", "Alpha", {}}, {"p4b", "Bêta", {}}} << true
        << QStringList{"Alpha.mp3", "Bêta.mp3"} << "Téléchargement réussi !";
}

void TestPlaylists::failed_items_named()
{
    QFETCH(QList<recorded::ListedItem>, items);
    QFETCH(bool, helper);
    QFETCH(QStringList, files);
    QFETCH(QString, message);

    // The listing is named after the first item, such as p1a-list, so rows with different items do
    // not share one.
    const QString url = recorded::serve_listing(*m_server, items.first().id + QStringLiteral("-list"),
                                                QStringLiteral("Ma playlist"), items);
    const auto engine = helper ? std::make_shared<engine::YtDlpEngine>(QStringLiteral("yt-dlp"),
                                                                       engine::YtDlpEngine::WarmUp::Off,
                                                                       engine_helper_script())
                               : std::make_shared<engine::YtDlpEngine>();
    DownloadAudioWorker worker(url, engine);
    const JobResult result = run_on_thread(worker);
    QVERIFY(result.finished);
    QCOMPARE(result.message, message);
    // One failed item makes the whole job a failure, even when the others were saved: two files
    // out of three still expect false here.
    QCOMPARE(result.success, message == QStringLiteral("Téléchargement réussi !"));
    QCOMPARE(files_below(m_downloads), files);

    // Before each item's transfer, where the playlist is.
    QStringList where;
    for (const QString &status : result.statuses)
        if (status.startsWith(QStringLiteral("Élément ")))
            where << status;
    QStringList expected;
    // Items that fail are announced too, counted from 1: the private one gives "Élément 2 sur 3 :
    // Deuxième". The title is filled in last, so a percent sign and digit in it would not be taken
    // for a placeholder.
    for (int i = 0; i < items.size(); ++i)
        expected << QStringLiteral("Élément %1 sur %2 : %3").arg(i + 1).arg(items.size()).arg(items.at(i).title);
    QCOMPARE(where, expected);
}

void TestPlaylists::report_text_data()
{
    QTest::addColumn<int>("saved");
    QTest::addColumn<int>("count");
    QTest::addColumn<QStringList>("errors");
    QTest::addColumn<QString>("text");

    // The id in the line, i1, leads to the title; a refusal without a translation is kept whole.
    QTest::newRow("one saved of two")
        << 1 << 2 << QStringList{"ERROR: [youtube] i1: Some new refusal"}
        << "1 des 2 éléments de la playlist a été enregistré.\nNon enregistrés :\n– Titre 1 : ERROR: [youtube] i1: "
           "Some new refusal";
    // Both lines carry the id i0, so one entry is expected, with the reason of the first line.
    QTest::newRow("an item's second line is not a second item")
        << 1 << 2 << QStringList{"ERROR: [youtube] i0: Private video", "ERROR: [youtube] i0: again"}
        << "1 des 2 éléments de la playlist a été enregistré.\nNon enregistrés :\n– Titre 0 : Cette vidéo est "
           "privée : seules les personnes que son auteur a choisies peuvent la voir.";
    // With no item id to look up, the line is listed as it stands, even though 2 of 2 items were
    // saved.
    QTest::newRow("a line of no item") << 2 << 2 << QStringList{"ERROR: Postprocessing: ffmpeg not found"}
                                       << "2 des 2 éléments de la playlist ont été enregistrés.\nNon enregistrés :\n"
                                          "– ERROR: Postprocessing: ffmpeg not found";
    QStringList twelve;
    QStringList named;
    // Twelve failures and 8 saved make the 20 items. Lines i0 to i9 are named, which leaves 12 -
    // 10 = 2 for the closing count.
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
        entries.append({QStringLiteral("i%1").arg(i), QStringLiteral("Titre %1").arg(i)});
    QCOMPARE(engine::playlist_failure_text(saved, entries, errors), text);
}

QTEST_GUILESS_MAIN(TestPlaylists)
#include "tst_playlists.moc"
