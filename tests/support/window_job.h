#pragma once

#include "box_recorder.h"
#include "download.h"
#include "engine_install/own_engine_care.h"

#include <QString>
#include <QWidget>

#include <functional>
#include <utility>

class JobControl;
class Menu_telechargement;

// The program's own engine's care for `window`, as main.cpp gives it: its
// releases from `releases`, kept in `folder`. Linux's alone.
inline void offer_engine_updates(Menu_telechargement &window, const engine_install::Releases &releases,
                                 const QString &folder, std::function<engine_install::EngineChoice()> choose = {})
{
    window.take_engine_care(new engine_install::OwnEngineCare(releases, folder, std::move(choose)));
}

// The course of the window's jobs, beside it.
JobControl &job_control(const Menu_telechargement &window);

// The window's child of that object name and type; null when it has none.
template <typename T> T *window_child(const QWidget &window, const char *name)
{
    return window.findChild<T *>(QString::fromLatin1(name));
}

// Asks for a job as a user does: the type, the playlist choice (an index
// of the chooser) and the URL, then a click on "Valider". Waits for nothing.
void ask_window_job(Menu_telechargement &window, const QString &type, const QString &url, int choice = 0);

// The box that follows the first `before` ones, once shown; an empty box
// (no title, which the caller's checks refuse) when none came in time.
BoxRecorder::Box next_box(const BoxRecorder &recorder, qsizetype before, int timeout_ms = 120000);

// A job through the window as a user starts it: the type, the playlist
// choice (an index of the chooser) and the URL, then a click on "Valider".
// Checks that the popup shows, waits for the result box, checks that the
// window is idle again with its URL field empty, and returns the box.
BoxRecorder::Box run_window_job(Menu_telechargement &window, BoxRecorder &recorder, const QString &type,
                                const QString &url, int choice = 0);
