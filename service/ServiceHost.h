// The update service on Linux: a systemd user unit named after the service,
// and the service itself, a foreground loop that listens on the shared-memory
// queue until SIGTERM (or SIGINT) stops it. SIGUSR1 pauses the worker,
// SIGUSR2 lets it go on.
//
// Installing writes "<service name>.service" into the unit folder (a setting,
// by default $XDG_CONFIG_HOME/systemd/user/) and runs the systemctl program
// (a setting, by default /usr/bin/systemctl) with fixed arguments: "--user
// daemon-reload" and "--user enable <unit>"; removing runs "--user disable
// <unit>", deletes the file and reloads; starting runs "--user start <unit>".
// Failures are logged at the Error level with the texts of the Windows
// service manager's callers, the error code being errno or systemctl's exit
// status.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "SharedMemQueue.h"

// The service states and controls, with the values the service manager uses.
enum : uint32_t {
    kServiceStopped = 1,
    kServiceStartPending = 2,
    kServiceStopPending = 3,
    kServiceRunning = 4,
    kServicePaused = 7,
};
enum : uint32_t {
    kControlStop = 1,
    kControlPause = 2,
    kControlContinue = 3,
    kControlInterrogate = 4,
    kControlShutdown = 5,
};
enum : uint32_t {
    kAcceptStop = 1,
    kAcceptPauseContinue = 2,
};
// The service's exit code when its queue cannot be created.
inline constexpr uint32_t kServiceQueueFailure = 1003;

struct ServiceStatusRecord {
    uint32_t ServiceType = 0;
    uint32_t CurrentState = 0;
    uint32_t ControlsAccepted = 0;
    uint32_t Win32ExitCode = 0;
    uint32_t ServiceSpecificExitCode = 0;
    uint32_t CheckPoint = 0;
    uint32_t WaitHint = 0;
};

struct ServiceUnitSettings {
    std::wstring UnitFolder;     // ends with '/'
    std::string SystemctlPath;   // the program run with the fixed arguments
};
// $XDG_CONFIG_HOME/systemd/user/ (~/.config/systemd/user/ when unset) and
// /usr/bin/systemctl.
ServiceUnitSettings DefaultServiceUnitSettings();

// Runs the program with the arguments (no shell) and waits; its exit status,
// 128 + the signal's number when a signal ended it, or -1 with errno when it
// could not be started.
int RunFixedCommand(const std::string& program, const std::vector<std::string>& arguments);

// Why the program path cannot stand in a unit's ExecStart (not absolute, a
// control character, or a '"', '\' or '\'' that systemd does not take in a
// program path); empty when it can.
std::string UnitProgramPathProblem(const std::wstring& programPath);
// The unit file's text for the program; empty when the path has a problem.
std::string MakeServiceUnitText(const std::wstring& programPath, const std::wstring& displayName);

bool InstallService(const ServiceUnitSettings& settings, const std::wstring& programPath,
                    const std::wstring& serviceName, const std::wstring& displayName);
bool RemoveService(const ServiceUnitSettings& settings, const std::wstring& serviceName);
bool StartInstalledService(const ServiceUnitSettings& settings, const std::wstring& serviceName);

// The service: its status record, the control handler and the worker that
// reads the queue.
class CServiceHost {
public:
    CServiceHost() = default;
    ~CServiceHost();
    CServiceHost(const CServiceHost&) = delete;
    CServiceHost& operator=(const CServiceHost&) = delete;

    // The queue's base name and slot geometry.
    void SetQueueBaseName(const std::string& name) { m_QueueName = name; }
    void SetQueueGeometry(uint32_t slotSize, uint32_t slotCount);
    // How long the paused worker waits between looks at the stop event.
    void SetPausePollMs(int ms) { m_PausePollMs = ms; }
    // The longest single queue wait of the worker (15000 ms).
    void SetReceiveTimeoutMs(int ms) { m_ReceiveTimeoutMs = ms; }

    // Runs the service until it stops: SIGTERM, SIGINT, SIGUSR1 and SIGUSR2
    // (or PostControl) reach the control handler. Returns the service's exit
    // code (0, 1003 when the queue could not be created, or the system error
    // of a failed set-up).
    int ServiceMain();
    // Async-signal-safe: hands a control to the running ServiceMain.
    static void PostControl(uint32_t control);

    void ServiceCtrlHandler(uint32_t control);
    ServiceStatusRecord GetStatus() const;
    bool IsPaused() const { return m_Paused.load() != 0; }

private:
    void ServiceWorkerThread();
    void ReportStatus(uint32_t state, uint32_t accepted, uint32_t exitCode, uint32_t checkPoint);
    void WakeControlLoop();

    mutable std::mutex m_StatusLock;
    ServiceStatusRecord m_Status;
    std::atomic<uint32_t> m_Paused{0};
    CStopEvent m_StopEvent;
    std::thread m_Worker;
    std::mutex m_WorkerLock;
    std::condition_variable m_WorkerEnded;
    bool m_WorkerDone = true;
    std::mutex m_QueueLock;  // the queue's opening and closing against wake-ups
    CSharedMemQueue m_Queue;
    std::string m_QueueName = kUpdateQueueBaseName;
    uint32_t m_SlotSize = 65536;
    uint32_t m_SlotCount = 8;
    int m_PausePollMs = 200;
    int m_ReceiveTimeoutMs = CSharedMemQueue::kReceiveTimeoutMs;
    int m_ControlRead = -1;
};
