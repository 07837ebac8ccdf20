#pragma once

#include <QStringList>
#include <QWidget>

class QPushButton;
class QTimer;

// Holder of a push button whose rainbow background scrolls one colour to the
// left every 100 ms. Only `button` is meant to be shown; the holder keeps the
// colours and the timer alive.
class RainbowButton : public QWidget
{
    Q_OBJECT

public:
    explicit RainbowButton(const QString &text = QStringLiteral("Bouton arc-en-ciel"), QWidget *parent = nullptr);

    QString generate_stylesheet() const;

    QStringList colors;
    QPushButton *button = nullptr;
    QTimer *timer = nullptr;

public slots:
    void update_gradient();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    // Restyling re-polishes and repaints the button; nobody sees it while
    // its window is minimised or hidden, so it waits for the window to show.
    bool unseen() const;

    bool m_followed = false;
    bool m_stale = false;
    // Drawn over the button while it has the keyboard's focus: its style
    // sheet has no border, which hides the style's own focus frame.
    QWidget *m_focus_ring = nullptr;
};
