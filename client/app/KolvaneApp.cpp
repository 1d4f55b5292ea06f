#include "app/KolvaneApp.h"

#include <easylogging++.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <thread>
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
#include "KVStatusQueries.h"
#include "KVVariables.h"
#include "LogSetup.h"
#include "Logger.h"
#include "SQLiteCpp/Database.h"
#include "SQLiteCpp/Exception.h"
#include "app/CrashReport.h"
#include "app/DesktopDisplay.h"
#include "app/EndSignals.h"
#include "app/KVCmdLineParser.h"
#include "app/SingleInstance.h"
#include "kv_version.h"
#include "parser/odbc/OdbcSecrets.h"
#include "parser/odbc/SecretStoreOdbcKeeper.h"
#include "platform/MessagePrompt.h"
#include "rest/CurlWrapper.h"
#include "rest/KVWebService.h"
#include "scripter/KVScripter.h"
#include "shared/EnvVariable.h"
#include "shared/ExchangeRunLock.h"
#include "shared/FileReplacement.h"
#include "shared/FileUtils.h"
#include "shared/SystemDescription.h"
#include "shared/TextConv.h"
#include "shared/WindowHelpers.h"
#include "update/KVUpdateProgram.h"

CKolvaneApp* g_pApp = nullptr;

namespace {

// While the refresh runs, an end signal aborts the portal client's
// transfers: the run ends within moments, the items it did not get left due.
class AbortOnEndSignal {
public:
    explicit AbortOnEndSignal(CKVWebService* service) : m_service(service)
    {
        if (!m_service || ::pipe2(m_wake, O_CLOEXEC) != 0) {
            m_wake[0] = m_wake[1] = -1;
            return;
        }
        m_thread = std::thread([this] { Watch(); });
    }
    ~AbortOnEndSignal()
    {
        if (m_thread.joinable()) {
            const char byte = 1;
            (void)!::write(m_wake[1], &byte, 1);
            m_thread.join();
        }
        for (int fd : m_wake)
            if (fd >= 0)
                ::close(fd);
    }
    AbortOnEndSignal(const AbortOnEndSignal&) = delete;
    AbortOnEndSignal& operator=(const AbortOnEndSignal&) = delete;

private:
    void Watch()
    {
        pollfd fds[2] = {{kv::EndSignalReadFd(), POLLIN, 0}, {m_wake[0], POLLIN, 0}};
        for (;;) {
            if (kv::EndSignalArrived()) {
                m_service->AbortTransfers();
                return;
            }
            const int ready = ::poll(fds, 2, -1);
            if (ready < 0 && errno == EINTR)
                continue;
            if (ready < 0 || fds[1].revents != 0)
                return;
        }
    }

    CKVWebService* m_service;
    int m_wake[2] = {-1, -1};
    std::thread m_thread;
};

CKolvaneApp::UpdateStep& UpdateStepSlot()
{
    static CKolvaneApp::UpdateStep step;
    return step;
}

CKolvaneApp::UploadStep& UploadStepSlot()
{
    static CKolvaneApp::UploadStep step;
    return step;
}

CKolvaneApp::WindowStep& WindowStepSlot()
{
    static CKolvaneApp::WindowStep step;
    return step;
}

const wchar_t kExePathVariable[] = L"KOLVANE_CLIENT_EXE_PATH";
// Set for the client started again after the update's recovery.
const char kRestartedVariable[] = "KOLVANE_RESTARTED_AFTER_RECOVERY";
// What the data job said, and whether its refresh plan started (it starts
// only after a log-in).
class RefreshOutcome : public sigslot::has_slots<sigslot::single_threaded> {
public:
    void OnFinished() { finished = true; }
    void OnPlanStarted() { planStarted = true; }

