#pragma once

#include <QObject>

class QLineEdit;
class QWidget;

// A link dropped anywhere on `window` fills `field`: a browser's link comes
// as a URL, a selection of text as text (its first line). The field's own
// drop would insert the text where the cursor falls, so it takes none.
class LinkDrop : public QObject
{
    Q_OBJECT

public:
    LinkDrop(QWidget *window, QLineEdit *field);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    QLineEdit *m_field;
};
