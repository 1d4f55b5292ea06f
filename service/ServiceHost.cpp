/*
 * Installs, removes and starts a systemd user unit through systemctl, and runs the service itself
 * as a control loop with one worker thread. PostControl, also used by the signal handler, writes
 * one byte to a pipe; ServiceMain reads it and hands it to ServiceCtrlHandler, which changes the
 * shared status and pause flag or stops the worker. The worker passes copies of queue messages to
 * HandleQueueMessage, and when it ends it records the status and wakes the loop. The status and
 * the worker's done flag have separate mutexes.
 */
#include "ServiceHost.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <algorithm>
#include <cstdlib>

#include <easylogging++.h>
#include <fmt/format.h>

#include "Logger.h"
#include "shared/FileUtils.h"
#include "shared/PrivateFiles.h"
#include "shared/TextConv.h"

extern char** environ;

namespace {

// The write end of the running service's control pipe (-1: none).
std::atomic<int> g_ControlWrite{-1};

std::string UnitName(const std::wstring& serviceName)
{
    return WideToUtf8(serviceName) + ".service";
}

std::wstring UnitPath(const ServiceUnitSettings& settings, const std::wstring& serviceName)
{
    return AddTrailingBackslash(settings.UnitFolder) + serviceName + L".service";
}

// A service name is used in a file name and as systemctl's argument.
bool IsUsableServiceName(const std::wstring& name)
{
    // 200 ASCII characters plus ".service" make 208 bytes, below the usual 255-byte limit for a
    // file name. The allowed set has no '/', so the name cannot lead out of the unit folder.
    if (name.empty() || name.size() > 200)
        return false;
    for (wchar_t c : name)
        if (!((c >= L'a' && c <= L'z') || (c >= L'A' && c <= L'Z') || (c >= L'0' && c <= L'9') || c == L'_' ||
              c == L'-' || c == L'.'))
            return false;
    return name[0] != L'.';
}

int Systemctl(const ServiceUnitSettings& settings, std::vector<std::string> arguments)
{
    arguments.insert(arguments.begin(), "--user");
    return RunFixedCommand(settings.SystemctlPath, arguments);
}

// Runs as a signal handler, so it does nothing but post a byte; the real work happens later on the
// control loop's thread.
void SignalToControl(int signal)
{
    switch (signal) {
    case SIGTERM:
    case SIGINT:
        CServiceHost::PostControl(kControlStop);
        break;
    case SIGUSR1:
        CServiceHost::PostControl(kControlPause);
        break;
    case SIGUSR2:
        CServiceHost::PostControl(kControlContinue);
        break;
    default:
        break;
    }
}

}  // namespace

ServiceUnitSettings DefaultServiceUnitSettings()
{
    ServiceUnitSettings settings;
    const char* config = std::getenv("XDG_CONFIG_HOME");
    std::string folder;
    if (config && config[0] == '/') {
        folder = config;
    } else {
        const char* home = std::getenv("HOME");
        folder = std::string(home ? home : "") + "/.config";
    }
    folder += "/systemd/user/";
    settings.UnitFolder = Utf8ToWide(folder);
    settings.SystemctlPath = "/usr/bin/systemctl";
    return settings;
}

// Runs the program without a shell and waits for it. The result is its exit code, 128 plus the
// signal number if a signal ended it (SIGKILL, 9, gives 137), or -1 with errno set if it could not
// be started or waited for.
int RunFixedCommand(const std::string& program, const std::vector<std::string>& arguments)
{
    std::vector<std::string> args;
    args.push_back(program);
    args.insert(args.end(), arguments.begin(), arguments.end());
    // argv points into the strings of args, so args must be complete before this and stay
    // unchanged until the spawn.
    std::vector<char*> argv;
    for (auto& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addclosefrom_np(&actions, 3);
    pid_t child = 0;
    const int rc = ::posix_spawn(&child, program.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) {
        errno = rc;
        return -1;
    }
    int status = 0;
    while (::waitpid(child, &status, 0) < 0) {
        if (errno != EINTR)
            return -1;
    }
    if (WIFEXITED(status))
        return WEXITSTATUS(status);
    return 128 + WTERMSIG(status);
}

std::string UnitProgramPathProblem(const std::wstring& programPath)
{
    const std::string path = WideToUtf8(programPath);
    if (path.empty() || path[0] != '/')
        return "the program path is not absolute";
    for (char c : path) {
        // The cast matters where char is signed: bytes of non-ASCII UTF-8 would be negative and
        // count as control characters. A line break in the path would end the ExecStart line
        // early.
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f)
            return "the program path holds a control character";
        // systemd refuses these in the program path of ExecStart, quoted or
        // escaped alike.
        if (c == '"' || c == '\\' || c == '\'')
            return std::string("the program path holds the character ") + c +
                   ", which systemd does not take in a unit; install the program in a folder without it";
    }
    return {};
}