    bool finished = false;
    bool planStarted = false;
};

bool HasEnv(const char* name)
{
    const char* value = std::getenv(name);
    return value && *value;
}

// An end signal came: the windowless run stops before its next step.
bool StopBeforeNextStep()
{
    if (!kv::EndSignalArrived())
        return false;
    CLOG(INFO, "default") << "Signal " << kv::EndSignalNumber() << ": the run stops before its next step";
    return true;
}

// Runs a stage of the program; an error that reached here (the database's
// errors are logged where they arise) is logged and told, and the stage
// counts as failed.
template <typename Stage>
bool RunGuarded(Stage&& stage)
{
    std::wstring text;
    try {
        stage();
        return true;
    } catch (const SQLite::ExceptionThrow& e) {
        CLOG(ERROR, "default") << "The program ends after a database error: " << e.GetMessage();
        text = L"Ошибка базы данных: работа программы прервана.";
    } catch (const std::exception& e) {
        CLOG(ERROR, "default") << "The program ends after an error: " << e.what();
        text = L"Непредвиденная ошибка: работа программы прервана.";
    }
    kv::FlushLog();
    kv::platform::GetMessagePrompt().ShowError(text + L" Подробности записаны в журнал программы.", L"Kolvane");
    return false;
}

std::string CommandLineText(int argc, const char* const* argv)
{
    std::string text;
    for (int i = 0; i < argc; ++i) {
        if (i)
            text += ' ';
        text += argv[i];
    }
    return text;
}

}  // namespace

void CKolvaneApp::SetUpdateStep(UpdateStep step)
{
    UpdateStepSlot() = std::move(step);
}

void CKolvaneApp::SetUploadStep(UploadStep step)
{
    UploadStepSlot() = std::move(step);
}

bool CKolvaneApp::HasDesktopSession()
{
    // Qt's platforms without a screen show no window to anybody.
    if (const char* platform = std::getenv("QT_QPA_PLATFORM")) {
        const std::string name = platform;
        if (name.rfind("offscreen", 0) == 0 || name.rfind("minimal", 0) == 0)
            return false;
    }
    return HasEnv("DISPLAY") || HasEnv("WAYLAND_DISPLAY");
}

void CKolvaneApp::SetWindowStep(WindowStep step)
{
    WindowStepSlot() = std::move(step);
}

void CKolvaneApp::OnInstanceMessage(const std::wstring& text)
{
    std::lock_guard<std::mutex> lock(m_ReceiverLock);
    if (m_InstanceReceiver)
        m_InstanceReceiver(text);
}

void CKolvaneApp::SetInstanceReceiver(std::function<void(const std::wstring& text)> receiver)
{
    std::lock_guard<std::mutex> lock(m_ReceiverLock);
    m_InstanceReceiver = std::move(receiver);
}

CKolvaneApp::CKolvaneApp() = default;

CKolvaneApp::~CKolvaneApp()
{
    if (g_pApp == this)
        g_pApp = nullptr;
}

int CKolvaneApp::Run(int argc, const char* const* argv)
{
    g_pApp = this;
    if (!kv::InstallEndSignals())
        std::fprintf(stderr, "Kolvane: the end signals cannot be handled; they end the program without its teardown\n");
    // No failure of the database or another unexpected error leaves the
    // program without its message, its teardown and its exit code.
    if (!RunGuarded([&] { InitInstance(argc, argv); }))
        m_ExitCode = 2;
    int code = 2;
    if (!RunGuarded([&] { code = ExitInstance(); }))
        code = 2;
    g_pApp = nullptr;
    return code;
}

void CKolvaneApp::InitLogger()
{
    m_LogFilePath = kv::SetupLogging(WideToUtf8(p_Paths->GetDataFolder())).string();
    if (m_LogFilePath.empty()) {
        const std::string problem = kv::LogFolderProblem(WideToUtf8(p_Paths->GetDataFolder()));
        if (!problem.empty())
            std::fprintf(stderr, "Kolvane: журнал не ведётся: %s\n", problem.c_str());
        else
            std::fprintf(stderr, "Kolvane: журнал не ведётся: файл журнала в %sLog/KolvaneNew/ не создан\n",
                         WideToUtf8(p_Paths->GetDataFolder()).c_str());
    }
}

