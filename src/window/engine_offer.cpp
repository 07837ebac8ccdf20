/*
 * Shows one line of text and an install button under an anchor widget. Text comes in through the
 * control's offer_changed signal to set_line, which also decides whether the widget is visible; a
 * press goes back to the control as an action, and refused() is emitted if it is not taken. The
 * position is derived from the anchor's geometry, both on new text and when the event filter sees
 * the anchor move or resize.
 */
#include "window/engine_offer.h"

#include "jobs/job_control.h"

#include <QEvent>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

EngineOffer::EngineOffer(QWidget *anchor, JobControl *control, QWidget *parent) : QWidget(parent), m_anchor(anchor)
{
    setObjectName(QStringLiteral("engine_offer"));
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    m_text = new QLabel(this);
    m_text->setObjectName(QStringLiteral("engine_offer_text"));
    m_text->setWordWrap(true);
    m_text->setMaximumWidth(300);
    layout->addWidget(m_text);
    m_install = new QPushButton(QStringLiteral("Installer un moteur à jour"), this);
    m_install->setObjectName(QStringLiteral("engine_offer_button"));
    layout->addWidget(m_install);
    connect(m_install, &QPushButton::clicked, control, [this, control] {
        if (!control->act(JobControl::Action::InstallEngine).taken)
            emit refused();
    });
    connect(control, &JobControl::offer_changed, this, &EngineOffer::set_line);
    hide();
    m_anchor->installEventFilter(this);
}

void EngineOffer::set_line(const QString &line, bool no_engine)
{
    m_text->setText(line);
    m_no_engine = no_engine;
    m_install->setText(no_engine ? QStringLiteral("Installer le moteur")
                                 : QStringLiteral("Installer un moteur à jour"));
    // After the texts, since the height comes from sizeHint().
    place();
    setVisible(!line.isEmpty());
}

void EngineOffer::place()
{
    // In the anchor's parent's coordinates, so both widgets need the same parent to line up.
    const QRect under = m_anchor->geometry();
    setGeometry(under.left(), under.bottom() + 12, under.width(), sizeHint().height());
}

bool EngineOffer::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_anchor && (event->type() == QEvent::Move || event->type() == QEvent::Resize))
        place();
    return QWidget::eventFilter(watched, event);
}
