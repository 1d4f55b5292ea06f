// kolvane-lan: the LAN server and client without windows, for tests and
// support staff. It opens a data folder the way the program beside it does
// (the database keyed for the program "kolvane" of the same folder), so two
// instances can serve and pull headless:
//
//   kolvane-lan serve  [--data DIR] [--listen ADDR] [--port N]
//                      [--broadcast-to ADDR]... [--broadcast-port N] [--no-broadcast]
//   kolvane-lan find   [--address ADDR] [--port N] [--attempts N] [--wait-ms N]
//   kolvane-lan pull   [--data DIR] [--host HOST] [--port N]
//   kolvane-lan secret [--data DIR]      (the secret is read from standard input)
//
// Without --data the data folder is the program's ("DataFolder" of
// Kolvane.ini beside it, else the default). serve prints "listening on
// ADDR:PORT" once it accepts connections and runs until SIGINT or SIGTERM;
// find prints one "ADDRESS PORT" line per server found. Exit codes: 0 done,
// 1 failed (also a data folder whose database cannot be opened: busy, keyed
// for another program folder or KeyText, not writable; the reason goes to
// standard error), 2 wrong command line.
#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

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
#include "cs/KVNetCipher.h"
#include "cs/KVNetClient.h"
#include "cs/KVNetServer.h"
#include "kv_version.h"
#include "platform/MessagePrompt.h"
#include "rest/KVWebService.h"
#include "shared/FileInfo.h"
#include "shared/FileUtils.h"
#include "shared/PrivateFiles.h"
#include "shared/TextConv.h"
#include "update/KVUpdate.h"

namespace {

// The messages of a data folder's opening (a busy database, another key)
// go to standard error under the tool's own name, as its other lines do.
class ToolPrompt : public kv::platform::IMessagePrompt {
public:
    void ShowError(const std::wstring& text, const std::wstring&) override
    {
        std::fprintf(stderr, "kolvane-lan: %s\n", WideToUtf8(text).c_str());
        std::fflush(stderr);
    }
};

constexpr int kDone = 0;
constexpr int kFailed = 1;
constexpr int kUsage = 2;

// How long `pull` tries to log in while the server turns it away for room.
constexpr std::chrono::seconds kLogInBudget{10};

const char kUsageText[] =
    "usage: kolvane-lan serve  [--data DIR] [--listen ADDR] [--port N]\n"
    "                          [--broadcast-to ADDR]... [--broadcast-port N] [--no-broadcast]\n"
    "       kolvane-lan find   [--address ADDR] [--port N] [--attempts N] [--wait-ms N]\n"
    "       kolvane-lan pull   [--data DIR] [--host HOST] [--port N]\n"
    "       kolvane-lan secret [--data DIR]   (the secret comes on standard input)\n";

struct UsageError {
    std::string text;
};

// A data folder whose database cannot be used: its message is already out.
struct DataFolderUnusable {
    int code;
};

// The options of the command line: "--name value" pairs, repeatable, and
// the flags given in `flags`.
class Arguments {
public:
    Arguments(int argc, char** argv, int first, const std::vector<std::string>& known,
              const std::vector<std::string>& flags)
    {
        for (int i = first; i < argc; ++i) {
            const std::string name = argv[i];
            if (std::find(flags.begin(), flags.end(), name) != flags.end()) {
                m_values[name].push_back(std::string());
                continue;
            }
            if (std::find(known.begin(), known.end(), name) == known.end())
                throw UsageError{"unknown option " + name};
            if (i + 1 >= argc)
                throw UsageError{name + " needs a value"};
            m_values[name].push_back(argv[++i]);
        }
    }
    bool Has(const std::string& name) const { return m_values.count(name) != 0; }
    std::string Text(const std::string& name, const std::string& fallback = std::string()) const
    {
        auto it = m_values.find(name);
        return it == m_values.end() ? fallback : it->second.back();
    }
    std::vector<std::string> All(const std::string& name) const
    {
        auto it = m_values.find(name);
        return it == m_values.end() ? std::vector<std::string>() : it->second;
    }
    long Number(const std::string& name, long fallback, long low, long high) const
    {
        if (!Has(name))
            return fallback;
        const std::string text = Text(name);
        char* end = nullptr;
        errno = 0;
        const long value = std::strtol(text.c_str(), &end, 10);
        if (text.empty() || *end != '\0' || errno != 0 || value < low || value > high)
            throw UsageError{name + " takes a number from " + std::to_string(low) + " to " + std::to_string(high)};
        return value;
    }

private:
    std::map<std::string, std::vector<std::string>> m_values;
};

std::vector<asio::ip::address_v4> ParseAddresses(const std::vector<std::string>& texts)
{
    std::vector<asio::ip::address_v4> addresses;
    for (const std::string& text : texts) {
        asio::error_code error;
        const auto address = asio::ip::make_address_v4(text, error);
        if (error)
            throw UsageError{text + " is no IPv4 address"};
        addresses.push_back(address);
    }
    return addresses;
}

// The data folder as the program opens it: logging, the archive, the
// database keyed for the program beside this tool, the variables, the secret
// store and the settings.
class DataFolder {
public:
    explicit DataFolder(const std::string& folder)
    {
        m_ini.Load();
        if (!folder.empty())
            m_ini.SetDataFolder(Utf8ToWide(std::filesystem::absolute(folder).string()));
        // A named folder that cannot be taken is refused with the programs'
        // own text, never exchanged for the default one.
        if (m_ini.IsDataFolderRefused())
            throw std::runtime_error(WideToUtf8(DataFolderRefusalText(m_ini.GetDataFolderPlace())));
        CKVNetUtils::LoadBroadcastSetting(WideToUtf8(m_ini.GetIniPath()));
        m_paths = std::make_unique<CAppPaths>(&m_ini);
        kv::SetupLogging(WideToUtf8(m_paths->GetDataFolder()), "KolvaneLan");
        MakeDataFolderPrivate(*m_paths);
        LoadKeySettings(m_ini);
        m_resources = std::make_unique<CKVResourceDataWorker>(CKVResourceDataWorker::DefaultPassword(),
                                                              m_paths->GetProgramFolder());
        // The program's key: its executable beside this tool, else one of its
        // alternative names there.
        const std::wstring folderOfProgram = m_paths->GetProgramFolder();
        m_connection = std::make_unique<CKVConnection>(m_paths.get(), m_resources.get(), [folderOfProgram](int kind) {
            const std::wstring program = folderOfProgram + L"kolvane";
            if (kind == 1 || kind == 2) {
                const std::wstring alternative = folderOfProgram + kAlternativeProgramNames[kind - 1];
                return FileExists(alternative) ? alternative : program;
            }
            return program;
        });
        {
            CKVDataBaseService service(g_pDataBase, m_connection->GetTablesList(), nullptr, m_resources.get());
            service.UpdateDBStructure();
        }
        m_variables = std::make_unique<CVariables>(m_resources.get());
        EnsureDBCreateDateTime(*m_variables);
        CKVSecretStore* store = nullptr;
        CCryptoStorage* holder = nullptr;
        CreateSecretStore(m_paths->GetExePath(), store, holder);
        m_store.reset(store);
        m_holder.reset(holder);
        m_holder->LoadFromDB();
        m_settings = std::make_unique<CKVSettings>(nullptr, m_store.get(), m_holder.get(), m_resources.get());
        m_settings->Load();
    }
    ~DataFolder()
    {
        m_settings.reset();
        m_variables.reset();
        m_connection.reset();
        m_holder.reset();
        m_store.reset();
        m_resources.reset();
        m_paths.reset();
        kv::SilenceLogging();
    }