namespace {

// The replacement is settled once no other process holds the program folder.
// The start waits for that in short turns, so that an end signal ends the
// wait (and the start, with code 1) at once.
kv::files::eRecovery SettleProgramFolder(const std::string& folder)
{
    constexpr auto kTurn = std::chrono::milliseconds(200);
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(kv::files::RecoveryWaitMs());
    kv::files::eRecovery result = kv::files::RecoverFileReplacement(folder, 0);
    if (result != kv::files::eRecovery::Busy)
        return result;
    CLOG(INFO, "default") << "Another process holds the program folder (an update under way); the start waits up to "
                          << kv::files::RecoveryWaitMs() << " ms";
    kv::FlushLog();
    for (auto now = std::chrono::steady_clock::now(); result == kv::files::eRecovery::Busy && now < until;
         now = std::chrono::steady_clock::now()) {
        if (kv::EndSignalArrived()) {
            CLOG(INFO, "default") << "Signal " << kv::EndSignalNumber()
                                  << ": the start ends while another process holds the program folder";
            kv::FlushLog();
            kv::platform::ExitProcess(1);
        }
        const auto turn = std::min<std::chrono::steady_clock::duration>(until - now, kTurn);
        result = kv::files::RecoverFileReplacement(
            folder, static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(turn).count()));
    }
    return result;
}

}  // namespace

void CKolvaneApp::SettleInterruptedUpdate(int argc, const char* const* argv)
{
    // A replacement of the program files that a kill or a power loss
    // interrupted is finished or rolled back before the database is opened.
    const bool restarted = HasEnv(kRestartedVariable);
    ::unsetenv(kRestartedVariable);
    const std::wstring folder = p_Paths->GetProgramFolder();
    const kv::files::eRecovery result = SettleProgramFolder(WideToUtf8(folder));
    const std::wstring journal = AddTrailingBackslash(folder) + Utf8ToWide(kv::files::kJournalName);
    if (result == kv::files::eRecovery::Failed || result == kv::files::eRecovery::Busy) {
        // The files in the folder may be neither set: the program (this one
        // may be a copy that is no longer installed) does not open the
        // database, and does not create one.
        const std::wstring text =
            result == kv::files::eRecovery::Busy
                ? L"Обновление программы в папке " + folder + L" не завершено, а папку программы дольше " +
                      std::to_wstring((kv::files::RecoveryWaitMs() + 999) / 1000) +
                      L" с занимает другой процесс (журнал замены файлов " + journal +
                      L"). Программа не запущена; дождитесь окончания обновления или завершите процесс, который его "
                      L"выполняет (ravolt32), и запустите программу снова."
                : L"Обновление программы в папке " + folder +
                      L" не завершено и не отменено: файлы программы не восстановлены (журнал замены файлов " +
                      journal +
                      L"). Программа не запущена; подробности в журнале программы. Если прежний файл программы "
                      L"пропал, верните его из копии программы (или установите программу заново), затем удалите "
                      L"журнал замены файлов и запустите программу снова.";
        CLogger::Error(text);
        kv::FlushLog();
        kv::platform::GetMessagePrompt().ShowError(text, L"Kolvane");
        kv::platform::ExitProcess(2);
    }
    if (result != kv::files::eRecovery::RolledBack && result != kv::files::eRecovery::Finished)
        return;
    // This process may be the client the recovery has just taken away: the
    // client now installed starts in its place, once.
    struct stat running {}, installed {};
    const std::string exe = WideToUtf8(p_Paths->GetExePath());
    if (::stat("/proc/self/exe", &running) != 0 || ::stat(exe.c_str(), &installed) != 0 ||
        (running.st_ino == installed.st_ino && running.st_dev == installed.st_dev) || restarted)
        return;
    CLOG(INFO, "default") << "Restarting the installed client after the update's recovery";
    kv::FlushLog();
    ::setenv(kRestartedVariable, "1", 1);
    std::vector<char*> arguments;
    for (int i = 0; i < argc; ++i)
        arguments.push_back(const_cast<char*>(argv[i]));
    arguments.push_back(nullptr);
    ::execv(exe.c_str(), arguments.data());
    CLOG(ERROR, "default") << "The installed client could not be started: " << std::strerror(errno);
}

