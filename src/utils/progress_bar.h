#pragma once

#include <QDialog>

class QLabel;
class QProgressBar;

// The small window that follows a job: a status line above a percentage bar.
// Closing it only hides it; the job goes on.
class ProgressPopup : public QDialog
{
    Q_OBJECT

public:
    explicit ProgressPopup(QWidget *parent = nullptr);

    QLabel *label = nullptr;
    QProgressBar *progress_bar = nullptr;

public slots:
    void update_progress(int value);
    void set_message(const QString &text);
};
