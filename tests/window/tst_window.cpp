/*
 * Checks the main window: its initial contents, how the type selector brings in and hides the
 * second chooser, where the window is placed, and when its gradient button is restyled. Tests that
 * need a window build their own from real_engine_factory(), so no selection or layout change
 * passes from one row to the next. Checks on visibility come after the window is shown and
 * exposed, because the children of an unshown window all count as invisible. The placement
 * arithmetic is also tested alone, on plain sizes.
 */
#include "download.h"
#include "test_engines.h"
#include "test_environment.h"
#include "utils/bouton_radiant.h"
#include "utils/position/centre.h"

#include <QComboBox>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>
#include <QVBoxLayout>
#include <QtTest>

// The slots run in declaration order after initTestCase, and those ending in _data supply the rows
// for their namesakes.
class TestWindow : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { install_running_object_check(); }
    void construction();
    void type_changes_data();
    void type_changes();
    void centred_position_data();
    void centred_position();
    void centred_on_primary_screen();
    void rainbow_quiet_while_unseen_data();
    void rainbow_quiet_while_unseen();
};

namespace {

// Lists the entries in index order, so one comparison covers their number, order and wording. An
// empty box gives an empty list.
QStringList items(const QComboBox *box)
{
    QStringList texts;
    for (int i = 0; i < box->count(); ++i)
        texts << box->itemText(i);
    return texts;
}

// A failing QCOMPARE returns from this helper only: the test is marked as failed, but its caller
// carries on with the next line.
void check_control_size(const QWidget *widget)
{
    QCOMPARE(widget->minimumSize(), QSize(200, 30));
    QCOMPARE(widget->maximumSize(), QSize(300, 40));
}

} // namespace

void TestWindow::construction()
{
    Menu_telechargement window(real_engine_factory());
    QCOMPARE(window.windowTitle(), QStringLiteral("Menu de téléchargement"));
    QCOMPARE(window.size(), QSize(600, 400));

    QCOMPARE(window.label->text(), QStringLiteral("Sélectionnez une option :"));
    QCOMPARE(items(window.combo_box),
             QStringList(
                 {QStringLiteral("Que voulez vous télécharger?"), QStringLiteral("Musique"), QStringLiteral("Vidéo")}));
    QCOMPARE(window.combo_box->currentIndex(), 0);
    QCOMPARE(
        items(window.ChoiceDownload),
        QStringList({QStringLiteral("Option"), QStringLiteral("Vidéo seule"), QStringLiteral("Playlist entière")}));
    QCOMPARE(window.ChoiceDownload->currentIndex(), 0);
    QCOMPARE(window.ChoiceDownload->toolTip(),
             QStringLiteral("Choisissez si vous voulez télécharger une vidéo ou une playlist."));
    QCOMPARE(window.ChoiceDownload->cursor().shape(), Qt::PointingHandCursor);
    QCOMPARE(window.ChoiceDownload->styleSheet(), QStringLiteral("font-size: 14px; padding: 5px;"));

    check_control_size(window.combo_box);
    check_control_size(window.input);
    check_control_size(window.ChoiceDownload);
    check_control_size(window.button);
    QCOMPARE(window.input->alignment(), Qt::AlignCenter);
    QVERIFY(window.input->isClearButtonEnabled());
    QCOMPARE(window.input->styleSheet(), QStringLiteral("font-size: 14px; padding: 5px;"));
    QVERIFY(window.input->placeholderText().isEmpty());

    QCOMPARE(window.button->text(), QStringLiteral("Valider"));
    // One button under two names: the window's pointer must be the very object that the gradient
    // holder restyles, or ticks would colour a button nobody sees.
    QCOMPARE(window.button, window.rainbow_button->button);
    QCOMPARE(window.button->cursor().shape(), Qt::PointingHandCursor);

    // Label, selector, URL field, button; the chooser is not in the column yet.
    QCOMPARE(window.layout->count(), 4);
    QCOMPARE(window.layout->itemAt(0)->widget(), window.label);
    QCOMPARE(window.layout->itemAt(1)->widget(), window.combo_box);
    QCOMPARE(window.layout->itemAt(2)->widget(), window.input);
    QCOMPARE(window.layout->itemAt(3)->widget(), window.button);
    QCOMPARE(window.layout->alignment(), Qt::AlignCenter);

    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    QVERIFY(!window.ChoiceDownload->isVisible());
    // The holder is a widget of its own and stays hidden. Only its button sits in the window's
    // column, so the two differ in visibility.
    QVERIFY(!window.rainbow_button->isVisible());
    QVERIFY(window.button->isVisible());
    QVERIFY(!window.job_running());
}