void CKolvaneApp::InitInstance(int argc, const char* const* argv)
{
    p_CmdLine = new CKVCmdLineParser();
    p_CmdLine->ParseArguments(argc, argv);

    p_Ini = new CIniSettings();
    p_Ini->Load();
    CKVNetUtils::LoadBroadcastSetting(WideToUtf8(p_Ini->GetIniPath()));
    CurlWrapper::LoadMaxAnswerSetting(WideToUtf8(p_Ini->GetIniPath()));
    // A data folder named in the INI file that cannot be taken stays the
    // data folder: the database's opening refuses it with its reason.
    p_Paths = new CAppPaths(p_Ini);
    InitLogger();
    InstallCrashReporter(m_LogFilePath);
    CLOG(INFO, "default") << "Kolvane " << KV_VERSION_TEXT;
    ChooseWindows();
    // The program folder is settled first: a client that an interrupted
    // update took away hands the whole command line to the installed one.
    SettleInterruptedUpdate(argc, argv);
    if (!AcceptSwitches()) {
        m_ExitCode = kUnknownSwitchExitCode;
        return;
    }
    if (!p_Ini->GetDataFolderProblem().empty())
        CLOG(WARNING, "default") << "DataFolder: " << p_Ini->GetDataFolderProblem();
    CLOG(TRACE, "default") << AnsiToUtf8(GetSystemInfoTextA());
    // What an older version or another program left open to others is
    // closed before the database is opened; the key settings may refuse a
    // file with an Error line, so both come once the log is open.
    MakeDataFolderPrivate(*p_Paths);
    LoadKeySettings(*p_Ini);
    if (!p_Ini->GetCaFile().empty() && !SetExtraCaFile(p_Ini->GetCaFile()))
        CLOG(ERROR, "default") << "CaFile: " << p_Ini->GetCaFile() << " is no readable certificate file";

    // A missing archive or a database that cannot be opened ends the process
    // with exit code 2 after telling the user.
    CLOG(TRACE, "default") << "Создание p_ResWorker";
    p_ResWorker = new CKVResourceDataWorker(CKVResourceDataWorker::DefaultPassword(), p_Paths->GetProgramFolder());
    p_Connection = new CKVConnection(p_Paths, p_ResWorker);
    {
        CKVDataBaseService service(g_pDataBase, p_Connection->GetTablesList(), nullptr, p_ResWorker);
        m_SchemaCurrent = service.UpdateDBStructure();
    }

    CLOG(TRACE, "default") << "Создание p_Settings";
    p_Settings = new CKVSettings(p_CmdLine, nullptr, nullptr, p_ResWorker);
    SetCaptionClientCodeSource([s = p_Settings] { return static_cast<int64_t>(s->GetUserCode()); });
    CurlGlobalInit();

    CLOG(TRACE, "default") << "Создание p_WebService";
    p_WebService = new CKVWebService(p_Settings, p_ResWorker);
    p_WebService->SetTablesList(p_Connection->GetTablesList());

    CLOG(TRACE, "default") << "Создание p_Variables";
    p_Variables = new CVariables(p_ResWorker);
    EnsureDBCreateDateTime(*p_Variables);
    p_WebService->SetVariables(p_Variables);

    CreateSecretStore(p_Paths->GetExePath(), p_SecretStore, p_CryptoStorage);
    p_Settings->SetSecretStore(p_SecretStore, p_CryptoStorage);
    p_CryptoStorage->LoadFromDB();
    m_OdbcKeeper = std::make_unique<CSecretStoreOdbcKeeper>(p_SecretStore);
    SetOdbcSecretKeeper(m_OdbcKeeper.get());

    CLOG(TRACE, "default") << "Создание p_Status";
    p_Status = new CStatusQueries(g_pDataBase, p_ResWorker);
    CLOG(TRACE, "default") << "Создание p_WindowsMenager";
    p_WindowsMenager = new CKVWindowsMenager();
    CLOG(TRACE, "default") << "Создание p_Scripter";
    p_Scripter = new CKVScripter();

    ProcessSettingsFromCMD(argc, argv);
    p_CmdLine->DumpFlags();

    if (p_CmdLine->imp) {
        m_ExitCode = ProcessImportData();
        return;
    }
    switch (HandOverToRunningInstance(argc, argv)) {
    case eInstance::kHandedOver:
        m_ExitCode = 0;
        return;
    case eInstance::kNotHandedOver:
        m_ExitCode = kUnknownSwitchExitCode;
        return;
    case eInstance::kFirst:
        break;
    }
    SetUserEnvironmentVariable();
    if (m_Windowed)
        m_ExitCode = WindowStepSlot()(*this);
    else
        m_ExitCode = ReportAndEnd();
}

