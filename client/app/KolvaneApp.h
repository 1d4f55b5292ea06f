// The client's one application object: it builds every long-lived service in
// a fixed order, applies the command line, then runs the windowless exchange
// ("imp") or takes the single-instance slot (a second start hands its
// argument over and ends), and tears the services down in a fixed order.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "platform/sigslot.h"

class CAppPaths;
class CCryptoStorage;
class CIniSettings;
class CKVCmdLineParser;
class CKVConnection;
class CKVResourceDataWorker;
class CKVScripter;
class CKVSecretStore;
class CKVSettings;
class CKVWebService;
class CSecretStoreOdbcKeeper;
class CSingleInstance;
class CStatusQueries;
class CVariables;

// The window registry: the current foreground dialog, the main dialog and
// the window that shows import progress. The windows fill it.
struct CKVWindowsMenager {
    void* currentDialog = nullptr;
    void* mainDialog = nullptr;
    void* importTarget = nullptr;
};

// The exit code of a start without a window whose command line holds a
// switch the program does not know (EX_USAGE).
inline constexpr int kUnknownSwitchExitCode = 64;

class CKolvaneApp : public sigslot::has_slots<sigslot::single_threaded> {
public:
    // Progress of the update program in the windowless run.
    using Progress = std::function<void(int done, int total, const std::string& text)>;
    // Program update: 0 nothing to update, 1 failed, 2 the update program runs
    // and the client must end, 3 failed as the exchange server did not answer
    // the log-in (CKVUpdateProgram::exchangeServerSilent): the run asks no
    // server anything more.
    using UpdateStep = std::function<int(CKolvaneApp& app, const Progress& progress)>;
    // The six uploads; true when every configured upload succeeded.
    using UploadStep = std::function<bool(CKolvaneApp& app)>;

    CKolvaneApp();
    ~CKolvaneApp();
    CKolvaneApp(const CKolvaneApp&) = delete;
    CKolvaneApp& operator=(const CKolvaneApp&) = delete;

    // The whole life of the process; the exit code.
    int Run(int argc, const char* const* argv);

    // The main window and its event loop; the exit code.
    using WindowStep = std::function<int(CKolvaneApp& app)>;

    // The steps of the windowless run provided elsewhere (set before Run).
    static void SetUpdateStep(UpdateStep step);
    static void SetUploadStep(UploadStep step);
    // The windowed start, provided by the program (set before Run); without
    // it, or without a desktop session, the start reports the data folder
    // and database and ends.
    static void SetWindowStep(WindowStep step);
    // A display to open windows on: DISPLAY or WAYLAND_DISPLAY is set and Qt
    // is not told to draw offscreen.
    static bool HasDesktopSession();
    // This start shows windows: not the windowless run, a window step is
    // set, and the desktop session's display answers. Decided once, when the
    // log is open; false before. Messages of a start without windows go to
    // standard error and the log only.
    bool StartsWindows() const { return m_Windowed; }

    // The receiving side of a hand-over from a second start, called on the
    // listener's thread: passes the text to the receiver the main window set.
    void OnInstanceMessage(const std::wstring& text);
    // The main window's receiver (any thread may call it); null: none.
    void SetInstanceReceiver(std::function<void(const std::wstring& text)> receiver);

    // The program ends: a later start no longer hands over to this one but
    // runs as the first (the listener stops, the socket and lock go).
    void ReleaseInstance();

    void SetProgressDlgProgress(int done, int total, std::string text);

    CKVResourceDataWorker* p_ResWorker = nullptr;
    CKVSettings* p_Settings = nullptr;
    CKVWebService* p_WebService = nullptr;
    CVariables* p_Variables = nullptr;
    CKVCmdLineParser* p_CmdLine = nullptr;
    CStatusQueries* p_Status = nullptr;
    CIniSettings* p_Ini = nullptr;
    CAppPaths* p_Paths = nullptr;
    CKVWindowsMenager* p_WindowsMenager = nullptr;
    CKVScripter* p_Scripter = nullptr;
    CKVSecretStore* p_SecretStore = nullptr;
    CCryptoStorage* p_CryptoStorage = nullptr;
    CKVConnection* p_Connection = nullptr;
    std::string m_LogFilePath;

private:
    void InitInstance(int argc, const char* const* argv);
    // Finishes or rolls back an interrupted replacement of the program files
    // and, when it took away the running client, starts the installed one.
    void SettleInterruptedUpdate(int argc, const char* const* argv);
    int ExitInstance();
    void InitLogger();
    void ProcessSettingsFromCMD(int argc, const char* const* argv);
    // Whether this start shows windows (StartsWindows); a display that does
    // not answer is told on standard error and in the log.
    void ChooseWindows();
    // Reports every unknown switch on standard error and in the log, and in
    // a box when windows start; false when there is one and the start is
    // windowless, or an end signal came while the box was shown (it then
    // ends).
    bool AcceptSwitches();
    // The windowless run; its exit code (0 when every step succeeded).
    int ProcessImportData();
    // The single-instance check: this start runs as the first, another
    // instance got the start, or one runs and the start was not handed over
    // because of an unknown switch.
    enum class eInstance { kFirst, kHandedOver, kNotHandedOver };
    eInstance HandOverToRunningInstance(int argc, const char* const* argv);
    void SetUserEnvironmentVariable();
    int ReportAndEnd();

    bool m_SchemaCurrent = false;
    bool m_Windowed = false;
    // Why the desktop session's display cannot take windows; empty: it can,
    // or there is none.
    std::string m_DisplayProblem;
    int m_ExitCode = 0;
    std::unique_ptr<CSecretStoreOdbcKeeper> m_OdbcKeeper;
    std::unique_ptr<CSingleInstance> m_Instance;
    std::mutex m_ReceiverLock;
    std::function<void(const std::wstring& text)> m_InstanceReceiver;
};

// The application object while Run() is going on; null otherwise.
extern CKolvaneApp* g_pApp;
