#include "utils/progress_bar.h"

#include <QLabel>
#include <QProgressBar>
#include <QVBoxLayout>

ProgressPopup::ProgressPopup(QWidget *parent) : QDialog(parent)
{
    setObjectName(QStringLiteral("progress_popup"));
    setWindowTitle(QStringLiteral("Téléchargement en cours"));
    setFixedSize(300, 100);

    auto *layout = new QVBoxLayout(this);
    label = new QLabel(QStringLiteral("Téléchargement..."), this);
    label->setObjectName(QStringLiteral("progress_label"));
    label->setWordWrap(true); // long status lines would be cut at 300 pixels
    // A status line may hold a page's title: shown as it is, never as markup.
    label->setTextFormat(Qt::PlainText);
    progress_bar = new QProgressBar(this);
    progress_bar->setObjectName(QStringLiteral("progress_bar"));
    progress_bar->setValue(0);
    layout->addWidget(label);
    layout->addWidget(progress_bar);

    setWindowModality(Qt::ApplicationModal);
}

void ProgressPopup::update_progress(int value)
{
    progress_bar->setValue(value);
}

void ProgressPopup::set_message(const QString &text)
{
    label->setText(text);
}
