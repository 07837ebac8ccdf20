#pragma once

#include "engine_install/engine_care.h"
#include "utils/download_worker.h"
#include "window/session_offer.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

// The failure's box, built apart from the window that shows it: its
// buttons, each by what it does, and the paragraphs its advice gains, from
// how the job ended, what may cure it, and the session offered. The window
// shows the box and acts on the choice.
class FailureOffer
{
public:
    enum class Do { Install, Nightly, GoBack, Session, OpenFolder };
    struct Action
    {
        Do what;
        SessionOffer::Action session; // for Do::Session
    };

    // `session`, when the failure is one an account may pass; the window
    // keeps it to pick the session the user asks for.
    FailureOffer(const JobOutcome &outcome, const engine_install::EngineRemedy &remedy, const SessionOffer *session);

    QString informative() const { return m_informative; }
    QStringList labels() const;
    // What the button `chosen` does; none for OK, or the box closed.
    std::optional<Action> action(int chosen) const;

    // Where the files saved are: « Dans le dossier … », or their count and
    // their folder.
    static QString saved_folder_text(const QStringList &saved);
    static QString open_folder_label();

private:
    void add_paragraph(const QString &paragraph);

    QString m_informative;
    QList<std::pair<QString, Action>> m_buttons;
};
