/*
 * Centres a widget on the primary screen from the two sizes alone, and does nothing when the
 * screen or the widget is missing.
 */
#include "utils/position/centre.h"

#include <QGuiApplication>
#include <QScreen>
#include <QWidget>

// A 300 x 100 window on a 1920 x 1080 screen goes to (810, 490).
QPoint centered_position(const QSize &screen, const QSize &window)
{
    // Integer division in C++ truncates toward zero: -101 / 2 == -50.
    return {(screen.width() - window.width()) / 2, (screen.height() - window.height()) / 2};
}

void center_on_screen(QWidget *window)
{
    const QScreen *screen = QGuiApplication::primaryScreen();
    if (!screen || !window)
        return;
    window->move(centered_position(screen->geometry().size(), window->size()));
}
