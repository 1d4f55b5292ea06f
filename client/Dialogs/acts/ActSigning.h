// Signing an act through the EDI service: the checks of the act, its
// company and the EDI settings, each ending the command with its message,
// then the service's sessions, the duplicate test, the certificate, the
// document with the act's FNS XML (and the invoice's), the action "Отправить"
// prepared and executed, and the act's sign date. Runs on a worker thread:
// the caller shows the outcome and reloads the acts on success.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>

#include "Dialogs/acts/ActDocuments.h"

class CKVResourceDataWorker;
class CKVSecretStore;
class CKVSettings;
class CKVTablesList;
class CSbisService;
namespace SQLite {
class Database;
}

struct CKVActSignContext {
    CKVSettings* settings = nullptr;
    CKVSecretStore* store = nullptr;
    SQLite::Database* db = nullptr;             // the program's when null
    CKVResourceDataWorker* resources = nullptr; // the program's when null
    CKVTablesList* tables = nullptr;            // a catalogue made for the load when null
    int64_t timeOutSeconds = 60;
    // Called on the new EDI client before its first request (tests point
    // its HTTP client at their CA).
    std::function<void(CSbisService&)> prepareService;
    // The window's stop flag (null: none). Once raised, the service's
    // transfers end and the signing stops before its next step; the last
    // step, which signs and sends the act, runs to its answer (within the
    // time-out) so that a signing the service made is recorded.
    const std::atomic<bool>* stop = nullptr;
};

struct CKVActSignOutcome {
    bool success = false;
    std::wstring message;  // shown when not empty
};

inline constexpr const wchar_t* kSignCaption = L"Статус подписания акта";

// The whole command for the act (null: no act was selected). `now` is the
// sign date written on success.
CKVActSignOutcome SignAct(const CKVActRecord* act, const CKVActSignContext& context, int64_t now);

// text + "\n" + the EDI client's last error message, details and type.
std::wstring FormatEdiError(const std::wstring& text, const CSbisService& service);
