// The service functions of the main window that support staff reach by key
// combinations only: wiping the local data (settings kept), setting or
// clearing the force-update variable, the SQL export console behind its
// challenge, and the Lua script editor. Free of widgets: questions go through
// the message-box seam, the memo editor and the file dialog through the
// functions and seams given here.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "platform/SecureMemory.h"

class QWidget;
class CKVTablesList;
class CRowVersStore;
class CVariables;
class CKVScripter;
class CKVResourceDataWorker;
namespace SQLite {
class Database;
}

// Command ids of the keys (also the shortcuts' object names).
enum eServiceHotKey : int {
    kCmdClearDatabase = 32832,     // Ctrl+Alt+Shift+C
    kCmdToggleForceUpdate = 32913, // Ctrl+Alt+Shift+U
    kCmdSqlConsole = 32915,        // Ctrl+Alt+Shift+E
    kCmdRunLuaScript = 32921,      // Ctrl+Alt+Shift+S
    kCmdServiceNone = 32917,       // Ctrl+Alt+Shift+K: no action
};

// The console's comparison is HashedStringsDiffer of the secret store
// (KVSecretStore.h).

// The console key: the key with which support staff answer a workstation's
// challenge. A setting ("SqlConsoleKey" of the section "Settings" of
// Kolvane.ini) whose default is this text.
constexpr const char* kDefaultSqlConsoleKey = "Brantex-Kolvane-SqlConsole";
// The key of the INI file beside the program; the default when the file or
// the key is missing or empty.
esapi::SecureStringA LoadSqlConsoleKey(const std::wstring& iniPath);

// The installation's challenge: 20 lower-case hex digits of the Keccak-512
// of the installation's machine digest (the database key material) and a
// fixed label. Empty when the executable path is empty.
esapi::SecureStringA SqlConsoleChallenge(const std::wstring& exePath);
// The answer support staff give to a challenge: 20 lower-case hex digits of
// the Keccak-512 of the console key, a separator and the challenge. Never
// equal to the challenge's own digits in practice; the console compares it
// with HashedStringsDiffer.
esapi::SecureStringA SqlConsoleResponse(const esapi::SecureStringA& challenge, const esapi::SecureStringA& consoleKey);

class CServiceHotKeys {
public:
    // What the functions work on; null members are taken from the program
    // (the connection, the archive) or make the function do nothing.
    struct Context {
        SQLite::Database* db = nullptr;
        CKVTablesList* tables = nullptr;
        CRowVersStore* rowVers = nullptr;
        CVariables* variables = nullptr;
        CKVScripter* scripter = nullptr;
        CKVResourceDataWorker* resources = nullptr;
        std::wstring exePath;               // the installation's key material comes from it
        esapi::SecureStringA consoleKey;    // empty: kDefaultSqlConsoleKey
        QWidget* parent = nullptr;          // of the questions and dialogs
    };
    // Shows the memo editor with the text; the text afterwards, and whether
    // the editor ended with OK.
    using MemoEditor = std::function<bool(std::wstring& text)>;

    CServiceHotKeys(Context context, MemoEditor editor);

    // "Произвести очистку БД? (Настройки будут сохранены)": Yes wipes the
    // portal's data and runs afterWipe (accumulation label, LAN role).
    void OnClearDatabase();
    // Yes sets "ForceUpdate", No clears it; it exists afterwards either way.
    void OnToggleForceUpdate();
    // The console when the access text stored earlier answers the challenge;
    // otherwise the challenge in the memo editor.
    void OnSqlConsole();
    // The memo editor, empty; after OK its text runs as a Lua script.
    void OnRunLuaScript();
    // Ctrl+Alt+Shift+K.
    void OnNothing() {}

    std::function<void()> afterWipe;

    // Whether a console access text is held (tests).
    bool HasConsoleAccessText() const { return !m_consoleAccess.empty(); }
    static constexpr const wchar_t* kConfirmCaption = L"Подтвердите действие";
    static constexpr const wchar_t* kErrorCaption = L"Ошибка";

private:
    void OpenConsole();

    Context m_context;
    MemoEditor m_editor;
    esapi::SecureStringA m_consoleAccess;  // in memory only
};
