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
        QString action;
    };

    BoxRecorder()
    {
        m_previous = message_box::set_handler([this](QWidget *, message_box::Kind kind, const QString &title,
                                                     const QString &text, const QString &informative,
                                                     const QString &action) {
            boxes.append({kind, title, text, informative, action});
            return !action.isEmpty() && choose_action;
        });
    }
    ~BoxRecorder() { message_box::set_handler(std::move(m_previous)); }
    BoxRecorder(const BoxRecorder &) = delete;
    BoxRecorder &operator=(const BoxRecorder &) = delete;

    QList<Box> boxes;
    // Whether a box that offers an action has it chosen.
    bool choose_action = false;

private:
    message_box::Handler m_previous;
};