std::string MakeServiceUnitText(const std::wstring& programPath, const std::wstring& displayName)
{
    if (!UnitProgramPathProblem(programPath).empty())
        return {};
    std::string quoted;
    // systemd expands '%' specifiers, so a literal one is doubled: /opt/50%/app becomes
    // /opt/50%%/app.
    for (char c : WideToUtf8(programPath)) {
        if (c == '%')
            quoted += "%%";
        else
            quoted += c;
    }
    std::string description;
    // A line break in the display name would start a new line of the unit, so control characters
    // turn into blanks.
    for (char c : WideToUtf8(displayName)) {
        if (static_cast<unsigned char>(c) < 0x20)
            description += ' ';
        else if (c == '%')
            description += "%%";
        else
            description += c;
    }
    std::string text = "[Unit]\nDescription=";
    text += description;
    text += "\n\n[Service]\nType=simple\nExecStart=\"";
    text += quoted;
    text += "\"\nRestart=no\n\n[Install]\nWantedBy=default.target\n";
    return text;
}

// Writes the unit file, then has systemd reload and enable it. Once the file is created, a failure
// in a later step removes it again, so the install can be repeated.
bool InstallService(const ServiceUnitSettings& settings, const std::wstring& programPath,
                    const std::wstring& serviceName, const std::wstring& displayName)
{
    if (!IsUsableServiceName(serviceName)) {
        CLogger::Error(fmt::format("Failed to create service {}, error code = {}", WideToUtf8(serviceName), EINVAL));
        return false;
    }
    const std::string problem = UnitProgramPathProblem(programPath);
    if (!problem.empty()) {
        CLogger::Error(fmt::format("Failed to create service {}, error code = {}: {}: {}", WideToUtf8(serviceName),
                                   EINVAL, problem, WideToUtf8(programPath)));
        return false;
    }
    const std::string text = MakeServiceUnitText(programPath, displayName);
    if (!CreatePrivateFolder(settings.UnitFolder)) {
        CLogger::Error(fmt::format("OpenSCManager failed, error code = {}", errno));
        return false;
    }
    const std::string path = PathToNative(UnitPath(settings, serviceName));
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) {
        CLogger::Error(fmt::format("Failed to create service {}, error code = {}", WideToUtf8(serviceName), errno));
        return false;
    }
    size_t done = 0;
    int error = 0;
    while (done < text.size()) {
        const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            error = n < 0 ? errno : EIO;
            break;
        }
        done += static_cast<size_t>(n);
    }
    if (::close(fd) != 0 && error == 0)
        error = errno;
    if (error != 0) {
        ::unlink(path.c_str());
        CLogger::Error(fmt::format("Failed to create service {}, error code = {}", WideToUtf8(serviceName), error));
        return false;
    }
    const int reload = Systemctl(settings, {"daemon-reload"});
    const int enable = reload == 0 ? Systemctl(settings, {"enable", UnitName(serviceName)}) : reload;
    if (enable != 0) {
        // errno belongs to the failed systemctl call and is read now, before unlink and the second
        // reload can change it.
        const int code = enable < 0 ? errno : enable;
        // A unit left behind would make every later install fail with
        // "file exists".
        if (::unlink(path.c_str()) == 0 && reload == 0)
            Systemctl(settings, {"daemon-reload"});
        CLogger::Error(fmt::format("Failed to create service {}, error code = {}", WideToUtf8(serviceName), code));
        return false;
    }
    return true;
}

