#pragma once

#include <QString>
#include <QStringList>

#include <functional>

class QWidget;

// The one way the program shows a message box, or asks for a choice or a
// file, so that tests can answer them instead of blocking on them.
namespace message_box {

enum class Kind { Information, Warning };

// `lead`, when given, is said first, above the text; `informative` below
// it; empty, nothing is. `actions`, when given, name buttons beside "OK";
// the handler returns the index of the one chosen, -1 for "OK" or a box
// closed.
using Handler = std::function<int(QWidget *parent, Kind kind, const QString &title, const QString &text,
                                  const QString &informative, const QStringList &actions, const QString &lead)>;
// The index of the item chosen among `items`, -1 when none was.
using ChoiceHandler
    = std::function<int(QWidget *parent, const QString &title, const QString &label, const QStringList &items)>;
// The file chosen, empty when none was.
using FileHandler = std::function<QString(QWidget *parent, const QString &title, const QString &filter)>;

// Each replaces its dialog (tests); an empty handler brings it back.
// Returns the handler it replaces, for the caller to put back.
Handler set_handler(Handler handler);
ChoiceHandler set_choice_handler(ChoiceHandler handler);
FileHandler set_file_handler(FileHandler handler);

// Returns the index in `actions` of the button chosen, -1 for none. The box
// is never wider than 640 pixels, or the screen; its texts wrap, a long
// address anywhere, and can be selected and copied.
int show(QWidget *parent, Kind kind, const QString &title, const QString &text, const QString &informative = QString(),
         const QStringList &actions = {}, const QString &lead = QString());
// A question with two answers, `yes` and `no` (the default, and Escape):
// true for `yes`. The handler sees it as a warning whose actions are the two
// answers.
bool ask(QWidget *parent, const QString &title, const QString &text, const QString &yes, const QString &no);
// How wide a box may be on `screen_width`.
int widest_box(int screen_width);
// A short list to choose from; returns the index chosen, -1 for none.
int choose(QWidget *parent, const QString &title, const QString &label, const QStringList &items);
// A file to open; empty when none was chosen.
QString open_file(QWidget *parent, const QString &title, const QString &filter);

} // namespace message_box
