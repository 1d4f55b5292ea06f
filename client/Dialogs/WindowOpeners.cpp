/*
 * Fills one program-wide table of functions that open the program's windows, so that a caller
 * needs the table and not the dialog classes. RegisterProgramWindows has to run before an opener
 * is used. Each opener does its work inside RunGuarded, so a failure while building or running a
 * dialog is logged and reported instead of reaching the caller. The services are read from the
 * global application object when a window opens, not at registration, so the entries may be set
 * before those services exist.
 */
#include "WindowOpeners.h"

#include "Dialogs/SettingsDlg.h"
#include "Dialogs/AboutDlg.h"
#include "Dialogs/BonusViewDlg.h"
#include "AppPaths.h"
#include "KVDataBaseService.h"
#include "Logger.h"
#include "Dialogs/ActsDlg.h"
#include "Dialogs/CompanyViewDlg.h"
#include "KVConnection.h"
#include "SQLiteCpp/SQLiteCpp.h"
#include "app/KolvaneApp.h"
#include <memory>

#include "Dialogs/BinderEditDlg.h"
#include "Dialogs/ModalRunner.h"
#include "Dialogs/UiGuard.h"
#include "Dialogs/ParserEditDlg.h"
#include "parser/ParserEditDialog.h"
#include "parser/csv/ParserCSV.h"
#include "parser/dbf/ParserDBF.h"
#include "parser/odbc/ParserODBC.h"
#include "shared/FilePathSplitter.h"

CKVWindowOpeners& WindowOpeners()
{
    // Made on the first call, so it does not depend on the order in which globals are initialised;
    // every caller gets the same object.
    static CKVWindowOpeners openers;
    return openers;
}

// The acts dialog over the application's services.
static CKVActsServices ApplicationActsServices()
{
    CKVActsServices services;
    // Without an application object the services go out as default-constructed, and without a
    // connection the table list is null.
    if (g_pApp) {
        services.web = g_pApp->p_WebService;
        services.settings = g_pApp->p_Settings;
        services.store = g_pApp->p_SecretStore;
        services.resources = g_pApp->p_ResWorker;
        services.tables = g_pApp->p_Connection ? g_pApp->p_Connection->GetTablesList() : nullptr;
    }
    return services;
}

void RegisterProgramWindows()
{
    // Each window adds its entry here as it is built.
    WindowOpeners().openSettings = [](QWidget* parent, int page) {
        // Capturing by reference is sound here because RunGuarded runs the handler before it
        // returns.
        RunGuarded(parent, [&] { OpenSettingsDialog(parent, page); });
    };
    WindowOpeners().openBonuses = [](QWidget* parent, int startMode) {
        // A table that cannot be rebuilt keeps the window closed; the guard
        // shows why.
        RunGuarded(parent, [&] {
            // Only start mode 0 with an open database rebuilds the two tables; other modes open
            // the dialog on the data as it is.
            if (startMode == 0 && g_pDataBase) {
                CKVDataBaseService base(g_pDataBase, g_pApp && g_pApp->p_Connection
                                                         ? g_pApp->p_Connection->GetTablesList()
                                                         : nullptr);
                base.CreateBonusDetailEx();
                base.CreateCompanyListEx();
            }
            CKVBonusViewDlg dialog(startMode, CKVBonusViewServices(), parent);
            dialog.exec();
        }, L"Не удалось открыть накопления");
        // Placed after the guard so that it runs however the window ended, even when it failed to
        // open; otherwise currentDialog would not return to the main dialog.
        if (g_pApp && g_pApp->p_WindowsMenager)
            g_pApp->p_WindowsMenager->currentDialog = g_pApp->p_WindowsMenager->mainDialog;
    };
    WindowOpeners().openAbout = [](QWidget* parent) {
        RunGuarded(parent, [&] {
            CKVAboutLinks links;
            // Without an ini object the dialog gets default-constructed links.
            if (g_pApp && g_pApp->p_Ini)
                links = LoadAboutLinks(g_pApp->p_Ini->GetIniPath());
            CKVAboutDlg dialog(parent, links);
            dialog.exec();
        });
    };

    // The loader editor and the field-mapping dialog of each loader type.
    RegisterLoaderDialogs();
    WindowOpeners().openLoaderEditor = [](QWidget* parent, int schemeId) {
        RunGuarded(parent, [&] {
            CKVBinderEditDlg dialog(parent);
            // Has to be set before RunModal, which runs the dialog with this value.
            dialog.m_PreselectedId = schemeId;
            RunModal(dialog);
        });
    };
    WindowOpeners().openActs = [](QWidget* parent) {
        RunGuarded(parent, [&] {
            CKVActsDlg dialog(parent, ApplicationActsServices());
            dialog.exec();
        });
    };
    WindowOpeners().openRequisites = [](QWidget* parent) {
        RunGuarded(parent, [&] {
            CKVCompanyServices services;
            if (g_pApp) {
                services.web = g_pApp->p_WebService;
                services.resources = g_pApp->p_ResWorker;
                services.tables = g_pApp->p_Connection ? g_pApp->p_Connection->GetTablesList() : nullptr;
            }
            CKVCompanyViewDlgAndSelectForEdit dialog(parent, std::move(services));
            dialog.exec();
        });
    };
}

// Ties each parser's GUID text to a factory. No dialog is built here: a factory makes a new one
// per call and hands its ownership to the caller.
void RegisterLoaderDialogs()
{
    RegisterParserEditDialog(GuidToBracedUpperString(CParserCSV::Guid),
                             [](QWidget* parent) { return std::make_unique<CKVParserCSVEditDlg>(parent); });
    RegisterParserEditDialog(GuidToBracedUpperString(CParserDBF::Guid),
                             [](QWidget* parent) { return std::make_unique<CKVParserDBFEditDlg>(parent); });
    RegisterParserEditDialog(GuidToBracedUpperString(CParserODBC::Guid),
                             [](QWidget* parent) { return std::make_unique<CKVParserODBCEditDlg>(parent); });
}
