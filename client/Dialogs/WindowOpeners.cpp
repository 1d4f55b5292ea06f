#include "WindowOpeners.h"

#include "Dialogs/SettingsDlg.h"

CKVWindowOpeners& WindowOpeners()
{
    static CKVWindowOpeners openers;
    return openers;
}

void RegisterProgramWindows()
{
    // Each window adds its entry here as it is built.
    WindowOpeners().openSettings = [](QWidget* parent, int page) { OpenSettingsDialog(parent, page); };
}
