/*
 * Checks that a FailureOffer built from a job's outcome, an engine remedy and an optional session
 * offer shows the expected buttons and paragraphs. The data slot fills a table whose rows pair
 * those inputs with the expected labels, actions and paragraph count. Qt Test then runs the other
 * slot once per row, which rebuilds the inputs from the flags and compares.
 */
#include "window/failure_offer.h"

#include <QDir>
#include <QFileInfo>
#include <QtTest>

// The failure's box as it is built: its buttons in their order, each with
// what it does, and the paragraphs its advice gains.
class TestFailureOffer : public QObject
{
    Q_OBJECT

private slots:
    void buttons_and_paragraphs_data();
    void buttons_and_paragraphs();
};

namespace {

enum class Session { None, CookiesFileOnly };
using Do = FailureOffer::Do;

} // namespace

// Lets QTest::addColumn and QFETCH carry the type through QVariant; it has to stand at global
// scope, ahead of the first column that uses it.
Q_DECLARE_METATYPE(Session)
Q_DECLARE_METATYPE(QList<Do>)

void TestFailureOffer::buttons_and_paragraphs_data()
{
    QTest::addColumn<bool>("back");
    QTest::addColumn<bool>("nightly");
    QTest::addColumn<bool>("install");
    QTest::addColumn<Session>("session");
    QTest::addColumn<QStringList>("saved");
    QTest::addColumn<QStringList>("labels");
    QTest::addColumn<QList<Do>>("actions");
    QTest::addColumn<int>("paragraphs"); // beside the engine's advice

    const QStringList none;
    QTest::newRow("nothing to offer") << false << false << false << Session::None << none << QStringList()
                                      << QList<Do>() << 0;
    QTest::newRow("a current engine") << false << false << true << Session::None << none
                                      << QStringList{"Installer un moteur à jour"} << QList<Do>{Do::Install} << 0;
    // Two buttons share one paragraph, so the count doesn't follow the number of actions.
    QTest::newRow("the way back and the build of the day")
        << true << true << false << Session::None << none
        << QStringList{"Revenir à la version précédente (2026.12.01)", "Essayer la version du jour de yt-dlp"}
        << QList<Do>{Do::GoBack, Do::Nightly} << 1;
    QTest::newRow("an account, no browser")
        << false << false << false << Session::CookiesFileOnly << none << QStringList{"Choisir un fichier de cookies…"}
        << QList<Do>{Do::Session} << 1;
    // The single paragraph is the one on the saved files: installing adds none, as the second row
    // shows.
    QTest::newRow("a playlist cut short, two saved")
        << false << false << true << Session::None
        << QStringList{"/home/u/Downloads/Un.mp3", "/home/u/Downloads/Trois.mp3"}
        << QStringList{"Installer un moteur à jour", "Ouvrir le dossier"} << QList<Do>{Do::Install, Do::OpenFolder}
        << 1;
}

void TestFailureOffer::buttons_and_paragraphs()
{
    QFETCH(bool, back);
    QFETCH(bool, nightly);
    QFETCH(bool, install);
    QFETCH(Session, session);
    QFETCH(QStringList, saved);
    QFETCH(QStringList, labels);
    QFETCH(QList<Do>, actions);
    QFETCH(int, paragraphs);

    JobOutcome outcome;
    outcome.advice = QStringLiteral("Le conseil du moteur.");
    outcome.saved = saved;
    engine_install::EngineRemedy remedy;
    // The version must match the one written in the row's expected label.
    if (back)
        remedy.back_to = QStringLiteral("2026.12.01");
    remedy.nightly = nightly;
    remedy.install = install;
    // Declared before the offer that receives its address, so it is destroyed after it.
    const SessionOffer offered({}, {});
    const FailureOffer offer(outcome, remedy, session == Session::None ? nullptr : &offered);

    // A mismatch leaves the slot here, before action(i) is dereferenced.
    QCOMPARE(offer.labels(), labels);
    for (int i = 0; i < actions.size(); ++i)
        QCOMPARE(offer.action(i)->what, actions.at(i));
    // Just outside either end there is no action: with two buttons, -1 and 2; with none, -1 and 0.
    QVERIFY(!offer.action(-1));
    QVERIFY(!offer.action(int(actions.size())));
    // Paragraphs are parted by a blank line, so the single line break inside the saved-files
    // paragraph doesn't split it. Advice alone gives one piece, hence 0 added.
    const QStringList said = offer.informative().split(QStringLiteral("\n\n"));
    QCOMPARE(said.first(), outcome.advice);
    QCOMPARE(said.size() - 1, paragraphs);
    // The saved-files paragraph comes last. Its count is fixed at 2, so a new row with saved files
    // needs two in that folder, or this text must change.
    if (!saved.isEmpty())
        QCOMPARE(said.last(),
                 QStringLiteral("2 fichiers dans le dossier « Downloads » :\n")
                     + QDir::toNativeSeparators(QFileInfo(QStringLiteral("/home/u/Downloads/x")).absolutePath()));
}

QTEST_MAIN(TestFailureOffer)
#include "tst_failure_offer.moc"