// Each row lists the types picked in turn, then the state expected after the last one. Being in
// the layout and being visible are separate columns because a chooser that was inserted once keeps
// its place while hidden.
void TestWindow::type_changes_data()
{
    QTest::addColumn<QStringList>("choices");
    QTest::addColumn<bool>("in_layout");
    QTest::addColumn<bool>("visible");
    QTest::addColumn<QString>("placeholder");

    const QString music = QStringLiteral("Entrez l'URL de la musique YouTube");
    const QString video = QStringLiteral("Entrez l'URL de la vidéo YouTube");
    QTest::newRow("video") << QStringList{QStringLiteral("Vidéo")} << true << true << video;
    // Going from video to music hides the chooser without taking it out, so the layout still holds
    // five items.
    QTest::newRow("video, music") << QStringList{QStringLiteral("Vidéo"), QStringLiteral("Musique")} << true << false
                                  << music;
    QTest::newRow("video, music, video") << QStringList{QStringLiteral("Vidéo"), QStringLiteral("Musique"),
                                                        QStringLiteral("Vidéo")}
                                         << true << true << video;
    QTest::newRow("music first: layout unchanged") << QStringList{QStringLiteral("Musique")} << false << false << music;
    // The prompt entry changes nothing: chooser and placeholder stay as the previous type left
    // them, here those of video and in the next row those of music.
    QTest::newRow("back to the prompt after video")
        << QStringList{QStringLiteral("Vidéo"), QStringLiteral("Que voulez vous télécharger?")} << true << true
        << video;
    QTest::newRow("back to the prompt after music")
        << QStringList{QStringLiteral("Musique"), QStringLiteral("Que voulez vous télécharger?")} << false << false
        << music;
}

void TestWindow::type_changes()
{
    QFETCH(QStringList, choices);
    QFETCH(bool, in_layout);
    QFETCH(bool, visible);
    QFETCH(QString, placeholder);

    Menu_telechargement window(real_engine_factory());
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    // Picks the last option, not the default 0, before any type change, so a chooser that was
    // reset or refilled along the way would show up in the final check.
    window.ChoiceDownload->setCurrentIndex(2);
    for (const QString &choice : choices)
        window.combo_box->setCurrentText(choice);

    // indexOf gives -1 for a widget outside the layout, so 0 or more means it was inserted.
    QCOMPARE(window.layout->indexOf(window.ChoiceDownload) >= 0, in_layout);
    if (in_layout) {
        // Inserted once, directly under the URL field and above the button.
        QCOMPARE(window.layout->count(), 5);
        QCOMPARE(window.layout->indexOf(window.ChoiceDownload), 3);
        // The button was at index 3 of four items. The chooser takes that place and pushes it to
        // 4.
        QCOMPARE(window.layout->itemAt(4)->widget(), window.button);
    } else {
        QCOMPARE(window.layout->count(), 4);
    }
    QCOMPARE(window.ChoiceDownload->isVisible(), visible);
    QCOMPARE(window.input->placeholderText(), placeholder);
    QCOMPARE(window.ChoiceDownload->currentIndex(), 2); // the choice survives
}

