#include "WindowOpeners.h"

#include "Dialogs/SettingsDlg.h"
#include "Dialogs/AboutDlg.h"
#include "Dialogs/BonusViewDlg.h"
#include "AppPaths.h"
#include "KVDataBaseService.h"
#include "Logger.h"
#include "KVConnection.h"
#include "SQLiteCpp/SQLiteCpp.h"
#include "app/KolvaneApp.h"

CKVWindowOpeners& WindowOpeners()
{
    static CKVWindowOpeners openers;
    return openers;
}

void RegisterProgramWindows()
{
    // Each window adds its entry here as it is built.
    WindowOpeners().openSettings = [](QWidget* parent, int page) { OpenSettingsDialog(parent, page); };
    WindowOpeners().openBonuses = [](QWidget* parent, int startMode) {
        try {
            if (startMode == 0 && g_pDataBase) {
                CKVDataBaseService base(g_pDataBase, g_pApp && g_pApp->p_Connection
                                                         ? g_pApp->p_Connection->GetTablesList()
                                                         : nullptr);
                base.CreateBonusDetailEx();
                base.CreateCompanyListEx();
            }
            CKVBonusViewDlg dialog(startMode, CKVBonusViewServices(), parent);
            dialog.exec();
        } catch (const SQLite::ExceptionThrow&) {
            // Logged by the database layer; the window does not open.
            CLogger::Error("openBonuses: the bonus view could not read its data");
        }
        if (g_pApp && g_pApp->p_WindowsMenager)
            g_pApp->p_WindowsMenager->currentDialog = g_pApp->p_WindowsMenager->mainDialog;
    };
    WindowOpeners().openAbout = [](QWidget* parent) {
        CKVAboutLinks links;
        if (g_pApp && g_pApp->p_Ini)
            links = LoadAboutLinks(g_pApp->p_Ini->GetIniPath());
        CKVAboutDlg dialog(parent, links);
        dialog.exec();
    };
}
