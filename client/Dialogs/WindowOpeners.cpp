#include "WindowOpeners.h"

#include "Dialogs/ActsDlg.h"
#include "Dialogs/CompanyViewDlg.h"
#include "KVConnection.h"
#include "app/KolvaneApp.h"

CKVWindowOpeners& WindowOpeners()
{
    static CKVWindowOpeners openers;
    return openers;
}

// The acts dialog over the application's services.
static CKVActsServices ApplicationActsServices()
{
    CKVActsServices services;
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
    WindowOpeners().openActs = [](QWidget* parent) {
        CKVActsDlg dialog(parent, ApplicationActsServices());
        dialog.exec();
    };
    WindowOpeners().openRequisites = [](QWidget* parent) {
        CKVCompanyServices services;
        if (g_pApp) {
            services.web = g_pApp->p_WebService;
            services.resources = g_pApp->p_ResWorker;
            services.tables = g_pApp->p_Connection ? g_pApp->p_Connection->GetTablesList() : nullptr;
        }
        CKVCompanyViewDlgAndSelectForEdit dialog(parent, std::move(services));
        dialog.exec();
    };
}