void CKolvaneApp::ChooseWindows()
{
    m_Windowed = false;
    if (p_CmdLine->imp || !WindowStepSlot() || !HasDesktopSession())
        return;
    // Qt ends the process when it cannot open its display: a start that
    // inherited one of a session that has gone reports without windows.
    m_DisplayProblem = kv::DesktopDisplayProblem();
    if (!m_DisplayProblem.empty()) {
        std::fprintf(stderr, "Kolvane: no windows: %s\n", m_DisplayProblem.c_str());
        CLOG(WARNING, "default") << "No windows: " << m_DisplayProblem;
        return;
    }
    m_Windowed = true;
}

bool CKolvaneApp::AcceptSwitches()
{
    // A switch the program does not know is never passed over in silence:
    // a job that misspelt "-imp" must not end as if it had exchanged, and a
    // person at the desktop sees it in a box before the window opens.
    const std::vector<std::wstring>& unknown = p_CmdLine->UnknownSwitches();
    if (unknown.empty())
        return true;
    std::wstring names;
    for (const std::wstring& name : unknown) {
        CLOG(WARNING, "default") << "Unknown command-line switch: " << WideToUtf8(name);
        if (!names.empty())
            names += L", ";
        names += name;
    }
    kv::platform::GetMessagePrompt().ShowError(L"неизвестный ключ командной строки: " + names + L" (kolvane --help)",
                                               L"Kolvane");
    return m_Windowed && !kv::EndSignalArrived();
}

void CKolvaneApp::ProcessSettingsFromCMD(int argc, const char* const* argv)
{
    CLOG(TRACE, "default") << ". " << CommandLineText(argc, argv);
    if (!p_CmdLine->hasCode && !p_CmdLine->server && !p_CmdLine->client)
        return;
    p_Settings->Load();
    if (ApplyCommandLineSettings(*p_CmdLine, *p_Settings))
        p_Settings->Save();
}

void CKolvaneApp::SetProgressDlgProgress(int /*done*/, int /*total*/, std::string text)
{
    CLOG(INFO, "default") << text;
}

