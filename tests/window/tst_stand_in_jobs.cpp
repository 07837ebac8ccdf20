// Whole jobs through the window on the tests' stand-in yt-dlp, whose
// conversions and merges the real FFmpeg makes: what lands in the download
// folder, what is left of the job (nothing), and how its faults are told.
// Built for Windows too, where the FFmpeg is the program's own ffmpeg.exe.
#include "box_recorder.h"
#include "download.h"
#include "platform/process_end.h"
#include "test_engines.h"
#include "test_environment.h"
#include "test_processes.h"
#include "window_job.h"

#include <QApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QtTest>

#include <optional>

class TestStandInJobs : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void jobs_data();
    void jobs();

private:
    QString m_downloads;
    std::unique_ptr<BoxRecorder> m_recorder;
    std::unique_ptr<Menu_telechargement> m_window;
    std::optional<PathOverride> m_path;
};

namespace {

// What a row puts in the download folder before its job.
enum class Before { Nothing, UsersFileOfTheName };

QByteArray digest(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? QCryptographicHash::hash(file.readAll(), QCryptographicHash::Sha256)
                                          : QByteArray();
}

const QByteArray users_file = "le fichier de l'utilisateur";

} // namespace

Q_DECLARE_METATYPE(Before)

void TestStandInJobs::initTestCase()
{
    m_downloads = use_temporary_home();
    // With its drive, which a path from the root lacks on Windows.
    m_path.emplace(QFileInfo(fake_engine_folder()).absoluteFilePath());
    m_recorder = std::make_unique<BoxRecorder>();
    m_window = std::make_unique<Menu_telechargement>(real_engine_factory());
    m_window->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_window.get()));
}

void TestStandInJobs::init()
{
    QDir(m_downloads).removeRecursively();
    QVERIFY(QDir().mkpath(m_downloads));
}

void TestStandInJobs::cleanup()
{
    QTRY_NO_LEFTOVER_PROCESSES(5000);
}

void TestStandInJobs::jobs_data()
{
    QTest::addColumn<QString>("type");
    QTest::addColumn<QString>("url");
    QTest::addColumn<Before>("before");
    QTest::addColumn<QString>("title"); // the box's
    QTest::addColumn<QString>("said"); // in its text
    QTest::addColumn<QStringList>("files"); // the download folder's after it, hidden ones included
    QTest::addColumn<bool>("stalls"); // the row waits for the stall limit, set to 3 s for it

    QTest::newRow("music converted by FFmpeg") << "Musique"
                                               << "fake://converts" << Before::Nothing << "Succès"
                                               << "Fichier enregistré : fake.mp3" << QStringList{"fake.mp3"} << false;
    QTest::newRow("video merged by FFmpeg")
        << QStringLiteral("Vidéo") << "fake://converts" << Before::Nothing << "Succès"
        << "Fichier enregistré : fake.mp4" << QStringList{"fake.mp4"} << false;
    QTest::newRow("a device's name") << "Musique"
                                     << "fake://converts?CON" << Before::Nothing << "Succès"
                                     << "Fichier enregistré : CON_.mp3" << QStringList{"CON_.mp3"} << false;
    QTest::newRow("a user's file of the item's name")
        << "Musique"
        << "fake://converts" << Before::UsersFileOfTheName << "Succès"
        << "Un autre fichier portait déjà ce nom : celui-ci est enregistré sous fake (2).mp3"
        << QStringList{"fake (2).mp3", "fake.mp3"} << false;
    QTest::newRow("a crash") << "Musique"
                             << "fake://crash" << Before::Nothing << "Erreur"
                             << "s'est arrêté brutalement" << QStringList{} << false;
    QTest::newRow("an unreadable line") << "Musique"
                                        << "fake://garbage" << Before::Nothing << "Erreur"
                                        << "illisible" << QStringList{} << false;
    QTest::newRow("an error line of 2 MiB") << "Musique"
                                            << "fake://huge-error" << Before::Nothing << "Erreur"
                                            << QStringLiteral("un mot très long") << QStringList{} << false;
    QTest::newRow("silent and idle, at 100 %") << "Musique"
                                               << "fake://stall" << Before::Nothing << "Erreur"
                                               << "ne donnait plus signe de vie" << QStringList{} << true;
    // Refused before yt-dlp is asked anything.
    QTest::newRow("words, not a link") << "Musique" << QStringLiteral("ma chanson préférée") << Before::Nothing
                                       << "Erreur" << QStringLiteral("« ma chanson préférée » n'est pas un lien.")
                                       << QStringList{} << false;
    QTest::newRow("spaces alone") << QStringLiteral("Vidéo") << "   " << Before::Nothing << "Erreur"
                                  << QStringLiteral("le champ ne contient que des espaces.") << QStringList{} << false;
    QTest::newRow("a user's file kept through a failure") << "Musique"
                                                          << "fake://crash" << Before::UsersFileOfTheName << "Erreur"
                                                          << "brutalement" << QStringList{"fake.mp3"} << false;
}

void TestStandInJobs::jobs()
{
    QFETCH(QString, type);
    QFETCH(QString, url);
    QFETCH(Before, before);
    QFETCH(QString, title);
    QFETCH(QString, said);
    QFETCH(QStringList, files);
    QFETCH(bool, stalls);

    const QString users = QDir(m_downloads).filePath(QStringLiteral("fake.mp3"));
    if (before == Before::UsersFileOfTheName) {
        QFile file(users);
        QVERIFY(file.open(QIODevice::WriteOnly) && file.write(users_file) == users_file.size());
    }
    // A stall told in seconds, for the row that waits for one; the others
    // keep the program's own limit, whatever a loaded machine's pace.
    std::optional<EnvironmentOverride> stall;
    if (stalls)
        stall.emplace("TELECHARGEUR_STALL_SECONDS", "3");
    const BoxRecorder::Box box = run_window_job(*m_window, *m_recorder, type, url, 1);
    QCOMPARE(box.title, title);
    QVERIFY2(box.text.contains(said), qPrintable(box.text));
    // What an engine says is cut as it is read.
    QVERIFY2(box.text.size() < 64 * 1024, qPrintable(QString::number(box.text.size())));
    // The items, and nothing of the job's working folder.
    QCOMPARE(
        QDir(m_downloads).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name),
        files);
    if (before == Before::UsersFileOfTheName)
        QCOMPARE(digest(users), QCryptographicHash::hash(users_file, QCryptographicHash::Sha256));
    // What FFmpeg made is whole: an MP3's frames, an MP4's boxes.
    for (const QString &file : files) {
        QFile made(QDir(m_downloads).filePath(file));
        QVERIFY(made.open(QIODevice::ReadOnly));
        const QByteArray head = made.read(12);
        if (file.startsWith(QLatin1String("fake.")) && before == Before::UsersFileOfTheName)
            continue;
        if (file.endsWith(QLatin1String(".mp3")))
            QVERIFY2(head.startsWith("ID3") || (uchar(head.at(0)) == 0xff), qPrintable(file));
        else
            QCOMPARE(head.mid(4, 4), QByteArray("ftyp"));
    }
}

// As the program ends: on Windows, past the C++ runtime's teardown, which
// hangs there once a job's processes have run (see platform/process_end.h).
int main(int argc, char *argv[])
{
    int code = 0;
    {
        QApplication application(argc, argv);
        TestStandInJobs test;
        code = QTest::qExec(&test, argc, argv);
    }
    return platform::end_process(code);
}

#include "tst_stand_in_jobs.moc"
