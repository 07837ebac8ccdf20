#include "engine_install/engine_care.h"

#include <QtTest>

// What a failure's box offers of the engine, from what may cure the failure
// and the state of the engine and its updates.
class TestEngineRemedy : public QObject
{
    Q_OBJECT

private slots:
    void remedies_data();
    void remedies();
};

namespace {

// How the job failed, as the engine's advice tells it.
enum class Failure {
    Other, // nothing the engine can cure
    OldEngine, // a newer engine, or a JavaScript runtime, would cure it
    EngineCause, // on YouTube, the engine's fault however current
};

} // namespace

Q_DECLARE_METATYPE(Failure)
Q_DECLARE_METATYPE(engine_install::EngineState)

void TestEngineRemedy::remedies_data()
{
    QTest::addColumn<Failure>("failure");
    QTest::addColumn<engine_install::EngineState>("state");
    QTest::addColumn<QString>("back_to"); // empty: not offered
    QTest::addColumn<bool>("nightly");
    QTest::addColumn<bool>("install");

    using State = engine_install::EngineState;
    const State system{}; // the system's yt-dlp, no update running
    const State own_newest{false, false, true, std::nullopt, true, true};
    const State own_not_newest{false, false, true, std::nullopt, true, false};
    const State own_just_updated{false, false, true, QStringLiteral("2026.12.01"), true, true};
    const State own_nightly{false, false, true, std::nullopt, false, true};
    const State followed{true, true, true, QStringLiteral("2026.12.01"), true, true};
    const State daily_look{false, true, true, std::nullopt, true, true};

    QTest::newRow("not the engine's") << Failure::Other << own_newest << "" << false << false;
    QTest::newRow("the system's engine too old") << Failure::OldEngine << system << "" << false << true;
    QTest::newRow("the system's engine at fault: nothing of ours to offer")
        << Failure::EngineCause << system << "" << false << false;
    QTest::newRow("our newest stable at fault: the build of the day")
        << Failure::EngineCause << own_newest << "" << true << false;
    QTest::newRow("our stable, a newer one may be out")
        << Failure::EngineCause << own_not_newest << "" << false << true;
    QTest::newRow("just updated, never served YouTube: the way back too")
        << Failure::EngineCause << own_just_updated << "2026.12.01" << true << false;
    QTest::newRow("on the build of the day already") << Failure::EngineCause << own_nightly << "" << false << false;
    QTest::newRow("an update followed: nothing more") << Failure::OldEngine << followed << "" << false << false;
    QTest::newRow("the daily look running becomes the install")
        << Failure::EngineCause << daily_look << "" << false << true;
}

void TestEngineRemedy::remedies()
{
    QFETCH(Failure, failure);
    QFETCH(engine_install::EngineState, state);
    QFETCH(QString, back_to);
    QFETCH(bool, nightly);
    QFETCH(bool, install);

    engine::Remedies remedies;
    remedies.engine_update = failure == Failure::OldEngine;
    remedies.engine_cause = failure == Failure::EngineCause;
    const engine_install::EngineRemedy remedy = engine_install::choose_remedy(remedies, state);
    QCOMPARE(remedy.back_to.value_or(QString()), back_to);
    QCOMPARE(remedy.nightly, nightly);
    QCOMPARE(remedy.install, install);
}

QTEST_GUILESS_MAIN(TestEngineRemedy)
#include "tst_engine_remedy.moc"
