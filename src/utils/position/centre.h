#pragma once

#include <QPoint>
#include <QSize>

class QWidget;

// Top-left position that centres `window` on a screen of size `screen`; each
// half difference is truncated toward zero, so it may be negative.
QPoint centered_position(const QSize &screen, const QSize &window);

// Moves a top-level widget to the centre of the primary screen's full geometry.
// The position is absolute: the screen's own origin is not added.
void center_on_screen(QWidget *window);
