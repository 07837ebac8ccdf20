#pragma once

#include "utils/message_box.h"

#include <QList>
#include <QString>

// Takes the program's message boxes instead of showing them, for as long as
// it lives; then whatever took them before takes them again.
class BoxRecorder
{
public:
    struct Box
    {
        message_box::Kind kind;
        QString title;
        QString text;
        QString informative;
    };

    BoxRecorder()
    {
        m_previous = message_box::set_handler([this](QWidget *, message_box::Kind kind, const QString &title,
                                                     const QString &text, const QString &informative) {
            boxes.append({kind, title, text, informative});
        });
    }
    ~BoxRecorder() { message_box::set_handler(std::move(m_previous)); }
    BoxRecorder(const BoxRecorder &) = delete;
    BoxRecorder &operator=(const BoxRecorder &) = delete;

    QList<Box> boxes;

private:
    message_box::Handler m_previous;
};
