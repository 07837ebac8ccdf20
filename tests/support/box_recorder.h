#pragma once

#include "utils/message_box.h"

#include <QList>
#include <QString>

// Takes the program's message boxes instead of showing them, for as long as
// it lives.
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
        message_box::set_handler([this](QWidget *, message_box::Kind kind, const QString &title, const QString &text,
                                        const QString &informative) {
            boxes.append({kind, title, text, informative});
        });
    }
    ~BoxRecorder() { message_box::set_handler({}); }
    BoxRecorder(const BoxRecorder &) = delete;
    BoxRecorder &operator=(const BoxRecorder &) = delete;

    QList<Box> boxes;
};
