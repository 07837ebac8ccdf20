#include "window_job.h"

#include "download.h"
#include "utils/progress_bar.h"

#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QtTest>

BoxRecorder::Box run_window_job(Menu_telechargement &window, BoxRecorder &recorder, const QString &type,
                                const QString &url, int choice)
{
    recorder.boxes.clear();
    window.combo_box->setCurrentText(type);
    window.ChoiceDownload->setCurrentIndex(choice);
    window.input->setText(url);
    QTest::mouseClick(window.button, Qt::LeftButton);
    [&] { QVERIFY(window.progress_popup->isVisible()); }();
    [&] { QTRY_COMPARE_WITH_TIMEOUT(recorder.boxes.size(), 1, 120000); }();
    [&] {
        QVERIFY(!window.job_running());
        QVERIFY(!window.progress_popup->isVisible());
        QVERIFY(window.input->text().isEmpty());
    }();
    return recorder.boxes.value(0);
}