int CKolvaneApp::ProcessImportData()
{
    CLOG(TRACE, "default") << ".";
    bool allDone = true;
    p_Settings->Load();
    p_WebService->ApplyProxySettings();
    p_WebService->SetExchangeServerUrl(p_Settings->GetExchangeServer());
    if (StopBeforeNextStep())
        return 1;

    // Program update.
    const UpdateStep& update = UpdateStepSlot();
    if (update) {
        const int result = update(*this, [this](int done, int total, const std::string& text) {
            SetProgressDlgProgress(done, total, text);
        });
        if (result == 2) {
            if (p_WebService->IsLoggedIn())
                p_WebService->LogOut();
            return 0;
        }
        if (result == 3) {
            // The exchange server did not answer the update's log-in: the
            // run waits there once and logs in nowhere again.
            CLOG(ERROR, "default") << "Refresh and upload: not tried, the exchange server did not answer";
            return 1;
        }
        if (result != 0)
            allDone = false;
    } else {
        CLOG(WARNING, "default") << "The program update check is not part of this build";
        allDone = false;
    }
    if (StopBeforeNextStep()) {
        if (p_WebService->IsLoggedIn())
            p_WebService->LogOut();
        return 1;
    }

    // The refresh and the uploads are one exchange run of the data folder:
    // a run of another program (the window, a second "-imp") ends first.
    CExchangeRunLock runLock;
    if (!p_WebService->TakeExchangeRun(runLock, [] { return kv::EndSignalArrived(); })) {
        CLOG(ERROR, "default") << "Refresh and upload: not run: " << runLock.Error();
        if (p_WebService->IsLoggedIn())
            p_WebService->LogOut();
        return 1;
    }

    // Data refresh through the data job: it logs in at the exchange server
    // (where the update check leaves the client, whichever way it ended),
    // runs the refresh plan and logs out.
    // A failed refresh does not stop the upload.
    {
        CKVUpdateJobHost host;
        host.webService = p_WebService;
        CKVSettings* settings = p_Settings;
        host.exchangeServer = [settings] { return settings->GetExchangeServer(); };
        host.importRun = true;
        RefreshOutcome outcome;
        CKVUpdateData data(host);
        data.SigFinished.connect(&outcome, &RefreshOutcome::OnFinished);
        p_WebService->SigUpdateStarted.connect(&outcome, &RefreshOutcome::OnPlanStarted);
        {
            AbortOnEndSignal abort(p_WebService);
            data.Update();
        }
        if (outcome.finished) {
            CLOG(INFO, "default") << "Refresh: " << p_WebService->GetPlanTexts().size() << " steps done";
            if (p_WebService->PendingItemCount() > 0) {
                std::string named;
                for (const std::string& item : p_WebService->PendingItems()) {
                    if (!named.empty())
                        named += ", ";
                    named += EscapeControlChars(item);
                }
                CLOG(WARNING, "default") << "Refresh: " << p_WebService->PendingItemCount()
                                         << " items are still pending (asked for again after their back-off): "
                                         << named;
            }
        } else {
            CLOG(ERROR, "default") << (outcome.planStarted ? "Refresh: a step of the refresh plan failed"
                                                           : "Refresh: the log-in failed");
            allDone = false;
        }
    }

    if (StopBeforeNextStep())
        return 1;

    // The six uploads.
    const UploadStep& upload = UploadStepSlot();
    if (upload) {
        if (!upload(*this))
            allDone = false;
    } else {
        CLOG(WARNING, "default") << "The uploads are not part of this build";
        allDone = false;
    }
    if (p_WebService->IsLoggedIn())
        p_WebService->LogOut();
    return allDone ? 0 : 1;
}

CKolvaneApp::eInstance CKolvaneApp::HandOverToRunningInstance(int argc, const char* const* argv)
{
    const std::wstring name = GetInstanceName(p_Paths->GetExePath());
    if (name.empty())
        return eInstance::kFirst;
    m_Instance = std::make_unique<CSingleInstance>(InstanceFolder(p_Paths->GetDataFolder()), name);
    if (m_Instance->Acquire()) {
        m_Instance->Listen([this](const std::wstring& text) {
            CLOG(INFO, "default") << "A second start handed over: " << WideToUtf8(text);
            OnInstanceMessage(text);
        });
        if (!m_Instance->LastError().empty())
            CLOG(WARNING, "default") << "Single instance: " << m_Instance->LastError();
        return eInstance::kFirst;
    }
    if (!m_Instance->IsRunningElsewhere()) {
        CLOG(WARNING, "default") << "Single instance: " << m_Instance->LastError();
        return eInstance::kFirst;
    }
    // The running window would only come to the front: the start must not
    // end as if what the mistyped switch asked for had been done.
    if (!p_CmdLine->UnknownSwitches().empty()) {
        CLOG(WARNING, "default") << "Another instance runs; a start with an unknown switch is not handed over";
        std::fprintf(stderr, "Kolvane is running already; a start with an unknown switch is not handed over to it.\n");
        return eInstance::kNotHandedOver;
    }
    // The first argument that is no flag (nor the value after "code") is
    // handed over, as the file to open; none: an empty text that brings the
    // running window to the front.
    std::wstring text;
    for (int i = 1; i < argc; ++i) {
        std::wstring argument = Utf8ToWide(argv[i]);
        if (!CKVCmdLineParser::StripFlagMark(argument)) {
            text = Utf8ToWide(argv[i]);
            break;
        }
        if (ToLowerW(argument) == L"code")
            ++i;
    }
    if (m_Instance->HandOver(text)) {
        CLOG(INFO, "default") << "Another instance runs; the start was handed over to it";
        std::printf("Kolvane is running already; the start was handed over to it.\n");
        return eInstance::kHandedOver;
    }
    // The other instance holds the slot but does not answer: go on.
    CLOG(WARNING, "default") << "Single instance: " << m_Instance->LastError();
    return eInstance::kFirst;
}

