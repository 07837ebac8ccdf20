/*
 * Builds the program's dialogs, or hands the question to a replacement handler when one is set.
 * Each of show, ask, choose and open_file looks up its handler first and creates no widget if
 * there is one; ask shares the handler of show. The real dialogs are modal locals: exec() blocks
 * until the user answers, and the answer is turned into an index, a bool or a path. The handlers
 * are state shared by the whole process, so whoever sets one must put the old one back.
 */
#include "window/message_box.h"

#include <QDialog>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QInputDialog>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QStyle>
#include <QTextEdit>
#include <QVBoxLayout>

#include <algorithm>
#include <utility>

namespace message_box {
namespace {

// Keeps one static per type T, so the three handler types never mix; it starts out empty, which
// means the real dialog.
template <typename T> T &current()
{
    static T handler;
    return handler;
}

} // namespace

Handler set_handler(Handler handler)
{
    return std::exchange(current<Handler>(), std::move(handler));
}

ChoiceHandler set_choice_handler(ChoiceHandler handler)
{
    return std::exchange(current<ChoiceHandler>(), std::move(handler));
}

FileHandler set_file_handler(FileHandler handler)
{
    return std::exchange(current<FileHandler>(), std::move(handler));
}

// A 1920-pixel screen gives 640, a 500-pixel one 460; below 240 the floor of 200 wins.
int widest_box(int screen_width)
{
    return std::max(200, std::min(640, screen_width - 40));
}

namespace {

// A text that reads as a label but wraps anywhere (a URL of thousands of
// characters), and can be selected whole: QLabel only wraps between words.
// As wide as the text's longest line needs, up to `widest`.
int fitting_width(const QString &text, const QFont &font, int widest)
{
    // Measured line by line without wrapping: a longest line of 100 pixels gives 116, and one
    // beyond `widest` gives `widest` and has to wrap.
    const QFontMetrics metrics(font);
    int longest = 0;
    for (const QString &line : text.split(QLatin1Char('\n')))
        longest = std::max(longest, metrics.horizontalAdvance(line));
    return std::min(widest, longest + 16);
}

// Past this a box's text is cut: laying out megabytes would hold the
// window for a minute, and no one reads that far.
constexpr qsizetype longest_text = 20000;

QString bounded(const QString &text)
{
    if (text.size() <= longest_text)
        return text;
    // A text of 20500 characters keeps its first 20000 and ends with "… (500 caractères de plus)".
    return text.left(longest_text) + QStringLiteral("\n… (%1 caractères de plus)").arg(text.size() - longest_text);
}

QTextEdit *wrapped_text(const QString &whole, int widest, QWidget *parent)
{
    // Cut before it is measured and laid out, as both costs grow with the length.
    const QString text = bounded(whole);
    auto *view = new QTextEdit(parent);
    const int width = fitting_width(text, view->font(), widest);
    view->setReadOnly(true);
    // Selected and copied with the mouse; Tab goes from button to button.
    view->setFocusPolicy(Qt::ClickFocus);
    view->setPlainText(text);
    view->setFrameShape(QFrame::NoFrame);
    view->setWordWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    view->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    view->viewport()->setAutoFillBackground(false);
    view->setFixedWidth(width);
    // The wrap width has to be set before the height is read, because the height depends on where
    // the lines break.
    view->document()->setTextWidth(width - 2 * view->document()->documentMargin());
    // As tall as its text, up to most of a screen; past it, it scrolls.
    const int height = int(view->document()->size().height()) + 2;
    view->setFixedHeight(std::min(height, 400));
    return view;
}

} // namespace

int show(QWidget *parent, Kind kind, const QString &title, const QString &text, const QString &informative,
         const QStringList &actions, const QString &lead)
{
    if (const Handler &handler = current<Handler>())
        return handler(parent, kind, title, text, informative, actions, lead);
    const QScreen *screen = parent && parent->screen() ? parent->screen() : QGuiApplication::primaryScreen();
    // The texts get 80 pixels less than the box, since the icon's column stands beside them: 640 -
    // 80 = 560 on a wide screen, and 600 - 80 = 520 with the fallback of 640 when no screen is
    // known.
    const int width = widest_box(screen ? screen->availableGeometry().width() : 640) - 80;
    QDialog box(parent);
    box.setObjectName(QStringLiteral("message_box"));
    box.setWindowTitle(title);
    auto *columns = new QHBoxLayout(&box);
    auto *icon = new QLabel(&box);
    const QIcon standard = box.style()->standardIcon(kind == Kind::Information ? QStyle::SP_MessageBoxInformation
                                                                               : QStyle::SP_MessageBoxWarning);
    icon->setPixmap(standard.pixmap(48, 48));
    icon->setAlignment(Qt::AlignTop);
    columns->addWidget(icon);
    auto *texts = new QVBoxLayout;
    columns->addLayout(texts);
    if (!lead.isEmpty()) {
        auto *said_first = new QLabel(lead, &box);
        said_first->setObjectName(QStringLiteral("lead"));
        said_first->setWordWrap(true);
        said_first->setTextInteractionFlags(Qt::TextSelectableByMouse);
        QFont bold = said_first->font();
        bold.setBold(true);
        said_first->setFont(bold);
        // Measured with the bold font, whose letters are wider; the plain one would make the label
        // too narrow.
        said_first->setFixedWidth(fitting_width(lead, bold, width));
        texts->addWidget(said_first);
    }
    texts->addWidget(wrapped_text(text, width, &box));
    if (!informative.isEmpty())
        texts->addWidget(wrapped_text(informative, width, &box));
    auto *buttons = new QDialogButtonBox(QDialogButtonBox::Ok, &box);
    QList<const QAbstractButton *> chosen_among;
    const QAbstractButton *clicked = nullptr;
    // The button box may arrange its buttons by platform, so the result is looked up in this list,
    // which keeps the order of `actions`.
    for (const QString &action : actions)
        chosen_among << buttons->addButton(action, QDialogButtonBox::AcceptRole);
    // OK and the actions all end in accept(), so the pointer, not the dialog's result, tells them
    // apart. Capturing locals by reference works because exec() returns before they go.
    QObject::connect(buttons, &QDialogButtonBox::clicked, &box, [&](QAbstractButton *button) {
        clicked = button;
        box.accept();
    });
    QPushButton *ok = buttons->button(QDialogButtonBox::Ok);
    ok->setDefault(true);
    // From OK to the actions, in their order.
    QWidget *previous = ok;
    for (const QAbstractButton *action : chosen_among) {
        auto *next = const_cast<QAbstractButton *>(action);
        QWidget::setTabOrder(previous, next);
        previous = next;
    }
    texts->addWidget(buttons);
    ok->setFocus();
    // Makes the dialog follow its layout's size hint, and keeps the user from resizing it.
    columns->setSizeConstraint(QLayout::SetFixedSize);
    box.exec();
    // OK is not in the list and a closed box leaves `clicked` null, so indexOf gives -1 for both.
    return int(chosen_among.indexOf(clicked));
}

bool ask(QWidget *parent, const QString &title, const QString &text, const QString &yes, const QString &no)
{
    // `yes` is index 0; any other answer, -1 included, counts as no.
    if (const Handler &handler = current<Handler>())
        return handler(parent, Kind::Warning, title, text, QString(), {yes, no}, QString()) == 0;
    QMessageBox box(QMessageBox::Question, title, text, QMessageBox::NoButton, parent);
    box.setObjectName(QStringLiteral("question_box"));
    // Otherwise Qt could take a text that looks like markup for rich text.
    box.setTextFormat(Qt::PlainText);
    const QAbstractButton *agreed = box.addButton(yes, QMessageBox::DestructiveRole);
    QPushButton *declined = box.addButton(no, QMessageBox::RejectRole);
    box.setDefaultButton(declined);
    box.setEscapeButton(declined);
    box.exec();
    return box.clickedButton() == agreed;
}

int choose(QWidget *parent, const QString &title, const QString &label, const QStringList &items)
{
    if (const ChoiceHandler &handler = current<ChoiceHandler>())
        return handler(parent, title, label, items);
    bool chosen = false;
    const QString item = QInputDialog::getItem(parent, title, label, items, 0, false, &chosen);
    // The dialog returns the item's text, so its index is searched for; equal items give the index
    // of the first.
    return chosen ? int(items.indexOf(item)) : -1;
}

QString open_file(QWidget *parent, const QString &title, const QString &filter)
{
    if (const FileHandler &handler = current<FileHandler>())
        return handler(parent, title, filter);
    return QFileDialog::getOpenFileName(parent, title, QString(), filter);
}

} // namespace message_box
