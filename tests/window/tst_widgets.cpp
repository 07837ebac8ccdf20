/*
 * Qt Test suite that drives a gradient button, a progress popup and a modal message box as a user
 * and their callers would, and checks text, geometry, focus and style. Tests build their own
 * widgets on the stack, so one test's state does not reach the next. Where a test has a slot of
 * the same name ending in _data, Qt Test runs that first to fill a table, then the test once per
 * row. The message box tests queue a callback before they open the box, since the box must be read
 * and closed while the opening call is still running.
 */
#include "test_environment.h"
#include "utils/bouton_radiant.h"
#include "utils/progress_bar.h"
#include "window/message_box.h"

#include <QAbstractButton>
#include <QDialog>
#include <QScreen>
#include <QScrollBar>
#include <QTextEdit>

#include <QGlyphRun>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRawFont>
#include <QSignalSpy>
#include <QTextLayout>
#include <QTimer>
#include <QVBoxLayout>
#include <QtTest>

class TestWidgets : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test calls this once before the first test, so what it installs is in place for them all.
    void initTestCase() { install_running_object_check(); }
    void rainbow_stylesheet_after_construction();
    void rainbow_cycle_of_seven_ticks();
    void rainbow_button_defaults();
    void rainbow_timer_ticks();
    void rainbow_focus_seen();
    void popup_construction();
    void popup_progress_data();
    void popup_progress();
    void popup_last_message_wins();
    void popup_long_title_data();
    void title_symbols_drawn_data();
    void title_symbols_drawn();
    void popup_long_title();
    void popup_escape_only_hides();
    void box_fits_the_screen_data();
    void box_fits_the_screen();
    void box_tab_goes_from_ok_to_the_action();
};

namespace {

// Compared character for character, indentation included: only the first stop is indented, the
// others start their line. Seven colours leave six gaps, so stop i sits at i/6 to two decimals:
// 1/6 gives 0.17, 5/6 gives 0.83.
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
    // Stopped so that no tick can move the colours on between the comparisons.
    holder.timer->stop();
    QCOMPARE(holder.generate_stylesheet(), QString::fromUtf8(expected_first_sheet));
    QCOMPARE(holder.button->styleSheet(), QString::fromUtf8(expected_first_sheet));
    // The ends of the list are the colours at stops 0.00 and 1.00 of the sheet above.
    QCOMPARE(holder.colors.first(), QStringLiteral("#ffa500"));
    QCOMPARE(holder.colors.last(), QStringLiteral("#ff0000"));
}