void CKolvaneApp::ReleaseInstance()
{
    if (!m_Instance)
        return;
    m_Instance->StopListening();
    m_Instance.reset();
}

void CKolvaneApp::SetUserEnvironmentVariable()
{
    const std::wstring exePath = p_Paths->GetExePath();
    if (ToLowerW(GetSystemEnvironmentVariable(kExePathVariable)) == ToLowerW(exePath)) {
        CLOG(INFO, "default") << "Переменная окружения установлена успешно.";
        return;
    }
    if (AppendSystemEnvironmentVariable(kExePathVariable, exePath) != kEnvSetOk)
        CLOG(ERROR, "default") << "Переменная окружения не установлена: " << WideToUtf8(kExePathVariable) << " "
                               << WideToUtf8(exePath);
}

int CKolvaneApp::ReportAndEnd()
{
    std::printf("Data folder:      %s\n", WideToUtf8(p_Paths->GetDataFolder()).c_str());
    std::printf("Database:         %s (schema %.2f%s)\n", WideToUtf8(p_Paths->GetDbPath()).c_str(), GetDBVersion(),
                m_SchemaCurrent ? "" : ", update stopped: see the log");
    std::printf("Log:              %s\n", m_LogFilePath.c_str());
    p_Settings->Load();
    const std::string server = p_Settings->GetExchangeServer();
    std::printf("Exchange server:  %s\n", server.empty() ? "(not set)" : AnsiToUtf8(server).c_str());
    std::printf("Client code:      %d\n", p_Settings->GetUserCode());
    if (m_DisplayProblem.empty())
        std::printf("No desktop session (DISPLAY or WAYLAND_DISPLAY) for the main window; \"kolvane -imp\" runs the "
                    "exchange without it.\n");
    else
        std::printf("No main window: %s; \"kolvane -imp\" runs the exchange without it.\n", m_DisplayProblem.c_str());
    return m_SchemaCurrent ? 0 : 1;
}

int CKolvaneApp::ExitInstance()
{
    CLOG(TRACE, "default") << "Завершение работы приложения.";
    ReleaseInstance();
    // The store is saved only when something in it changed.
    if (p_CryptoStorage && p_SecretStore && p_SecretStore->IsModified())
        p_CryptoStorage->SaveToDB();
    delete p_Scripter;
    p_Scripter = nullptr;
    delete p_WindowsMenager;
    p_WindowsMenager = nullptr;
    delete p_Status;
    p_Status = nullptr;
    delete p_WebService;
    p_WebService = nullptr;
    delete p_Variables;
    p_Variables = nullptr;
    SetCaptionClientCodeSource(nullptr);  // it reads the settings object
    delete p_Settings;
    p_Settings = nullptr;
    // The settings held the parser.
    delete p_CmdLine;
    p_CmdLine = nullptr;
    delete p_Connection;
    p_Connection = nullptr;
    delete p_ResWorker;
    p_ResWorker = nullptr;
    CurlGlobalCleanup();
    delete p_Paths;
    p_Paths = nullptr;
    delete p_Ini;
    p_Ini = nullptr;
    // The ODBC keeper reads the store: it goes first.
    SetOdbcSecretKeeper(nullptr);
    m_OdbcKeeper.reset();
    delete p_CryptoStorage;
    p_CryptoStorage = nullptr;
    delete p_SecretStore;
    p_SecretStore = nullptr;
    CLOG(TRACE, "default") << "END.";
    kv::FlushLog();
    return m_ExitCode;
}