bool RemoveService(const ServiceUnitSettings& settings, const std::wstring& serviceName)
{
    const std::wstring unit = UnitPath(settings, serviceName);
    struct stat st {};
    // The name is checked first, so lstat is not tried for an unusable one. lstat does not follow
    // a symbolic link, so a link is refused like a missing file, with ENOENT.
    if (!IsUsableServiceName(serviceName) || ::lstat(PathToNative(unit).c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
        CLogger::Error(fmt::format("OpenService failed, error code = {}", IsUsableServiceName(serviceName) ? ENOENT : EINVAL));
        return false;
    }
    // A unit that systemd no longer knows is still removed.
    Systemctl(settings, {"disable", UnitName(serviceName)});
    if (::unlink(PathToNative(unit).c_str()) != 0) {
        CLogger::Error(fmt::format("Failed to delete service {}", WideToUtf8(serviceName)));
        return false;
    }
    Systemctl(settings, {"daemon-reload"});
    CLogger::Error(fmt::format("Service {} removed", WideToUtf8(serviceName)));
    return true;
}

bool StartInstalledService(const ServiceUnitSettings& settings, const std::wstring& serviceName)
{
    const std::wstring unit = UnitPath(settings, serviceName);
    struct stat st {};
    if (!IsUsableServiceName(serviceName) || ::lstat(PathToNative(unit).c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
        CLogger::Error(fmt::format("OpenService failed, error code = {}", IsUsableServiceName(serviceName) ? ENOENT : EINVAL));
        return false;
    }
    const int rc = Systemctl(settings, {"start", UnitName(serviceName)});
    if (rc != 0) {
        CLogger::Error(fmt::format("StartService failed, error code = {}", rc < 0 ? errno : rc));
        return false;
    }
    return true;
}

// ---------------------------------------------------------------------------

CServiceHost::~CServiceHost()
{
    if (m_Worker.joinable()) {
        m_StopEvent.Set();
        {
            std::lock_guard<std::mutex> lock(m_QueueLock);
            m_Queue.WakeListeners();
        }
        m_Worker.join();
    }
}

// Takes no lock: the worker reads both values when it starts, so call this before ServiceMain.
void CServiceHost::SetQueueGeometry(uint32_t slotSize, uint32_t slotCount)
{
    m_SlotSize = slotSize;
    m_SlotCount = slotCount;
}

ServiceStatusRecord CServiceHost::GetStatus() const
{
    std::lock_guard<std::mutex> lock(m_StatusLock);
    return m_Status;
}

void CServiceHost::ReportStatus(uint32_t state, uint32_t accepted, uint32_t exitCode, uint32_t checkPoint)
{
    std::lock_guard<std::mutex> lock(m_StatusLock);
    m_Status.ServiceType = 16;
    m_Status.CurrentState = state;
    m_Status.ControlsAccepted = accepted;
    m_Status.Win32ExitCode = exitCode;
    m_Status.ServiceSpecificExitCode = 0;
    m_Status.CheckPoint = checkPoint;
}

// Called from the signal handler, so it uses only an atomic load and write, and restores errno for
// the interrupted code. Only the low byte is sent: 256 would arrive as 0, which the loop takes as
// a mere wake-up.
void CServiceHost::PostControl(uint32_t control)
{
    const int fd = g_ControlWrite.load();
    if (fd < 0)
        return;
    const uint8_t byte = static_cast<uint8_t>(control);
    const int saved = errno;
    [[maybe_unused]] ssize_t n = ::write(fd, &byte, 1);
    errno = saved;
}

void CServiceHost::WakeControlLoop()
{
    PostControl(0);
}

int CServiceHost::ServiceMain()
{
    int fds[2];
    // Non-blocking matters at both ends: the drain loop below stops when read finds the pipe
    // empty, and a signal handler must not hang on a full pipe.
    if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0)
        return errno;
    int expected = -1;
    if (!g_ControlWrite.compare_exchange_strong(expected, fds[1])) {
        // One service loop per process.
        ::close(fds[0]);
        ::close(fds[1]);
        return EBUSY;
    }
    m_ControlRead = fds[0];

    // The handlers go in after the pipe is published, so an early signal already has a descriptor
    // to write to; the old ones are kept for restoring.
    struct sigaction action {};
    action.sa_handler = SignalToControl;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    struct sigaction previous[4];
    const int signals[4] = {SIGTERM, SIGINT, SIGUSR1, SIGUSR2};
    for (int i = 0; i < 4; ++i)
        ::sigaction(signals[i], &action, &previous[i]);

    ReportStatus(kServiceStartPending, 0, 0, 0);
    m_StopEvent.Reset();
    m_Paused = 0;
    // Running is reported before the thread starts; done afterwards, it could overwrite the
    // Stopped state of a worker that failed at once.
    ReportStatus(kServiceRunning, kAcceptStop | kAcceptPauseContinue, 0, 0);
    {
        std::lock_guard<std::mutex> lock(m_WorkerLock);
        m_WorkerDone = false;
    }
    m_Worker = std::thread([this] { ServiceWorkerThread(); });

    // The control loop: one byte a control, 0 when the worker has ended.
    for (;;) {
        if (GetStatus().CurrentState == kServiceStopped)
            break;
        pollfd p{m_ControlRead, POLLIN, 0};
        // The one-second timeout has the status checked even when no byte arrives. SA_RESTART does
        // not restart poll, so EINTR after a signal is normal and the byte is read next.
        const int rc = ::poll(&p, 1, 1000);
        if (rc < 0 && errno != EINTR)
            break;
        uint8_t byte = 0;
        while (::read(m_ControlRead, &byte, 1) == 1) {
            if (byte != 0)
                ServiceCtrlHandler(byte);
        }
    }

    if (m_Worker.joinable())
        m_Worker.join();
    // Teardown order matters: handlers are restored first, then the descriptor is withdrawn, and
    // only then is the pipe closed, so a late signal does not write to a closed or reused number.
    for (int i = 0; i < 4; ++i)
        ::sigaction(signals[i], &previous[i], nullptr);
    g_ControlWrite = -1;
    ::close(fds[1]);
    ::close(m_ControlRead);
    m_ControlRead = -1;
    return static_cast<int>(GetStatus().Win32ExitCode);
}

// Runs on the control loop's thread, so it may join the worker. A control that does not fit the
// current state is ignored, for example Continue while running.
void CServiceHost::ServiceCtrlHandler(uint32_t control)
{
    switch (control) {
    case kControlStop:
    case kControlShutdown: {
        const uint32_t state = GetStatus().CurrentState;
        // systemd cannot continue a paused service before stopping it, so a
        // stop is taken while paused too.
        if (state != kServiceRunning && state != kServicePaused)
            return;
        // StopPending has to be set before the event. The worker looks at this state when it ends,
        // and would otherwise report Stopped by itself.
        ReportStatus(kServiceStopPending, 0, 0, 4);
        m_StopEvent.Set();
        {
            std::lock_guard<std::mutex> lock(m_QueueLock);
            m_Queue.WakeListeners();
        }
        {
            // The second is only a limit for logging; the join after it waits as long as the
            // worker needs.
            std::unique_lock<std::mutex> lock(m_WorkerLock);
            if (!m_WorkerEnded.wait_for(lock, std::chrono::milliseconds(1000), [this] { return m_WorkerDone; }))
                CLogger::Error("Kolvane update service: the worker did not end within a second");
        }
        if (m_Worker.joinable())
            m_Worker.join();
        // The worker has stored its exit code by now; GetStatus copies it before ReportStatus
        // takes the same lock.
        ReportStatus(kServiceStopped, 0, GetStatus().Win32ExitCode, 0);
        break;
    }
    case kControlPause:
        if (GetStatus().CurrentState != kServiceRunning)
            return;
        m_Paused = 1;
        ReportStatus(kServicePaused, kAcceptStop | kAcceptPauseContinue, 0, 0);
        break;
    case kControlContinue:
        if (GetStatus().CurrentState != kServicePaused)
            return;
        m_Paused = 0;
        ReportStatus(kServiceRunning, kAcceptStop | kAcceptPauseContinue, 0, 0);
        break;
    default:
        break;
    }
}

void CServiceHost::ServiceWorkerThread()
{
    CLOG(TRACE, "default") << "Kolvane update service : ServiceWorkerThread : Entry";
    uint32_t exitCode = 0;
    bool created = false;
    {
        std::lock_guard<std::mutex> lock(m_QueueLock);
        m_Queue.SetBaseName(m_QueueName);
        created = m_Queue.Create(m_SlotSize, m_SlotCount);
    }
    if (!created) {
        exitCode = kServiceQueueFailure;
    } else {
        std::vector<uint8_t> buffer(m_SlotSize);
        for (;;) {
            // While paused the worker waits on the stop event, so a stop need not wait for a
            // Continue, which itself is noticed after at most about m_PausePollMs.
            if (m_Paused.load() != 0) {
                if (m_StopEvent.WaitFor(m_PausePollMs))
                    break;
                continue;
            }
            uint32_t* state = nullptr;
            const uint8_t* data = m_Queue.Receive(&m_StopEvent, state, m_ReceiveTimeoutMs);
            if (data) {
                // The length is the slot's size capped by the buffer, not the length of the
                // message: with a 4096-byte buffer and 1024-byte slots, 1024 bytes are passed on.
                const size_t length = std::min<size_t>(buffer.size(), m_Queue.GetSlotSize());
                std::copy(data, data + length, buffer.begin());
                m_Queue.FreeSlot(state);
                if (length > 0)
                    HandleQueueMessage(buffer.data(), length);
            }
            if (!m_Queue.IsOpen() || m_Queue.IsStopFlagSet() || m_StopEvent.IsSet())
                break;
        }
        if (m_Queue.IsOpen())
            m_Queue.StopAll();
    }
    {
        std::lock_guard<std::mutex> lock(m_QueueLock);
        m_Queue.Close();
    }
    {
        std::lock_guard<std::mutex> lock(m_StatusLock);
        // A stop requested by the handler keeps its pending state until the
        // handler reports the end.
        if (m_Status.CurrentState != kServiceStopPending) {
            m_Status.CurrentState = kServiceStopped;
            m_Status.ControlsAccepted = kAcceptStop;
            m_Status.CheckPoint = 0;
            m_Status.WaitHint = 0;
        }
        m_Status.Win32ExitCode = exitCode;
    }
    {
        // The flag changes under the lock that wait_for uses, so the handler cannot miss the
        // notification.
        std::lock_guard<std::mutex> lock(m_WorkerLock);
        m_WorkerDone = true;
    }
    m_WorkerEnded.notify_all();
    // Sent after the status is set: the control loop wakes, finds Stopped and leaves without
    // waiting out its poll.
    WakeControlLoop();
}
