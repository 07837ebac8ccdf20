/*
 * Animates a button's background by rotating a list of colours on a timer and writing the result
 * out as a new style sheet. While the button cannot be seen the colours still turn, but the sheet
 * is only marked stale; an event filter on the button applies it when the button is shown again.
 */
#include "utils/bouton_radiant.h"

#include <QEvent>
#include <QPushButton>
#include <QTimer>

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
    // The holder itself may stay hidden, so Show events are watched on the button.
    button->installEventFilter(this);

    timer = new QTimer(this);
    connect(timer, &QTimer::timeout, this, &RainbowButton::update_gradient);
    timer->start(100);

    // Gives the button a style before the first tick. It also rotates once, so the first gradient
    // starts with orange and ends with red.
    update_gradient();
}

void RainbowButton::update_gradient()
{
    colors.append(colors.takeFirst());
    // Worked out afresh at each tick, so a button that is visible again is restyled within 100 ms
    // even if no Show event came.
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
    if (watched == button && event->type() == QEvent::Show) {
        // From the first Show on, being hidden counts as unseen.
        m_followed = true;
        // Shown again: the current gradient at once, not at the next tick.
        if (m_stale) {
            m_stale = false;
            button->setStyleSheet(generate_stylesheet());
        }
    }
    return QWidget::eventFilter(watched, event);
}

QString RainbowButton::generate_stylesheet() const
{
    const qsizetype n = colors.size();
    QStringList stops;
    stops.reserve(n);
    for (qsizetype i = 0; i < n; ++i) {
        // Spreads the stops evenly from 0 to 1: seven colours give 0.00, 0.17, 0.33, 0.50, 0.67,
        // 0.83 and 1.00. A single colour sits at 0, which avoids a division by zero.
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
