#pragma once

#include <QWidget>

class JobControl;
class QLabel;
class QPushButton;

// The line under « Valider » that offers a current engine when the one a job
// would run cannot read today's YouTube, as `control` says it, and its
// button, which asks `control` for one. It lies outside the window's
// layout, which holds the window's own controls alone, and follows its
// anchor wherever the layout puts it. Hidden while it has nothing to say.
class EngineOffer : public QWidget
{
    Q_OBJECT

public:
    EngineOffer(QWidget *anchor, JobControl *control, QWidget *parent);

    // Empty: hidden. With no engine at all, the button installs the first one.
    void set_line(const QString &line, bool no_engine = false);
    // The last check found no engine at all.
    bool first_install() const { return m_no_engine; }

signals:
    // The button was pressed while a job or an update runs: nothing starts,
    // and the user is to be told why.
    void refused();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void place();

    QWidget *m_anchor;
    QLabel *m_text;
    QPushButton *m_install;
    bool m_no_engine = false;
};
