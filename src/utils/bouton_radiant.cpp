/*
 * Animates a push button's background by rotating a list of colours on a timer and writing the
 * style sheet again. While the button is out of sight, ticks still rotate the colours but leave
 * the sheet alone and mark it stale; the event filter on the button brings it up to date at the
 * next show. The same filter keeps the focus ring at the button's size and shows it with the
 * keyboard's focus.
 */
#include "utils/bouton_radiant.h"

#include <QEvent>
#include <QPainter>
#include <QPushButton>
#include <QTimer>

namespace {

// A dark and a light rounded line inside the button's edge, seen on every
// colour of the gradient; clicks go through it to the button.
class FocusRing : public QWidget
{
public:
    // As the button's child, the ring is painted over it and deleted with it. It starts hidden,
    // and RainbowButton's event filter shows it.
    explicit FocusRing(QWidget *button) : QWidget(button)
    {
        setObjectName(QStringLiteral("focus_ring"));
        setAttribute(Qt::WA_TransparentForMouseEvents);
        setAttribute(Qt::WA_NoSystemBackground);
        hide();
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setBrush(Qt::NoBrush);
        painter.setPen(QPen(QColor(0, 0, 0, 200), 2));
        // A pen is centred on its path: this line covers 1 to 3 pixels from the edge, and the
        // white one, inset by 4, covers 3.5 to 4.5, so they lie side by side without overlapping.
        painter.drawRoundedRect(QRectF(rect()).adjusted(2, 2, -2, -2), 8, 8);
        painter.setPen(QPen(Qt::white, 1));
        painter.drawRoundedRect(QRectF(rect()).adjusted(4, 4, -4, -4), 6, 6);
    }
};

} // namespace

RainbowButton::RainbowButton(const QString &text, QWidget *parent) : QWidget(parent)
{
    colors
        = {QStringLiteral("#ff0000"), QStringLiteral("#ffa500"), QStringLiteral("#ffff00"), QStringLiteral("#00ff00"),
           QStringLiteral("#00ffff"), QStringLiteral("#0000ff"), QStringLiteral("#8b00ff")};

    button = new QPushButton(text, this);
    button->setObjectName(QStringLiteral("rainbow_button"));
    button->setMinimumWidth(200);
    button->setMaximumWidth(300);
    button->setMinimumHeight(30);
    button->setMaximumHeight(40);
    button->installEventFilter(this);
    // The event filter uses this pointer without a null check, so it must be set before the button
    // is shown or takes the focus.
    m_focus_ring = new FocusRing(button);

    timer = new QTimer(this);
    connect(timer, &QTimer::timeout, this, &RainbowButton::update_gradient);
    timer->start(100);

    // Gives the button its first sheet without waiting for a tick. The list is rotated here too,
    // so the first gradient begins with orange, not red.
    update_gradient();
}

void RainbowButton::update_gradient()
{
    // Red, orange, yellow becomes orange, yellow, red. The list must not be empty: takeFirst()
    // needs an element.
    colors.append(colors.takeFirst());
    // Also clears the mark on a tick that finds the button in view, since the sheet is then
    // written.
    m_stale = unseen();
    if (!m_stale)
        button->setStyleSheet(generate_stylesheet());
}

bool RainbowButton::unseen() const
{
    // A button that was never shown is restyled as usual: it has nothing to
    // repaint, and its style sheet is what it will show first.
    return m_followed && (!button->isVisible() || button->window()->isMinimized());
}

bool RainbowButton::eventFilter(QObject *watched, QEvent *event)
{
    // No layout manages the ring, so it is fitted to the button by hand.
    if (watched == button && event->type() == QEvent::Resize)
        m_focus_ring->setGeometry(button->rect());
    // Asking the button for its present state lets one line serve both events.
    if (watched == button && (event->type() == QEvent::FocusIn || event->type() == QEvent::FocusOut))
        m_focus_ring->setVisible(button->hasFocus());
    if (watched == button && event->type() == QEvent::Show) {
        // From the first show on, unseen() may hold back the restyling; until then it answers
        // false.
        m_followed = true;
        // Shown again: the current gradient at once, not at the next tick.
        if (m_stale) {
            m_stale = false;
            button->setStyleSheet(generate_stylesheet());
        }
    }
    // The events are watched, not consumed: the button still handles them itself.
    return QWidget::eventFilter(watched, event);
}

QString RainbowButton::generate_stylesheet() const
{
    const qsizetype n = colors.size();
    QStringList stops;
    stops.reserve(n);
    for (qsizetype i = 0; i < n; ++i) {
        // Spreads the stops evenly from 0 to 1: seven colours fall at 0.00, 0.17, 0.33, 0.50,
        // 0.67, 0.83 and 1.00. A single colour sits at 0, which avoids dividing by zero.
        const double position = n > 1 ? double(i) / double(n - 1) : 0.0;
        stops.append(QStringLiteral("stop:%1 %2").arg(position, 0, 'f', 2).arg(colors.at(i)));
    }

    const QString indent8(8, QLatin1Char(' '));
    const QString indent12(12, QLatin1Char(' '));
    const QString indent16(16, QLatin1Char(' '));
    const QString indent20(20, QLatin1Char(' '));
    QString sheet;
    sheet += QLatin1Char('\n');
    sheet += indent12 + QStringLiteral("QPushButton {\n");
    sheet += indent16 + QStringLiteral("background: qlineargradient(\n");
    sheet += indent20 + QStringLiteral("x1:0, y1:0, x2:1, y2:0,\n");
    sheet += indent20 + stops.join(QStringLiteral(",\n")) + QLatin1Char('\n');
    sheet += indent16 + QStringLiteral(");\n");
    sheet += indent16 + QStringLiteral("color: white;\n");
    sheet += indent16 + QStringLiteral("border: none;\n");
    sheet += indent16 + QStringLiteral("border-radius: 10px;\n");
    sheet += indent16 + QStringLiteral("padding: 10px 20px;\n");
    sheet += indent16 + QStringLiteral("font-weight: bold;\n");
    sheet += indent16 + QStringLiteral("font-size: 14px;\n");
    sheet += indent12 + QStringLiteral("}\n");
    sheet += indent8;
    return sheet;
}
