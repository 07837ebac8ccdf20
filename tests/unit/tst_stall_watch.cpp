// The rule that tells a stuck run from one working in silence, on times and
// processor readings handed in: no clock, so a loaded machine changes nothing.
#include "engine/ytdlp/ytdlp_output.h"

#include <QTest>

using engine::detail::StallWatch;

class TestStallWatch : public QObject
{
    Q_OBJECT

private slots:
    void stuck_data();
    void stuck();
};

namespace {

// What happens at a moment of the run: a line, or a look at the group's
// processor time (the reading, in ms).
struct Event
{
    qint64 at_ms;
    qint64 cpu_ms; // -1: a line
};

} // namespace

Q_DECLARE_METATYPE(QList<Event>)

void TestStallWatch::stuck_data()
{
    QTest::addColumn<QList<Event>>("events");
    QTest::addColumn<qint64>("asked_at");
    QTest::addColumn<bool>("stuck");

    // A limit of 20 s: looks every 5 s, the first after 1 s.
    QTest::newRow("silent and idle past the limit")
        << QList<Event>{{1000, 50}, {6000, 50}, {11000, 50}, {16000, 50}} << qint64(20001) << true;
    QTest::newRow("silent and idle, within the limit")
        << QList<Event>{{1000, 50}, {6000, 50}} << qint64(19000) << false;
    QTest::newRow("a line resets it") << QList<Event>{{1000, 50}, {15000, -1}} << qint64(30000) << false;
    QTest::newRow("silent but working") << QList<Event>{{1000, 50}, {6000, 51}, {11000, 52}, {16000, 53}, {21000, 54}}
                                        << qint64(30000) << false;
    QTest::newRow("worked, then stopped")
        << QList<Event>{{1000, 50}, {6000, 900}, {11000, 900}, {16000, 900}} << qint64(26001) << true;
    // The first reading is only a base: what was used before it is no sign.
    QTest::newRow("a first reading alone") << QList<Event>{{1000, 5000}} << qint64(20001) << true;
}

void TestStallWatch::stuck()
{
    QFETCH(QList<Event>, events);
    QFETCH(qint64, asked_at);
    QFETCH(bool, stuck);

    StallWatch watch(20000);
    QVERIFY(!watch.look_due(999));
    QVERIFY(watch.look_due(1000));
    for (const Event &event : events) {
        if (event.cpu_ms < 0) {
            watch.line(event.at_ms);
            continue;
        }
        QVERIFY(watch.look_due(event.at_ms));
        watch.looked(event.at_ms, event.cpu_ms);
        QVERIFY(!watch.look_due(event.at_ms + 4999));
    }
    QCOMPARE(watch.stuck(asked_at), stuck);
}

QTEST_GUILESS_MAIN(TestStallWatch)
#include "tst_stall_watch.moc"