    CAppPaths& Paths() { return *m_paths; }
    CKVResourceDataWorker& Resources() { return *m_resources; }
    CKVConnection& Connection() { return *m_connection; }
    CVariables& Variables() { return *m_variables; }
    CKVSettings& Settings() { return *m_settings; }
    CCryptoStorage& Holder() { return *m_holder; }

private:
    CIniSettings m_ini;
    std::unique_ptr<CAppPaths> m_paths;
    std::unique_ptr<CKVResourceDataWorker> m_resources;
    std::unique_ptr<CKVConnection> m_connection;
    std::unique_ptr<CVariables> m_variables;
    std::unique_ptr<CKVSecretStore> m_store;
    std::unique_ptr<CCryptoStorage> m_holder;
    std::unique_ptr<CKVSettings> m_settings;
};

// The settings object's values, with the LAN client's role on: the portal
// client then takes its LAN branch.
class LanClientRole : public CKVPortalSettingsOf {
public:
    using CKVPortalSettingsOf::CKVPortalSettingsOf;
    bool GetNetClientActive() const override { return true; }
};

int Serve(const Arguments& args)
{
    // The stop signals are taken by sigwait below; every thread started from
    // here on inherits the mask.
    sigset_t stops;
    sigemptyset(&stops);
    sigaddset(&stops, SIGINT);
    sigaddset(&stops, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stops, nullptr);

    CKVNetServerOptions options;
    options.listenAddress = args.Text("--listen", options.listenAddress);
    options.tcpPort = static_cast<int32_t>(args.Number("--port", options.tcpPort, 0, 65535));
    options.broadcastPort = static_cast<int32_t>(args.Number("--broadcast-port", options.broadcastPort, 1, 65535));
    options.broadcastDestinations = ParseAddresses(args.All("--broadcast-to"));
    options.broadcast = !args.Has("--no-broadcast");
    asio::error_code error;
    asio::ip::make_address(options.listenAddress, error);
    if (error)
        throw UsageError{options.listenAddress + " is no address to listen on"};

    DataFolder data(args.Text("--data"));
    // The update settings' key part comes from the description the update
    // job left in the data folder.
    CKVPortalSettingsOf portalSettings(&data.Settings());
    CKVWebService webService(&portalSettings, &data.Resources());
    if (webService.GetUpdate()->LoadUpdateInfoFromXmlFile(data.Paths().GetUpdateInfoFile()))
        webService.PublishUpdateKey();
    options.db = g_pDataBase;
    options.resources = &data.Resources();
    options.programFolder = data.Paths().GetProgramFolder();
    if (FileExists(data.Paths().GetExePath()))
        options.programPath = data.Paths().GetExePath();
    options.lanSecret = data.Settings().GetLanSecret();
    options.webService = &webService;
    if (!KVNetLanSecretUsable(options.lanSecret, "LAN server")) {
        std::fprintf(stderr, "kolvane-lan: the LAN secret of this data folder is not set (kolvane-lan secret)\n");
        return kFailed;
    }

    CKVNetServer server(options);
    server.ActivateServer();
    try {
        server.Start();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "kolvane-lan: the server does not start: %s\n", e.what());
        return kFailed;
    }
    std::printf("listening on %s:%d\n", options.listenAddress.c_str(), server.GetListenPort());
    std::fflush(stdout);
    int signal = 0;
    sigwait(&stops, &signal);
    server.StopBroadcasting();
    server.Stop();
    // As the program does: the shared tables are released only when this
    // workstation's server role is off.
    if (!data.Settings().NetServer.isActiv)
        server.DeActivateServer();
    std::printf("stopped\n");
    return kDone;
}

