// What the counterparty windows share: the services they run over and the
// map service's address. They are data windows (Dialogs/DataWindow.h); their
// workers run through the window's CKVWindowWorkers (Dialogs/WindowWorkers.h).
#pragma once

#include <QWidget>

#include <functional>
#include <memory>
#include <string>

#include "Dialogs/DataWindow.h"
#include "Dialogs/company/BankAccounts.h"

class CKVResourceDataWorker;
class CKVTablesList;
class CKVWebService;
class CPdfViewerDlg;
namespace SQLite {
class Database;
}

struct CKVCompanyServices {
    CKVWebService* web = nullptr;
    SQLite::Database* db = nullptr;              // the program's when null
    CKVResourceDataWorker* resources = nullptr;  // the program's when null
    CKVTablesList* tables = nullptr;
    // Runs a PDF viewer modally (tests look at it instead).
    std::function<void(CPdfViewerDlg&)> runViewer;
    // Runs a nested dialog modally (tests answer it instead); null: exec().
    std::function<int(QDialog&)> runDialog;
    // The address of the map service; "{address}" is replaced by the
    // percent-encoded "{" + address + "}".
    std::string mapUrlTemplate = "https://yandex.ru/maps/?text={address}";
    // The central bank's service and the BIC directory.
    CKVBankServicesConfig bank;

    bool NetClientMode() const;
    // What the counterparty rules work on: these services.
    CKVCompanyEnvironment Environment() const;
    int Run(QDialog& dialog) const;
};

// The address of the map service for an address text; empty for an empty text.
std::wstring MakeMapUrl(const std::string& urlTemplate, const std::wstring& address);
