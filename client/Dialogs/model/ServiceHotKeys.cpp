/*
 * Carries out the service commands behind the main window's hot keys, asking through message
 * boxes, a supplied memo editor and a file dialog. The SQL console takes two calls: the first
 * shows a challenge and stores what was typed in its place, a later one recomputes the expected
 * answer and opens the file dialog if the stored text matches. Stored text lives in the object
 * alone and is compared anew on each call.
 */
#include "Dialogs/model/ServiceHotKeys.h"

#include <SimpleIni.h>
#include <string.h>

#include <algorithm>
#include <filesystem>

#include "KVConnection.h"
#include "KVCryptKey.h"
#include "KVCryptoPrimitives.h"
#include "KVSecretStore.h"
#include "KVDataBaseService.h"
#include "KVStoreHelpers.h"
#include "KVVariables.h"
#include "Logger.h"
#include "SqlFunctions.h"
#include "SQLiteCpp/SQLiteCpp.h"
#include "platform/FileDialogs.h"
#include "platform/MessageBox.h"
#include "scripter/KVScripter.h"
#include "shared/TextConv.h"

namespace {

constexpr size_t kCodeDigits = 20;

// The lower-case hex Keccak-512 of the bytes, in zeroing storage.
esapi::SecureStringA SecureDigest(const void* data, size_t length)
{
    return kv::crypto::Keccak512Hex(static_cast<const uint8_t*>(data), length);
}

}  // namespace

esapi::SecureStringA LoadSqlConsoleKey(const std::wstring& iniPath)
{
    esapi::SecureStringA key;
    if (!iniPath.empty()) {
        CSimpleIniA ini(true, true, true);
        // LoadFile returns a negative code on failure; the key then stays empty and gets the
        // default below.
        if (ini.LoadFile(WideToUtf8(iniPath).c_str()) >= 0) {
            const char* value = ini.GetValue("Settings", "SqlConsoleKey", "");
            // The value is copied because the pointer belongs to `ini`, which is destroyed at the
            // end of this block.
            if (value)
                key.assign(value);
        }
    }
    if (key.empty())
        key.assign(kDefaultSqlConsoleKey);
    return key;
}

esapi::SecureStringA SqlConsoleChallenge(const std::wstring& exePath)
{
    if (exePath.empty())
        return {};
    CKVCryptKey key;
    key.SetPath(exePath);
    kv::platform::ZeroingBytes material;
    key.ComputeMachineDigest(material);
    static const char kLabel[] = "Kolvane SQL console challenge";
    // The -1 leaves the label's terminating zero out of the hash; counting it would change the
    // challenge and with it the matching answers.
    material.insert(material.end(), kLabel, kLabel + sizeof(kLabel) - 1);
    esapi::SecureStringA digest = SecureDigest(material.data(), material.size());
    // Only the first 20 hex digits are used, which keeps the code short enough to pass on and
    // type.
    return esapi::SecureStringA(digest.data(), std::min(kCodeDigits, digest.size()));
}

esapi::SecureStringA SqlConsoleResponse(const esapi::SecureStringA& challenge, const esapi::SecureStringA& consoleKey)
{
    esapi::SecureStringA material(consoleKey.empty() ? esapi::SecureStringA(kDefaultSqlConsoleKey) : consoleKey);
    // The separator keeps the two parts apart: without it "ab" with "c" and "a" with "bc" would
    // hash the same. The order key, newline, challenge is part of the answer's definition, so
    // whatever computes answers elsewhere must follow it.
    material.push_back('\n');
    material.append(challenge);
    esapi::SecureStringA digest = SecureDigest(material.data(), material.size());
    return esapi::SecureStringA(digest.data(), std::min(kCodeDigits, digest.size()));
}

CServiceHotKeys::CServiceHotKeys(Context context, MemoEditor editor)
    : m_context(std::move(context)), m_editor(std::move(editor))
{
    // The globals are read once, here; a connection opened later is not picked up. The other null
    // members stay null and are tested where they are used.
    if (!m_context.db)
        m_context.db = g_pDataBase;
    if (!m_context.resources)
        m_context.resources = g_pResourceData;
}