int Find(const Arguments& args)
{
    CKVNetClientOptions options;
    options.discoveryAddress = args.Text("--address", options.discoveryAddress);
    options.discoveryPort = static_cast<int32_t>(args.Number("--port", options.discoveryPort, 1, 65535));
    options.discoveryAttempts = static_cast<int>(args.Number("--attempts", options.discoveryAttempts, 1, 1000));
    options.discoveryWaitMs = static_cast<int>(args.Number("--wait-ms", options.discoveryWaitMs, 1, 600000));
    asio::error_code error;
    asio::ip::make_address_v4(options.discoveryAddress, error);
    if (error)
        throw UsageError{options.discoveryAddress + " is no IPv4 address"};
    CKVNetClient client(options);
    client.StartFindServer();
    while (!client.IsFindServerReady()) {
    }
    const auto found = client.GetFoundServers();
    for (const auto& [address, port] : found)
        std::printf("%s %d\n", address.c_str(), port);
    if (found.empty())
        std::printf("no server found\n");
    return found.empty() ? kFailed : kDone;
}

int Pull(const Arguments& args)
{
    DataFolder data(args.Text("--data"));
    CKVNetClientOptions options;
    options.host = args.Text("--host", data.Settings().NetClient.Host);
    options.port = static_cast<int32_t>(
        args.Number("--port", args.Has("--host") || data.Settings().NetClient.Port <= 0 ? 62345
                                                                                        : data.Settings().NetClient.Port,
                    1, 65535));
    if (options.host.empty())
        throw UsageError{"no --host, and the data folder names no LAN server"};
    options.lanSecret = data.Settings().GetLanSecret();
    options.db = g_pDataBase;
    CKVNetClient client(options);

    LanClientRole role(&data.Settings());
    g_pNetClient = &client;
    CKVWebService webService(&role, &data.Resources());
    webService.SetTablesList(data.Connection().GetTablesList());
    webService.SetVariables(&data.Variables());
    webService.ApplyProxySettings();
    size_t tables = 0;
    webService.SigProgress.connect([&tables](uint64_t, uint64_t total, std::string) { tables = total; });
    int result = kDone;
    // A server busy with other connections turns a log-in away for room:
    // the pull tries again within its budget.
    if (!client.LogInWithin(kLogInBudget) || !webService.LogInIfNeeded()) {
        // Not reached, refused, closed by the server, or the secrets differ;
        // a text the server sent reaches the terminal only escaped.
        const std::string why = EscapeControlChars(client.GetLastError().m_Message);
        std::printf("%s:%d: %s\n", options.host.c_str(), options.port, AnsiToUtf8(why).c_str());
        result = kFailed;
    } else {
        const int failed = webService.PlanUpdateInfoAndUpdate();
        if (failed != 0 && tables == 0) {
            // The pull failed before its first table (the server's creation
            // time, the local transaction): nothing was pulled, and why.
            std::printf("nothing pulled from %s:%d: %s\n", options.host.c_str(), options.port,
                        AnsiToUtf8(EscapeControlChars(webService.f_LastError)).c_str());
            webService.LogOut();
            g_pNetClient = nullptr;
            return kFailed;
        }
        std::printf("pulled %zu shared tables from %s:%d, %d failed\n", tables, options.host.c_str(), options.port,
                    failed);
        // Which tables failed and why; a text the server sent is escaped.
        for (const std::string& table : webService.LanTableFailures())
            std::printf("  not pulled: %s\n", AnsiToUtf8(table).c_str());
        if (failed != 0 && webService.LanTableFailures().empty())
            std::printf("  %s\n", AnsiToUtf8(EscapeControlChars(webService.f_LastError)).c_str());
        // A pull after a wipe is final only when every table arrived; else
        // (or when its transaction failed) nothing of it was kept.
        if (webService.LanPullUndone())
            std::printf("  the pull was undone whole: the local data were kept\n");
        if (failed != 0)
            result = kFailed;
    }
    webService.LogOut();
    g_pNetClient = nullptr;
    return result;
}