void TestWindow::centred_position_data()
{
    QTest::addColumn<QSize>("screen");
    QTest::addColumn<QSize>("window");
    QTest::addColumn<QPoint>("expected");

    // Half the difference on each axis: (1920 - 600) / 2 = 660 and (1080 - 400) / 2 = 340.
    QTest::newRow("1920x1080") << QSize(1920, 1080) << QSize(600, 400) << QPoint(660, 340);
    // 1365 - 600 = 765, and integer division makes 382 of 382.5.
    QTest::newRow("odd difference drops the half pixel") << QSize(1365, 768) << QSize(600, 400) << QPoint(382, 184);
    // A window larger than the screen gets a negative position, rounded towards zero: 1920 - 2021
    // = -101 gives -50. Rounding down, as a shift would, gives -51 and fails.
    QTest::newRow("wider than the screen by an odd amount")
        << QSize(1920, 1080) << QSize(2021, 400) << QPoint(-50, 340);
    // Both axes are negative and odd: -201 becomes -100 and -103 becomes -51.
    QTest::newRow("taller and wider") << QSize(800, 600) << QSize(1001, 703) << QPoint(-100, -51);
}

void TestWindow::centred_position()
{
    QFETCH(QSize, screen);
    QFETCH(QSize, window);
    QFETCH(QPoint, expected);
    QCOMPARE(::centered_position(screen, window), expected);
}

// The window is not shown here, so the constructor itself must have placed it. The expected point
// uses the full screen size, not the area left free by panels, and the 600 by 400 that
// construction() checks.
void TestWindow::centred_on_primary_screen()
{
    Menu_telechargement window(real_engine_factory());
    const QSize screen = QGuiApplication::primaryScreen()->geometry().size();
    QCOMPARE(window.pos(), QPoint((screen.width() - 600) / 2, (screen.height() - 400) / 2));
}

// Two ways of being out of sight, tested apart because Qt still reports a minimised window as
// visible. A check of isVisible() alone would miss that row.
void TestWindow::rainbow_quiet_while_unseen_data()
{
    QTest::addColumn<bool>("minimise"); // else hidden

    QTest::newRow("minimised") << true;
    QTest::newRow("hidden") << false;
}

void TestWindow::rainbow_quiet_while_unseen()
{
    QFETCH(bool, minimise);

    Menu_telechargement window(real_engine_factory());
    RainbowButton &rainbow = *window.rainbow_button;
    // The waits below run the event loop, so a live timer would add ticks and change the colours
    // between two comparisons.
    rainbow.timer->stop(); // ticks are driven by hand here
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    rainbow.update_gradient();
    QCOMPARE(window.button->styleSheet(), rainbow.generate_stylesheet());

    if (minimise) {
        window.showMinimized();
        // The window system may minimise later than the call, so this waits. hide() takes effect
        // at once.
        QTRY_VERIFY(window.isMinimized());
    } else {
        window.hide();
    }
    // Taken only once the window is out of sight, so a restyle caused by the change itself is not
    // counted.
    const QString before = window.button->styleSheet();
    const QStringList colours = rainbow.colors;
    // Three ticks are fewer than the seven of a full cycle, so the colours cannot be back where
    // they started. Seven would make the inequality below fail.
    for (int i = 0; i < 3; ++i)
        rainbow.update_gradient();
    QCOMPARE(window.button->styleSheet(), before); // nothing restyled
    QVERIFY(rainbow.colors != colours); // the colours go on turning

    if (minimise)
        window.showNormal();
    else
        window.show();
    // Both conditions matter: after hide() the first one is false, while after minimising it is
    // the second.
    QTRY_VERIFY(window.button->isVisible() && !window.isMinimized());
    // The current gradient at once, before any further tick.
    QTRY_COMPARE_WITH_TIMEOUT(window.button->styleSheet(), rainbow.generate_stylesheet(), 1000);
    // One more tick shows that normal restyling has resumed, not just the single refresh on
    // return.
    rainbow.update_gradient();
    QCOMPARE(window.button->styleSheet(), rainbow.generate_stylesheet());
}

// Supplies main() with the QApplication that widgets need before any of them is built.
QTEST_MAIN(TestWindow)
#include "tst_window.moc"
