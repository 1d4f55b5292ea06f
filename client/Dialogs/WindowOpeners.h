// The windows the main window, the tray menu and other windows open. Each
// window's own code fills its entry in RegisterProgramWindows(); an entry
// that is still empty opens a placeholder naming the window to come.
#pragma once

#include <functional>

class QWidget;

struct CKVWindowOpeners {
    // The acts dialog.
    std::function<void(QWidget* parent)> openActs;
    // The bonus view in a start mode (1: opened from the flame).
    std::function<void(QWidget* parent, int startMode)> openBonuses;
    // The pharmacy's requisites: the company list.
    std::function<void(QWidget* parent)> openRequisites;
    // The settings dialog at a page (0: the first page).
    std::function<void(QWidget* parent, int page)> openSettings;
    // The about box.
    std::function<void(QWidget* parent)> openAbout;
    // The loader editor, modal, showing a scheme first (-1: none).
    std::function<void(QWidget* parent, int schemeId)> openLoaderEditor;
};

// The program's openers.
CKVWindowOpeners& WindowOpeners();
// Fills the openers of every window the program has; called once at start-up
// before the main window opens.
void RegisterProgramWindows();
// Registers the field-mapping dialog of every loader type with the loaders
// (parser/ParserEditDialog.h); part of RegisterProgramWindows().
void RegisterLoaderDialogs();