void CServiceHotKeys::OnClearDatabase()
{
    CLogger::Info("CServiceHotKeys::OnClearDatabase()");
    if (!kv::platform::AskYesNo(L"Произвести очистку БД? (Настройки будут сохранены)", kConfirmCaption,
                                m_context.parent))
        return;
    if (!m_context.db || !m_context.variables) {
        CLogger::Error("CServiceHotKeys::OnClearDatabase(): no database or variables store");
        return;
    }
    CKVDataBaseService service(m_context.db, m_context.tables, m_context.rowVers, m_context.resources);
    service.WipeDBData(*m_context.variables);
    // Runs only after the wipe has returned, so the callback sees the emptied database; a refusal
    // or a missing store never reaches it.
    if (afterWipe)
        afterWipe();
}

void CServiceHotKeys::OnToggleForceUpdate()
{
    CLogger::Info("CServiceHotKeys::OnToggleForceUpdate()");
    // No is an answer, not a cancel: it writes false, so either reply changes the stored variable.
    const bool set = kv::platform::AskYesNo(
        L"Установить или сбросить переменную форсированного обновления?\n (Да-установить, Нет-сбросить)",
        kConfirmCaption, m_context.parent);
    if (!m_context.variables)
        return;
    try {
        m_context.variables->SetBool("ForceUpdate", set, true);
    } catch (const SQLite::ExceptionThrow& error) {
        kv::platform::ShowMessage(
            DatabaseFailureText(L"Не удалось сохранить переменную форсированного обновления", error), kErrorCaption,
            kv::platform::eMessageIcon::Error, m_context.parent);
    }
}

void CServiceHotKeys::OnRunLuaScript()
{
    if (!m_editor)
        return;
    std::wstring text;
    // The text is dropped unless the editor ended with OK; without a scripter it is dropped as
    // well.
    if (!m_editor(text))
        return;
    if (m_context.scripter)
        m_context.scripter->Exec(WideToAnsi(text));
}

void CServiceHotKeys::OnSqlConsole()
{
    // An empty challenge means there is no executable path, and the console then stays closed.
    const esapi::SecureStringA challenge = SqlConsoleChallenge(m_context.exePath);
    if (challenge.empty())
        return;
    if (!m_consoleAccess.empty()) {
        const esapi::SecureStringA expected = SqlConsoleResponse(challenge, m_context.consoleKey);
        // A zero result means equal. On a mismatch control falls through and the challenge is
        // shown again for a new answer.
        if (HashedStringsDiffer(m_consoleAccess, expected) == 0) {
            OpenConsole();
            return;
        }
    }
    if (!m_editor)
        return;
    std::wstring text = AnsiToWide(std::string(challenge.data(), challenge.size()));
    m_editor(text);
    std::string typed = WideToAnsi(text);
    // Closing the editor with the challenge untouched keeps the earlier access text; clearing the
    // editor stores an empty text, which drops it. A new answer is not checked here but on the
    // next call.
    if (typed != std::string(challenge.data(), challenge.size()))
        m_consoleAccess.assign(typed.data(), typed.size());
    // Wipes this narrow copy; a plain memset just before destruction could be optimised away.
    explicit_bzero(typed.data(), typed.size());
}

void CServiceHotKeys::OpenConsole()
{
    kv::platform::FileDialogRequest request;
    request.defaultExtension = L".sql";
    request.initialFileName = L"*.sql";
    request.flags = kv::platform::OFN_FILEMUSTEXIST | kv::platform::OFN_PATHMUSTEXIST |
                    kv::platform::OFN_NOREADONLYRETURN | kv::platform::OFN_HIDEREADONLY;
    request.filters = {{L"Sql запрос", L"*.sql"}};
    request.parent = m_context.parent;
    const kv::platform::FileDialogAnswer answer = kv::platform::GetFileDialogs().Ask(request);
    if (answer.result != kv::platform::IDOK || answer.path.empty())
        return;
    std::filesystem::path output(WideToUtf8(answer.path));
    // The result goes beside the chosen script with only the last extension changed: "a.b.sql"
    // gives "a.b.txt".
    output.replace_extension(".txt");
    ExportSqlFileToTxt(answer.path, Utf8ToWide(output.string()));
}
