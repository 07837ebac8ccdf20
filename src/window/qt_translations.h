#pragma once

class QCoreApplication;

// Loads Qt's own French texts (context menus, dialog buttons) when the
// catalogue is installed; without it the program starts all the same.
void install_qt_translations(QCoreApplication &application);
