#include "utils/progress_bar.h"

#include <QFontMetrics>
#include <QLabel>
#include <QProgressBar>
#include <QStringList>
#include <QTextBoundaryFinder>
#include <QVBoxLayout>

namespace {

// The places between characters as the user sees them (an emoji or an
// accented letter is not cut through).
QList<qsizetype> grapheme_ends(const QString &text)
{
    QList<qsizetype> ends;
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    while (finder.toNextBoundary() > 0)
        ends.append(finder.position());
    return ends;
}

// A word wider than a line gets places where it may break (zero-width
// spaces), which the label's wrapping takes; other words are left alone.
QString breakable(const QString &text, const QFontMetrics &metrics, int width)
{
    QStringList words = text.split(QLatin1Char(' '));
    for (QString &word : words) {
        if (metrics.horizontalAdvance(word) <= width)
            continue;
        QString broken;
        qsizetype from = 0;
        for (const qsizetype end : grapheme_ends(word)) {
            broken += word.mid(from, end - from) + QChar(0x200B);
            from = end;
        }
        word = broken;
    }
    return words.join(QLatin1Char(' '));
}

bool fits(const QString &text, const QFontMetrics &metrics, const QSize &room)
{
    const QRect needed = metrics.boundingRect(QRect(0, 0, room.width(), 1 << 20), Qt::TextWordWrap, text);
    return needed.width() <= room.width() && needed.height() <= room.height();
}

// `text` as the label shows it in `room`: whole when it fits once its long
// words may break, else cut in its middle, keeping both its ends.
QString fitted(const QString &text, const QFontMetrics &metrics, const QSize &room)
{
    const QString whole = breakable(text, metrics, room.width());
    if (fits(whole, metrics, room))
        return whole;
    const QList<qsizetype> ends = grapheme_ends(text);
    const auto cut = [&](qsizetype kept) {
        const qsizetype head = ends.value(kept - 1, 0);
        const qsizetype tail = kept > 0 ? ends.value(ends.size() - kept - 1, 0) : text.size();
        return breakable(text.left(head) + QChar(0x2026) + text.mid(tail), metrics, room.width());
    };
    qsizetype low = 0; // graphemes kept at each end: `low` fits
    qsizetype high = ends.size() / 2;
    while (low < high) {
        const qsizetype middle = (low + high + 1) / 2;
        if (fits(cut(middle), metrics, room))
            low = middle;
        else
            high = middle - 1;
    }
    return cut(low);
}

} // namespace

ProgressPopup::ProgressPopup(QWidget *parent) : QDialog(parent)
{
    setObjectName(QStringLiteral("progress_popup"));
    setWindowTitle(QStringLiteral("Téléchargement en cours"));
    setFixedSize(300, 100);

    auto *layout = new QVBoxLayout(this);
    label = new QLabel(QStringLiteral("Téléchargement..."), this);
    label->setObjectName(QStringLiteral("progress_label"));
    label->setWordWrap(true); // long status lines would be cut at 300 pixels
    // A status line may hold a page's title: shown as it is, never as markup.
    label->setTextFormat(Qt::PlainText);
    progress_bar = new QProgressBar(this);
    progress_bar->setObjectName(QStringLiteral("progress_bar"));
    progress_bar->setValue(0);
    layout->addWidget(label);
    layout->addWidget(progress_bar);

    setWindowModality(Qt::ApplicationModal);
}

void ProgressPopup::update_progress(int value)
{
    // QProgressBar ignores a value outside its range, 0 to 100 by default, so a percentage above
    // 100 leaves the bar unchanged.
    progress_bar->setValue(value);
}

void ProgressPopup::set_message(const QString &text)
{
    // A page's title may be too long for the popup's fixed size, or one word
    // of it wider than a line: shown whole where it fits, else cut in its
    // middle, and whole in the tooltip.
    const QMargins margins = layout()->contentsMargins();
    const QSize room(width() - margins.left() - margins.right(),
                     height() - margins.top() - margins.bottom() - layout()->spacing()
                         - progress_bar->sizeHint().height());
    const QString shown = fitted(text, label->fontMetrics(), room);
    label->setText(shown);
    label->setToolTip(shown == text ? QString() : text);
}
