#pragma once

#include <QString>

#include <functional>

class QWidget;

// The one way the program shows a message box, so that tests can take the
// boxes instead of blocking on them.
namespace message_box {

enum class Kind { Information, Warning };

// `informative` is shown below the text; empty, nothing is. `action`, when
// given, names a button beside "OK"; the handler returns whether it was chosen.
using Handler = std::function<bool(QWidget *parent, Kind kind, const QString &title, const QString &text,
                                   const QString &informative, const QString &action)>;

// Replaces the modal boxes (tests); an empty handler brings them back.
// Returns the handler it replaces, for the caller to put back.
Handler set_handler(Handler handler);

// Returns whether the user chose `action`.
bool show(QWidget *parent, Kind kind, const QString &title, const QString &text,
          const QString &informative = QString(), const QString &action = QString());

} // namespace message_box
