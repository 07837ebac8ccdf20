/*
 * Catches the window's drag and drop events so that a dropped link or text replaces the field's
 * content. Accepting the enter event is what lets the drop follow; the drop then takes the first
 * URL, or failing that the first line of the text.
 */
#include "window/link_drop.h"

#include <QDragEnterEvent>
#include <QDropEvent>
#include <QLineEdit>
#include <QMimeData>

LinkDrop::LinkDrop(QWidget *window, QLineEdit *field) : QObject(window), m_field(field)
{
    window->setAcceptDrops(true);
    field->setAcceptDrops(false);
    window->installEventFilter(this);
}

bool LinkDrop::eventFilter(QObject *watched, QEvent *event)
{
    if (event->type() == QEvent::DragEnter) {
        auto *enter = static_cast<QDragEnterEvent *>(event);
        if (enter->mimeData()->hasUrls() || enter->mimeData()->hasText())
            enter->acceptProposedAction();
        else
            enter->ignore();
        return true;
    }
    if (event->type() == QEvent::Drop) {
        auto *drop = static_cast<QDropEvent *>(event);
        const QMimeData *mime = drop->mimeData();
        // The first trim removes leading blank lines before the line is cut: "\n abc \ndef" gives
        // "abc".
        const QString dropped = mime->hasUrls() && !mime->urls().isEmpty()
            ? mime->urls().first().toString()
            : mime->text().trimmed().section(QLatin1Char('\n'), 0, 0).trimmed();
        if (!dropped.isEmpty()) {
            m_field->setText(dropped);
            drop->acceptProposedAction();
        }
        return true;
    }
    return QObject::eventFilter(watched, event);
}