// One line of standard input, without echo on a terminal.
esapi::SecureStringA ReadSecretLine()
{
    termios saved{};
    const bool terminal = ::isatty(STDIN_FILENO) && ::tcgetattr(STDIN_FILENO, &saved) == 0;
    if (terminal) {
        std::fprintf(stderr, "LAN secret: ");
        termios quiet = saved;
        quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
        ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &quiet);
    }
    esapi::SecureStringA secret;
    for (int c = std::fgetc(stdin); c != EOF && c != '\n'; c = std::fgetc(stdin))
        secret.push_back(static_cast<char>(c));
    if (!secret.empty() && secret.back() == '\r')
        secret.pop_back();
    if (terminal) {
        ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &saved);
        std::fprintf(stderr, "\n");
    }
    return secret;
}

int Secret(const Arguments& args)
{
    DataFolder data(args.Text("--data"));
    const esapi::SecureStringA secret = ReadSecretLine();
    if (!KVNetLanSecretUsable(secret, "LAN secret")) {
        std::fprintf(stderr, "kolvane-lan: the LAN secret must have at least %zu bytes\n", kKVNetMinLanSecretLength);
        return kFailed;
    }
    data.Settings().SetLanSecret(secret);
    if (!data.Holder().SaveToDB()) {
        std::fprintf(stderr, "kolvane-lan: the LAN secret could not be stored (see the log)\n");
        return kFailed;
    }
    std::printf("LAN secret stored\n");
    return kDone;
}

}  // namespace

int main(int argc, char** argv)
{
    SetPrivateCreationMask();
    std::setlocale(LC_NUMERIC, "C");
    // Standard output carries the results only; a data folder that is opened
    // gets the log.
    kv::SilenceLogging();
    static ToolPrompt prompt;
    kv::platform::SetMessagePrompt(&prompt);
    if (argc < 2) {
        std::fputs(kUsageText, stderr);
        return kUsage;
    }
    const std::string command = argv[1];
    // A database that cannot be opened (busy, another key, not writable) is
    // told by the connection; the tool then ends through its own teardown.
    kv::platform::SetExitHandler([](int code) { throw DataFolderUnusable{code}; });
    try {
        if (command == "--version") {
            std::printf("kolvane-lan %s\n", KV_VERSION_TEXT);
            return kDone;
        }
        if (command == "serve")
            return Serve(Arguments(argc, argv, 2,
                                   {"--data", "--listen", "--port", "--broadcast-to", "--broadcast-port"},
                                   {"--no-broadcast"}));
        if (command == "find")
            return Find(Arguments(argc, argv, 2, {"--address", "--port", "--attempts", "--wait-ms"}, {}));
        if (command == "pull")
            return Pull(Arguments(argc, argv, 2, {"--data", "--host", "--port"}, {}));
        if (command == "secret")
            return Secret(Arguments(argc, argv, 2, {"--data"}, {}));
        throw UsageError{"unknown command " + command};
    } catch (const UsageError& e) {
        std::fprintf(stderr, "kolvane-lan: %s\n%s", e.text.c_str(), kUsageText);
        return kUsage;
    } catch (const DataFolderUnusable&) {
        return kFailed;
    } catch (const SQLite::ExceptionThrow& e) {
        std::fprintf(stderr, "kolvane-lan: database error: %s (see the log)\n", e.what());
        return kFailed;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "kolvane-lan: %s\n", e.what());
        return kFailed;
    }
}
