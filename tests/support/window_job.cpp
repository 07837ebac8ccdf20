#include "window_job.h"

#include "download.h"
#include "utils/progress_bar.h"

#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QtTest>

JobControl &job_control(const Menu_telechargement &window)
{
    return *window.findChild<JobControl *>();
}

void ask_window_job(Menu_telechargement &window, const QString &type, const QString &url, int choice)
{
    window.combo_box->setCurrentText(type);
    window.ChoiceDownload->setCurrentIndex(choice);
    window.input->setText(url);
    QTest::mouseClick(window.button, Qt::LeftButton);
}

BoxRecorder::Box next_box(const BoxRecorder &recorder, qsizetype before, int timeout_ms)
{
    if (!QTest::qWaitFor([&] { return recorder.boxes.size() > before; }, timeout_ms))
        return {};
    return recorder.boxes.at(before);
}

BoxRecorder::Box run_window_job(Menu_telechargement &window, BoxRecorder &recorder, const QString &type,
                                const QString &url, int choice)
{
    recorder.boxes.clear();
    ask_window_job(window, type, url, choice);
    [&] { QVERIFY(window.progress_popup->isVisible()); }();
    [&] { QTRY_COMPARE_WITH_TIMEOUT(recorder.boxes.size(), 1, 120000); }();
    [&] {
        QVERIFY(!window.job_running());
        QVERIFY(!window.progress_popup->isVisible());
        QVERIFY(window.input->text().isEmpty());
    }();
    return recorder.boxes.value(0);
}