void TestWidgets::rainbow_cycle_of_seven_ticks()
{
    RainbowButton holder;
    holder.timer->stop();
    const QString first = holder.button->styleSheet();
    QStringList seen{first};
    // Ticks are made by hand, with the timer stopped, so exactly seven happen. Because the list of
    // seen sheets starts with the first one, a tick that changes nothing fails at once.
    for (int tick = 1; tick <= 7; ++tick) {
        holder.update_gradient();
        QCOMPARE(holder.colors.size(), 7);
        // Tick 7 is left out: it must bring back the first sheet, which is already in the list,
        // and is compared after the loop.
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
    // At 100 ms a tick, the cycle of seven takes 0.7 s.
    QCOMPARE(holder.timer->interval(), 100);
    QVERIFY(holder.timer->isActive());
    QVERIFY(!holder.timer->isSingleShot());
}

void TestWidgets::rainbow_timer_ticks()
{
    RainbowButton holder;
    const QString first = holder.button->styleSheet();
    // The macro runs the event loop while it polls, which lets the real timer fire. The limit of
    // 2000 ms leaves room for twenty intervals on a slow machine.
    QTRY_VERIFY_WITH_TIMEOUT(holder.button->styleSheet() != first, 2000);
}

// The gradient timer is left running here. The closing comparison still holds at whatever step the
// colours are, since the applied sheet and the generated one are read with no event loop between
// them.
void TestWidgets::rainbow_focus_seen()
{
    QWidget window;
    QVBoxLayout layout(&window);
    // The layout makes this field a child of the window. Declared after the window, it is
    // destroyed first and leaves its parent; the other way round, the window would delete an
    // object on the stack.
    QLineEdit field;
    RainbowButton holder(QStringLiteral("Valider"));
    layout.addWidget(&field);
    layout.addWidget(holder.button);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    const QWidget *ring = holder.button->findChild<QWidget *>(QStringLiteral("focus_ring"));
    QVERIFY(ring);
    field.setFocus();
    // Focus comes only once the window system has made the window active, so it is polled for
    // rather than read once.
    QTRY_VERIFY(field.hasFocus());
    QVERIFY(!ring->isVisible());
    // Tab to the button: a frame shows on it, over all of it; away, it goes.
    QTest::keyClick(&field, Qt::Key_Tab);
    QTRY_VERIFY(holder.button->hasFocus());
    // Not polled: the ring must already show by the time the button reports the focus.
    QVERIFY(ring->isVisible());
    // A child's geometry is in its parent's coordinates and rect() starts at 0,0, so equality
    // means the ring covers the button exactly.
    QCOMPARE(ring->geometry(), holder.button->rect());
    field.setFocus();
    QTRY_VERIFY(!ring->isVisible());
    // The style sheet is the same as without it.
    QCOMPARE(holder.button->styleSheet(), holder.generate_stylesheet());
}

void TestWidgets::popup_construction()
{
    ProgressPopup popup;
    QCOMPARE(popup.windowTitle(), QStringLiteral("Téléchargement en cours"));
    QCOMPARE(popup.minimumSize(), QSize(300, 100));
    // Equal minimum and maximum sizes fix the popup at 300 by 100, so a long message has to adapt
    // to it.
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
    // The 40 sent first tells the outcomes apart: clamping 101 would give 100 and a reset would
    // give 0, but the value must stay at 40.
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

void TestWidgets::popup_long_title_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("cut"); // in its middle; else whole, its long words broken

    // {WORD}: a word a fifth wider than a line, in the popup's own font.
    QTest::newRow("a word wider than the popup") << QStringLiteral("Élément 2 sur 3 : {WORD}FIN") << false;
    // Twelve repeats of 19 characters, with both ends, make 249 characters: far too many for the
    // popup even when wrapped at the spaces.
    QTest::newRow("a long title of words") << QStringLiteral("Élément 2 sur 3 : ")
            + QStringLiteral("un titre très long ").repeated(12)
            + QStringLiteral("FIN") << true;
    // The emoji takes two UTF-16 units, so 150 repeats make 450 QChars without a single space.
    QTest::newRow("a long title without spaces")
        << QStringLiteral("Élément 2 sur 3 : ") + QStringLiteral("曲🎵").repeated(150) + QStringLiteral("FIN") << true;
}

void TestWidgets::popup_long_title()
{
    QFETCH(QString, text);
    QFETCH(bool, cut);
    ProgressPopup popup;
    popup.show();
    // The label has its real width only once the popup is laid out and shown, and the word below
    // is measured against that width.
    QVERIFY(QTest::qWaitForWindowExposed(&popup));
    if (text.contains(QLatin1String("{WORD}"))) {
        QString word;
        // Grows the word until it is at least 6/5 of the label: for a label 280 pixels wide, 336
        // or more. Measuring keeps the row valid whatever font is in use.
        while (popup.label->fontMetrics().horizontalAdvance(word) < popup.label->width() * 6 / 5)
            word += QLatin1Char('x');
        text.replace(QLatin1String("{WORD}"), word);
    }
    popup.set_message(text);
    // Lets pending layout requests run, so that the sizes read next belong to the new text.
    QCoreApplication::processEvents();
    // All of it within the label, which stays within the popup.
    QVERIFY2(popup.label->minimumSizeHint().width() <= popup.label->width(),
             qPrintable(QString::number(popup.label->minimumSizeHint().width())));
    QVERIFY2(popup.label->heightForWidth(popup.label->width()) <= popup.label->height(),
             qPrintable(QString::number(popup.label->heightForWidth(popup.label->width()))));
    QVERIFY(popup.label->geometry().bottom() < popup.progress_bar->geometry().top());
    // Both ends kept, the whole in the tooltip.
    QString shown = popup.label->text();
    // U+200B is a zero-width space, an invisible place to break a line. It is taken out so that
    // the shown text can be compared with the one given.
    shown.remove(QChar(0x200B));
    QVERIFY2(shown.startsWith(QStringLiteral("Élément 2 sur 3 : ")) && shown.endsWith(QStringLiteral("FIN")),
             qPrintable(shown));
    // U+2026 is the one-character ellipsis, absent from the rows' own texts, so it appears only
    // where the middle was cut.
    QCOMPARE(shown.contains(QChar(0x2026)), cut);
    if (!cut)
        QCOMPARE(shown, text);
    // Holds for the uncut row too: a word that was merely broken also gets the tooltip.
    QCOMPARE(popup.label->toolTip(), text);
    // A short one afterwards is itself, with no tooltip.
    popup.set_message(QStringLiteral("Conversion en cours..."));
    // Compared without removing U+200B, so a short message must get no break marks either.
    QCOMPARE(popup.label->text(), QStringLiteral("Conversion en cours..."));
    QCOMPARE(popup.label->toolTip(), QString());
}

void TestWidgets::title_symbols_drawn_data()
{
    QTest::addColumn<uint>("code");

    // What titles hold, and what yt-dlp puts in file names for / " | ?.
    QTest::newRow("a big solidus") << 0x29f8u;
    // Above 0xffff, so it becomes a pair of UTF-16 units. This one and the Chinese character below
    // are those of the long title without spaces.
    QTest::newRow("an emoji") << 0x1f3b5u;
    QTest::newRow("a full-width quote") << 0xff02u;
    QTest::newRow("a full-width bar") << 0xff5cu;
    QTest::newRow("a full-width question mark") << 0xff1fu;
    QTest::newRow("a Chinese character") << 0x66f2u;
}

void TestWidgets::title_symbols_drawn()
{
#ifdef _WIN32
    QSKIP("Windows draws these with its own fonts (Segoe UI Symbol and Emoji), which Wine lacks");
#endif
    QFETCH(uint, code);
    const char32_t character = code;
    // Lays the character out as Qt does for text, falling back to other fonts when the
    // application's lacks it. Glyph runs exist only once a line has been created.
    QTextLayout layout(QString::fromUcs4(&character, 1), QApplication::font());
    layout.beginLayout();
    layout.createLine();
    layout.endLayout();
    const QList<QGlyphRun> runs = layout.glyphRuns();
    // Without this, an empty list would pass the loops below with nothing checked.
    QVERIFY(!runs.isEmpty());
    // Glyph 0 is a font's empty square.
    for (const QGlyphRun &run : runs)
        for (const quint32 glyph : run.glyphIndexes())
            QVERIFY2(glyph != 0, qPrintable(run.rawFont().familyName()));
}

void TestWidgets::popup_escape_only_hides()
{
    ProgressPopup popup;
    popup.show();
    QVERIFY(QTest::qWaitForWindowExposed(&popup));
    popup.update_progress(30);
    QTest::keyClick(&popup, Qt::Key_Escape);
    QTRY_VERIFY(!popup.isVisible());
    // Hiding must not reset the progress: the same popup can be shown again where it was.
    QCOMPARE(popup.progress_bar->value(), 30);
    popup.show();
    QVERIFY(QTest::qWaitForWindowExposed(&popup));
    // The popup is on the stack, so closing it must hide it without deleting it; the next line
    // still reads it.
    popup.close();
    QVERIFY(!popup.isVisible());
}

void TestWidgets::box_fits_the_screen_data()
{
    QTest::addColumn<QString>("lead");
    QTest::addColumn<QString>("text");

    // The start of the address is 32 characters long, so 4968 letters bring it to 5,000, with no
    // space to wrap at.
    const QString link = QStringLiteral("https://www.youtube.com/watch?v=") + QString(5000 - 32, QLatin1Char('a'));
    QTest::newRow("a failed link of 5,000 characters")
        << "Cette page ne contient aucune vidéo ni musique que yt-dlp sache enregistrer, ou ce site lui est inconnu : "
           "vérifiez le lien."
        << "Erreur de téléchargement : ERROR: Unsupported URL: " + link;
    QString names = QStringLiteral("Téléchargement réussi !");
    // Each of the ten names is 184 characters long with its extension, again without spaces, so
    // both width and height are put to the test.
    for (int i = 0; i < 10; ++i)
        names += QStringLiteral("\nFichier enregistré : ") + QString(180, QChar(0x00e9)) + QStringLiteral(".mp4");
    QTest::newRow("a success naming long file names") << QString() << names;
}

void TestWidgets::box_fits_the_screen()
{
    QFETCH(QString, lead);
    QFETCH(QString, text);

    // The real box, read and closed as soon as it shows.
    int width = 0;
    QStringList shown;
    // Starts at the failing value, as the zero width does: if the callback finds no box, the test
    // fails instead of passing unchecked.
    bool scrolls_sideways = true;
    // Must be queued before the box opens: it fires in the event loop that the box runs. It fires
    // once, so the box has to be visible by then, and it writes to this function's locals.
    QTimer::singleShot(0, [&] {
        for (QWidget *top : QApplication::topLevelWidgets()) {
            auto *box = qobject_cast<QDialog *>(top);
            if (!box || box->objectName() != QLatin1String("message_box") || !box->isVisible())
                continue;
            width = box->width();
            for (const QTextEdit *view : box->findChildren<QTextEdit *>()) {
                shown << view->toPlainText();
                // Looks at the scroll range and also at the document, which may be too wide while
                // the bar has no range. The extra pixel allows for the document's fractional
                // width.
                scrolls_sideways = view->horizontalScrollBar()->maximum() > 0
                    || view->document()->size().width() > view->viewport()->width() + 1;
            }
            // With an empty lead there must be no such label at all: even a blank one would add an
            // entry and break the comparison with the text alone.
            if (const QLabel *said = box->findChild<QLabel *>(QStringLiteral("lead")))
                shown.prepend(said->text());
            // Ends the box, which lets the call that opened it return.
            box->reject();
        }
    });
    message_box::show(nullptr, message_box::Kind::Warning, QStringLiteral("Erreur"), text, QString(), {}, lead);
    const int screen = QGuiApplication::primaryScreen()->availableGeometry().width();
    // On a screen 1920 wide the limit is 640; on one 500 wide it is 500.
    QVERIFY2(width > 0 && width <= std::min(640, screen), qPrintable(QString::number(width)));
    // Whole, the cause first, and wrapped: nothing runs off to the side.
    const QStringList whole = lead.isEmpty() ? QStringList{text} : QStringList{lead, text};
    QCOMPARE(shown, whole);
    QVERIFY(!scrolls_sideways);
}

void TestWidgets::box_tab_goes_from_ok_to_the_action()
{
    // The real box: which button has the focus first, and after one Tab.
    QString first;
    QString after_tab;
    QTimer::singleShot(0, [&] {
        for (QWidget *top : QApplication::topLevelWidgets()) {
            auto *box = qobject_cast<QDialog *>(top);
            if (!box || box->objectName() != QLatin1String("message_box") || !box->isVisible())
                continue;
            // Asks for the focus widget at each call, so the same lambda serves before and after
            // Tab. If the focus is elsewhere, the placeholder text shows up in the failure
            // message.
            const auto focused = [box] {
                const auto *button = qobject_cast<QAbstractButton *>(box->focusWidget());
                return button ? button->text() : QStringLiteral("<not a button>");
            };
            first = focused();
            // The key is delivered before keyClick returns, so the new focus can be read at once.
            // With no focus widget, the box itself gets the key.
            QTest::keyClick(box->focusWidget() ? box->focusWidget() : box, Qt::Key_Tab);
            after_tab = focused();
            box->reject();
        }
    });
    message_box::show(nullptr, message_box::Kind::Information, QStringLiteral("Succès"),
                      QStringLiteral("Téléchargement réussi !\nFichier enregistré : a.mp3"),
                      QStringLiteral("Dans le dossier /tmp"), {QStringLiteral("Ouvrir le dossier")});
    // Button texts may carry an & that marks the shortcut letter; it is dropped so that only the
    // words count.
    QCOMPARE(first.remove(QLatin1Char('&')), QStringLiteral("OK"));
    QCOMPARE(after_tab.remove(QLatin1Char('&')), QStringLiteral("Ouvrir le dossier"));
}

// Supplies main() with a QApplication, which widgets need. The moc output is included below
// because the Q_OBJECT class is defined in a .cpp file.
QTEST_MAIN(TestWidgets)
#include "tst_widgets.moc"
