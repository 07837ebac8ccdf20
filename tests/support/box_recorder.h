#pragma once

#include "window/message_box.h"

#include <QList>
#include <QString>
#include <QStringList>

// Takes the program's message boxes and dialogs instead of showing them, for
// as long as it lives, and answers them as the test says; then whatever
// took them before takes them again.
class BoxRecorder
{
public:
    struct Box
    {
        message_box::Kind kind;
        QString title;
        QString text;
        QString informative;
        QStringList actions;
        QString lead; // said first: a failure's cause
    };
    struct Choice
    {
        QString title;
        QString label;
        QStringList items;
    };

    BoxRecorder()
    {
        m_previous = message_box::set_handler([this](QWidget *, message_box::Kind kind, const QString &title,
                                                     const QString &text, const QString &informative,
                                                     const QStringList &actions, const QString &lead) {
            boxes.append({kind, title, text, informative, actions, lead});
            return int(actions.indexOf(choose_action));
        });
        m_previous_choice = message_box::set_choice_handler(
            [this](QWidget *, const QString &title, const QString &label, const QStringList &items) {
                choices.append({title, label, items});
                return int(items.indexOf(choose_item));
            });
        m_previous_file = message_box::set_file_handler([this](QWidget *, const QString &title, const QString &) {
            file_dialogs.append(title);
            return choose_file;
        });
    }
    ~BoxRecorder()
    {
        message_box::set_handler(std::move(m_previous));
        message_box::set_choice_handler(std::move(m_previous_choice));
        message_box::set_file_handler(std::move(m_previous_file));
    }
    BoxRecorder(const BoxRecorder &) = delete;
    BoxRecorder &operator=(const BoxRecorder &) = delete;

    QList<Box> boxes;
    QList<Choice> choices;
    QStringList file_dialogs; // their titles
    // The button that a box offering it has chosen; any other box gets "OK".
    QString choose_action;
    // The item chosen in a choice that lists it; none otherwise.
    QString choose_item;
    // The file chosen in a file dialog; empty: none.
    QString choose_file;

private:
    message_box::Handler m_previous;
    message_box::ChoiceHandler m_previous_choice;
    message_box::FileHandler m_previous_file;
};
