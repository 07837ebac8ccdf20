/*
 * Gives engine_install::decide a published signing time and sum beside the state of what is
 * installed, and checks whether it refuses, fetches, makes the tree again or does nothing. The
 * rows of decide_data hold plain values, from which decide builds both arguments before comparing
 * the three outputs.
 */
#include "engine_install/engine_update.h"

#include <QtTest>

// What an update does with yt-dlp, from what is published and what is
// installed alone: no transfer, no file.
class TestUpdateDecision : public QObject
{
    Q_OBJECT

private slots:
    void decide_data();
    void decide();
};

namespace {

// Release and ChangedTree both record an installed release; they differ only in tree_intact.
enum class Have { Nothing, Release, ChangedTree };
enum class Then { Refused, Fetch, Remake, Nothing };

} // namespace

Q_DECLARE_METATYPE(Have)
Q_DECLARE_METATYPE(Then)

void TestUpdateDecision::decide_data()
{
    QTest::addColumn<Have>("have");
    QTest::addColumn<qint64>("installed_signed_at");
    QTest::addColumn<QByteArray>("installed_sum");
    QTest::addColumn<qint64>("published_signed_at");
    QTest::addColumn<QByteArray>("published_sum");
    QTest::addColumn<Then>("then");

    QTest::newRow("nothing installed: fetched")
        << Have::Nothing << qint64(0) << QByteArray() << qint64(100) << QByteArray("aa") << Then::Fetch;
    QTest::newRow("a newer release") << Have::Release << qint64(100) << QByteArray("aa") << qint64(200)
                                     << QByteArray("bb") << Then::Fetch;
    QTest::newRow("the same release: nothing")
        << Have::Release << qint64(100) << QByteArray("aa") << qint64(100) << QByteArray("aa") << Then::Nothing;
    // Equal sums mean the same release, so the later signing time, 300 against 100, is no reason
    // to fetch.
    QTest::newRow("the same, signed again later: nothing")
        << Have::Release << qint64(100) << QByteArray("aa") << qint64(300) << QByteArray("aa") << Then::Nothing;
    QTest::newRow("sums signed before the installed ones: a replay")
        << Have::Release << qint64(200) << QByteArray("bb") << qint64(100) << QByteArray("aa") << Then::Refused;
    // The signing time counts before the sum: with the sums compared first, this row would end in
    // Nothing.
    QTest::newRow("a replay of the very release installed is refused too")
        << Have::Release << qint64(200) << QByteArray("aa") << qint64(100) << QByteArray("aa") << Then::Refused;
    QTest::newRow("the same release, its tree changed: made again")
        << Have::ChangedTree << qint64(100) << QByteArray("aa") << qint64(100) << QByteArray("aa") << Then::Remake;
    QTest::newRow("a newer release over a changed tree: fetched")
        << Have::ChangedTree << qint64(100) << QByteArray("aa") << qint64(200) << QByteArray("bb") << Then::Fetch;
}

void TestUpdateDecision::decide()
{
    QFETCH(Have, have);
    QFETCH(qint64, installed_signed_at);
    QFETCH(QByteArray, installed_sum);
    QFETCH(qint64, published_signed_at);
    QFETCH(QByteArray, published_sum);
    QFETCH(Then, then);

    engine_install::Installed installed;
    // With nothing installed, release stays unset and the row's zero time and empty sum go unused.
    if (have != Have::Nothing)
        installed.release = engine_install::InstalledRelease{QStringLiteral("2026.12.06"), installed_sum,
                                                             installed_signed_at, "tree", QStringLiteral("/r")};
    // Also true for Have::Nothing, so there the missing release alone has to lead to the fetch.
    installed.tree_intact = have != Have::ChangedTree;
    const engine_install::Decision decision = engine_install::decide({published_signed_at, published_sum}, installed);
    // All three outputs are checked in each row, so a fetch that came with a refusal or a remake
    // would fail.
    QCOMPARE(!decision.refusal.isEmpty(), then == Then::Refused);
    QCOMPARE(decision.fetch, then == Then::Fetch);
    QCOMPARE(decision.remake, then == Then::Remake);
}

QTEST_GUILESS_MAIN(TestUpdateDecision)
#include "tst_update_decision.moc"
