// What the counterparty windows share: the services they run over, the link
// that brings the portal client's notifications to a window's thread and the
// portal-run ticket with its refusal message. Their workers run through the
// window's CKVWindowWorkers (Dialogs/WindowWorkers.h).
#pragma once

#include <QObject>
#include <QPointer>
#include <QWidget>

#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "Dialogs/WindowWorkers.h"
#include "Dialogs/company/BankAccounts.h"
#include "Dialogs/model/PortalRunGuard.h"
#include "platform/sigslot.h"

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
    int Run(QDialog& dialog) const;
};

// The portal client's start and end notifications, queued to a window. The
// window detaches the link before it goes; a nested window's link is
// disconnected while it runs.
class CKVPortalSignalLink : public sigslot::has_slots<sigslot::multi_threaded_local> {
public:
    CKVPortalSignalLink(QObject* window, std::function<void()> started, std::function<void()> finished);
    void Connect(CKVWebService* web, bool withError = false);
    void Disconnect();
    void Detach();
    void Started() { Post(true); }
    void Finished() { Post(false); }
    void Error(std::string, std::string, std::string, int32_t, std::string) { Post(false); }

private:
    void Post(bool started);
    std::mutex m_lock;
    QPointer<QObject> m_window;
    std::function<void()> m_started;
    std::function<void()> m_finished;
};

// Takes the portal-run guard for `what`; tells the user and returns false
// when another run holds it.
bool TakeCompanyTicket(CPortalRunTicket& ticket, const std::wstring& what, const std::wstring& caption,
                       QWidget* parent);

// The address of the map service for an address text; empty for an empty text.
std::wstring MakeMapUrl(const std::string& urlTemplate, const std::wstring& address);
