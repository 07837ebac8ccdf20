#pragma once

#include <QString>

#include <functional>

class QWidget;

// The one way the program shows a message box, so that tests can take the
// boxes instead of blocking on them.
namespace message_box {

enum class Kind { Information, Warning };

// `informative` is shown below the text; empty, nothing is.
using Handler = std::function<void(QWidget *parent, Kind kind, const QString &title, const QString &text,
                                   const QString &informative)>;

// Replaces the modal boxes (tests); an empty handler brings them back.
// Returns the handler it replaces, for the caller to put back.
Handler set_handler(Handler handler);

void show(QWidget *parent, Kind kind, const QString &title, const QString &text,
          const QString &informative = QString());

} // namespace message_box
