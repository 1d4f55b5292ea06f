// Kolvane: the pharmacy's desktop client of the marketing portal.
//
// This build runs the start-up of the client without a window: the INI file
// and the program's folders, the log, the resource archive, the encrypted
// database with its schema update, the settings and the secret store; it then
// reports what it found and ends, saving the secret store when it changed.
#include <easylogging++.h>

#include <clocale>
#include <cstdio>
#include <cstring>
#include <memory>

#include "AppPaths.h"
#include "KVConnection.h"
#include "KVCryptKey.h"
#include "KVCryptoStorage.h"
#include "KVDataBaseService.h"
#include "KVNetUtils.h"
#include "KVResourceDataWorker.h"
#include "KVSecretStore.h"
#include "KVSettings.h"
#include "KVVariables.h"
#include "LogSetup.h"
#include "SQLiteCpp/Database.h"
#include "kv_version.h"
#include "parser/odbc/OdbcSecrets.h"
#include "parser/odbc/SecretStoreOdbcKeeper.h"
#include "rest/CurlWrapper.h"
#include "shared/PrivateFiles.h"
#include "shared/SystemDescription.h"
#include "shared/TextConv.h"
#include "shared/WindowHelpers.h"

namespace {

std::string Utf8(const std::wstring& text)
{
    return WideToUtf8(text);
}

// The window caption's client code is read through the settings object: the
// callback must not outlive it.
struct CaptionSourceGuard {
    CaptionSourceGuard() = default;
    CaptionSourceGuard(const CaptionSourceGuard&) = delete;
    CaptionSourceGuard& operator=(const CaptionSourceGuard&) = delete;
    ~CaptionSourceGuard() { SetCaptionClientCodeSource(nullptr); }
};

}  // namespace

int main(int argc, char** argv)
{
    // Whatever the program or a library creates is private to the user.
    SetPrivateCreationMask();
    std::setlocale(LC_NUMERIC, "C");
    if (argc > 1 && (std::strcmp(argv[1], "--version") == 0 || std::strcmp(argv[1], "-v") == 0)) {
        std::printf("Kolvane %s\n", KV_VERSION_TEXT);
        return 0;
    }
    std::printf("Kolvane %s\n", KV_VERSION_TEXT);

    CIniSettings ini;
    ini.Load();
    CKVNetUtils::LoadBroadcastSetting(WideToUtf8(ini.GetIniPath()));
    CAppPaths paths(&ini);
    // A data folder named in the INI file that cannot be made: the user is
    // told which and why before anything lands in the default folder.
    if (!ini.GetDataFolderProblem().empty())
        std::fprintf(stderr, "Kolvane: the data folder of %s cannot be created: %s. The data folder is %s\n",
                     Utf8(ini.GetIniPath()).c_str(), ini.GetDataFolderProblem().c_str(),
                     Utf8(paths.GetDataFolder()).c_str());
    const auto logFile = kv::SetupLogging(WideToUtf8(paths.GetDataFolder()));
    if (logFile.empty())
        std::fprintf(stderr, "Kolvane: the log cannot be written under %sLog/KolvaneNew/\n",
                     Utf8(paths.GetDataFolder()).c_str());
    CLOG(INFO, "default") << "Kolvane " << KV_VERSION_TEXT;
    if (!ini.GetDataFolderProblem().empty())
        CLOG(WARNING, "default") << "DataFolder: " << ini.GetDataFolderProblem();
    CLOG(TRACE, "default") << AnsiToUtf8(GetSystemInfoTextA());
    // What an older version or another program left open to others is
    // closed before the database is opened; the key settings may refuse a
    // file with an Error line, so both come once the log is open.
    MakeDataFolderPrivate(paths);
    LoadKeySettings(ini);

    // A missing archive or database that cannot be opened ends the process
    // with exit code 2 after telling the user.
    CLOG(INFO, "default") << "Создание p_ResWorker";
    auto resources = std::make_unique<CKVResourceDataWorker>(CKVResourceDataWorker::DefaultPassword(),
                                                             paths.GetProgramFolder());
    auto connection = std::make_unique<CKVConnection>(&paths, resources.get());
    bool schemaCurrent = false;
    {
        CKVDataBaseService service(g_pDataBase, connection->GetTablesList(), nullptr, resources.get());
        schemaCurrent = service.UpdateDBStructure();
    }

    CKVSecretStore* store = nullptr;
    CCryptoStorage* holder = nullptr;
    CreateSecretStore(paths.GetExePath(), store, holder);
    holder->LoadFromDB();
    CSecretStoreOdbcKeeper odbcKeeper(store);
    SetOdbcSecretKeeper(&odbcKeeper);

    CLOG(INFO, "default") << "Создание p_Settings";
    auto settings = std::make_unique<CKVSettings>(nullptr, store, holder, resources.get());
    settings->Load();
    SetCaptionClientCodeSource([s = settings.get()] { return static_cast<int64_t>(s->GetUserCode()); });
    const CaptionSourceGuard captionSource;  // cleared before the settings go, on every way out
    CurlGlobalInit();

    CLOG(INFO, "default") << "Создание p_Variables";
    auto variables = std::make_unique<CVariables>(resources.get());
    EnsureDBCreateDateTime(*variables);

    std::printf("Data folder:      %s\n", Utf8(paths.GetDataFolder()).c_str());
    std::printf("Database:         %s (schema %.2f%s)\n", Utf8(paths.GetDbPath()).c_str(), GetDBVersion(),
                schemaCurrent ? "" : ", update stopped: see the log");
    std::printf("Log:              %s\n", logFile.c_str());
    const std::string server = settings->GetExchangeServer();
    std::printf("Exchange server:  %s\n", server.empty() ? "(not set)" : AnsiToUtf8(server).c_str());
    std::printf("Client code:      %d\n", settings->GetUserCode());
    std::printf("The exchange with the portal, the uploads and the windows are not part of this build yet.\n");

    // Teardown in the application's order: the store is saved first, and only
    // when it changed; the connection goes before the archive reader.
    CLOG(INFO, "default") << "Завершение работы приложения.";
    if (store->IsModified())
        holder->SaveToDB();
    SetOdbcSecretKeeper(nullptr);
    variables.reset();
    SetCaptionClientCodeSource(nullptr);  // it reads the settings object
    settings.reset();
    connection.reset();
    resources.reset();
    CurlGlobalCleanup();
    delete holder;
    delete store;
    CLOG(INFO, "default") << "END.";
    el::Loggers::flushAll();
    return schemaCurrent ? 0 : 1;
}
