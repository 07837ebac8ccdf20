#pragma once

#include "box_recorder.h"

#include <QString>

class Menu_telechargement;

// A job through the window as a user starts it: the type, the playlist
// choice (an index of the chooser) and the URL, then a click on "Valider".
// Checks that the popup shows, waits for the result box, checks that the
// window is idle again with its URL field empty, and returns the box.
BoxRecorder::Box run_window_job(Menu_telechargement &window, BoxRecorder &recorder, const QString &type,
                                const QString &url, int choice = 0);
