// The service hot keys on a window: Ctrl+Alt+Shift+C, U, E, S and K as
// shortcuts of the window (object names are the command ids), running the
// functions of CServiceHotKeys with the memo editor as its editor.
#pragma once

#include <functional>
#include <memory>

#include "Dialogs/model/ServiceHotKeys.h"

class QWidget;

// Installs the five shortcuts on the window; the functions object is owned
// by the window from then on. Returns it (for tests).
CServiceHotKeys* InstallServiceHotKeys(QWidget* window, std::unique_ptr<CServiceHotKeys> keys);

// The memo editor as the functions' editor, over the window.
CServiceHotKeys::MemoEditor MemoEditorOver(QWidget* parent);

// The program's hot keys on the main window, over the application's
// services; afterWipe runs after a database wipe (the main window updates
// its accumulation label and its LAN role there).
CServiceHotKeys* InstallProgramServiceHotKeys(QWidget* mainWindow, std::function<void()> afterWipe);
