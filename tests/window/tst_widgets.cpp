#include "test_environment.h"
#include "utils/bouton_radiant.h"
#include "utils/progress_bar.h"

#include <QLabel>
#include <QLayout>
#include <QProgressBar>
#include <QPushButton>
#include <QSignalSpy>
#include <QTimer>
#include <QtTest>

class TestWidgets : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { install_running_object_check(); }
    void rainbow_stylesheet_after_construction();
    void rainbow_cycle_of_seven_ticks();
    void rainbow_button_defaults();
    void rainbow_timer_ticks();
    void popup_construction();
    void popup_progress_data();
    void popup_progress();
    void popup_last_message_wins();
    void popup_escape_only_hides();
};

namespace {

const char expected_first_sheet[] = "\n"
                                    "            QPushButton {\n"
                                    "                background: qlineargradient(\n"
                                    "                    x1:0, y1:0, x2:1, y2:0,\n"
                                    "                    stop:0.00 #ffa500,\n"
                                    "stop:0.17 #ffff00,\n"
                                    "stop:0.33 #00ff00,\n"
                                    "stop:0.50 #00ffff,\n"
                                    "stop:0.67 #0000ff,\n"
                                    "stop:0.83 #8b00ff,\n"
                                    "stop:1.00 #ff0000\n"
                                    "                );\n"
                                    "                color: white;\n"
                                    "                border: none;\n"
                                    "                border-radius: 10px;\n"
                                    "                padding: 10px 20px;\n"
                                    "                font-weight: bold;\n"
                                    "                font-size: 14px;\n"
                                    "            }\n"
                                    "        ";

} // namespace

void TestWidgets::rainbow_stylesheet_after_construction()
{
    RainbowButton holder(QStringLiteral("Valider"));
    holder.timer->stop();
    QCOMPARE(holder.generate_stylesheet(), QString::fromUtf8(expected_first_sheet));
    QCOMPARE(holder.button->styleSheet(), QString::fromUtf8(expected_first_sheet));
    QCOMPARE(holder.colors.first(), QStringLiteral("#ffa500"));
    QCOMPARE(holder.colors.last(), QStringLiteral("#ff0000"));
}

void TestWidgets::rainbow_cycle_of_seven_ticks()
{
    RainbowButton holder;
    holder.timer->stop();
    const QString first = holder.button->styleSheet();
    QStringList seen{first};
    for (int tick = 1; tick <= 7; ++tick) {
        holder.update_gradient();
        QCOMPARE(holder.colors.size(), 7);
        if (tick < 7)
            QVERIFY2(!seen.contains(holder.button->styleSheet()), "each step of the cycle differs");
        seen << holder.button->styleSheet();
    }
    QCOMPARE(holder.button->styleSheet(), first);
}

void TestWidgets::rainbow_button_defaults()
{
    RainbowButton holder;
    QCOMPARE(holder.button->text(), QStringLiteral("Bouton arc-en-ciel"));
    QCOMPARE(holder.button->minimumWidth(), 200);
    QCOMPARE(holder.button->maximumWidth(), 300);
    QCOMPARE(holder.button->minimumHeight(), 30);
    QCOMPARE(holder.button->maximumHeight(), 40);
    QCOMPARE(holder.timer->interval(), 100);
    QVERIFY(holder.timer->isActive());
    QVERIFY(!holder.timer->isSingleShot());
}

void TestWidgets::rainbow_timer_ticks()
{
    RainbowButton holder;
    const QString first = holder.button->styleSheet();
    QTRY_VERIFY_WITH_TIMEOUT(holder.button->styleSheet() != first, 2000);
}

void TestWidgets::popup_construction()
{
    ProgressPopup popup;
    QCOMPARE(popup.windowTitle(), QStringLiteral("Téléchargement en cours"));
    QCOMPARE(popup.minimumSize(), QSize(300, 100));
    QCOMPARE(popup.maximumSize(), QSize(300, 100));
    QCOMPARE(popup.windowModality(), Qt::ApplicationModal);
    QCOMPARE(popup.parent(), nullptr);
    QVERIFY(!popup.isVisible());
    QCOMPARE(popup.label->text(), QStringLiteral("Téléchargement..."));
    QCOMPARE(popup.progress_bar->value(), 0);
    QCOMPARE(popup.progress_bar->minimum(), 0);
    QCOMPARE(popup.progress_bar->maximum(), 100);
    QVERIFY(popup.progress_bar->isTextVisible());
    QCOMPARE(popup.layout()->indexOf(popup.label), 0);
    QCOMPARE(popup.layout()->indexOf(popup.progress_bar), 1);
}

void TestWidgets::popup_progress_data()
{
    QTest::addColumn<QList<int>>("values");
    QTest::addColumn<int>("expected");

    QTest::newRow("in range") << QList<int>{12, 57} << 57;
    QTest::newRow("100") << QList<int>{40, 100} << 100;
    QTest::newRow("above 100 leaves it") << QList<int>{40, 101} << 40;
    QTest::newRow("below 0 leaves it") << QList<int>{40, -1} << 40;
}

void TestWidgets::popup_progress()
{
    QFETCH(QList<int>, values);
    QFETCH(int, expected);
    ProgressPopup popup;
    for (int value : values)
        popup.update_progress(value);
    QCOMPARE(popup.progress_bar->value(), expected);
}

void TestWidgets::popup_last_message_wins()
{
    ProgressPopup popup;
    popup.set_message(QStringLiteral("premier"));
    popup.set_message(QStringLiteral("second"));
    QCOMPARE(popup.label->text(), QStringLiteral("second"));
}

void TestWidgets::popup_escape_only_hides()
{
    ProgressPopup popup;
    popup.show();
    QVERIFY(QTest::qWaitForWindowExposed(&popup));
    popup.update_progress(30);
    QTest::keyClick(&popup, Qt::Key_Escape);
    QTRY_VERIFY(!popup.isVisible());
    QCOMPARE(popup.progress_bar->value(), 30);
    popup.show();
    QVERIFY(QTest::qWaitForWindowExposed(&popup));
    popup.close();
    QVERIFY(!popup.isVisible());
}

QTEST_MAIN(TestWidgets)
#include "tst_widgets.moc"
