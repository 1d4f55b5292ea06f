#include "UpdateInstaller.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <filesystem>

#include "AppPaths.h"
#include "Logger.h"
#include "shared/FileUtils.h"
#include "shared/MD5.h"
#include "shared/TextConv.h"

namespace {

std::string Ansi(const char* utf8)
{
    return Utf8ToAnsi(utf8);
}

int PidfdOpen(pid_t pid)
{
    return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
}

bool PidfdSignal(int pidfd, int signal)
{
    return ::syscall(SYS_pidfd_send_signal, pidfd, signal, nullptr, 0) == 0;
}

// Waits until the process behind the descriptor has ended; false on time-out.
bool WaitForPidfd(int pidfd, int timeoutMs)
{
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now()).count();
        pollfd p{pidfd, POLLIN, 0};
        const int rc = ::poll(&p, 1, left > 0 ? static_cast<int>(left) : 0);
        if (rc > 0)
            return true;
        if (rc == 0 || (rc < 0 && errno != EINTR))
            return false;
    }
}

bool SameFolder(const std::wstring& a, const std::wstring& b)
{
    std::error_code error;
    const std::filesystem::path pa(PathToNative(a)), pb(PathToNative(b));
    return !a.empty() && !b.empty() && std::filesystem::equivalent(pa, pb, error) && !error;
}

bool StartProgram(const std::wstring& commandLine, const std::wstring& folder)
{
    CProcessLauncher launcher;
    launcher.m_commandLine = commandLine;
    launcher.m_workingFolder = folder;
    if (!launcher.Start()) {
        CLogger::Error(Ansi("Не удалось запустить программу после обновления. ") + WideToAnsi(launcher.GetLastErrorText()));
        return false;
    }
    return true;
}

}  // namespace

bool IUpdateFileWriter::WriteAll(int fd, const uint8_t* data, size_t size)
{
    size_t done = 0;
    while (done < size) {
        const ssize_t n = ::write(fd, data + done, size - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return false;
        if (n == 0) {
            errno = EIO;
            return false;
        }
        done += static_cast<size_t>(n);
    }
    return true;
}

UpdateInstallerSettings DefaultUpdateInstallerSettings()
{
    UpdateInstallerSettings settings;
    settings.ProgramFolder = GetProgramFolder();
    settings.SiblingExecutable = settings.ProgramFolder + L"MarvelloApp";
    return settings;
}

bool IsOwnExecutableName(const std::string& name)
{
    return name == "ravolt32" || OwnProgramToRun(name) == name;
}

bool TerminateMarvelloProcesses(const UpdateInstallerSettings& settings)
{
    const std::string wanted = PathToNative(settings.SiblingExecutable);
    DIR* proc = ::opendir("/proc");
    if (!proc || wanted.empty()) {
        if (proc)
            ::closedir(proc);
        return false;
    }
    std::vector<int> ended;
    while (dirent* entry = ::readdir(proc)) {
        char* end = nullptr;
        const long pid = std::strtol(entry->d_name, &end, 10);
        if (pid <= 0 || *end != '\0' || pid == ::getpid())
            continue;
        // The descriptor binds what follows to this process, whatever
        // happens to its id meanwhile.
        const int pidfd = PidfdOpen(static_cast<pid_t>(pid));
        if (pidfd < 0)
            continue;
        const std::string base = std::string("/proc/") + std::to_string(pid);
        struct stat st {};
        char exe[4096];
        const ssize_t n = ::readlink((base + "/exe").c_str(), exe, sizeof(exe) - 1);
        if (::stat(base.c_str(), &st) == 0 && st.st_uid == ::getuid() && n > 0 &&
            std::string(exe, static_cast<size_t>(n)) == wanted && PidfdSignal(pidfd, SIGTERM)) {
            ended.push_back(pidfd);
            continue;
        }
        ::close(pidfd);
    }
    ::closedir(proc);
    for (int pidfd : ended) {
        if (!WaitForPidfd(pidfd, settings.SiblingStopTimeoutMs)) {
            PidfdSignal(pidfd, SIGKILL);
            WaitForPidfd(pidfd, settings.SiblingStopTimeoutMs);
        }
        ::close(pidfd);
    }
    return !ended.empty();
}

// ---------------------------------------------------------------------------

CKVUpdateInstaller::CKVUpdateInstaller(CKVUpdate& update, UpdateInstallerSettings settings)
    : m_Update(update), m_Settings(std::move(settings))
{
    m_Settings.ProgramFolder = AddTrailingBackslash(m_Settings.ProgramFolder);
}

bool CKVUpdateInstaller::CheckTargetFolder() const
{
    if (SameFolder(AnsiToWide(m_Update.TargetFolder), m_Settings.ProgramFolder))
        return true;
    CLogger::Error(Ansi("Папка программы в описании обновления не совпадает с папкой программы обновления: ") +
                   m_Update.TargetFolder);
    return false;
}

bool CKVUpdateInstaller::LoadFileContents()
{
    const CKVUpdateFilesInfo& files = m_Update.FilesInfo;
    m_Contents.assign(files.Size(), {});
    bool result = true;
    for (size_t i = 0; i < files.Size(); ++i) {
        const CKVUpdateFileItem& item = *files.At(i);
        if (!item.isUpdate)
            continue;
        std::wstring source = AnsiToWide(m_Update.UpdateFolder + item.FileName);
        if (!FileExists(source) && !item.TempFileName.empty())
            source = AnsiToWide(m_Update.UpdateFolder + item.TempFileName);
        bool good = item.SizeByte >= 0 && static_cast<uint64_t>(item.SizeByte) <= m_Settings.MaxFileSize &&
                    FileExists(source) && FindFileSize(source) == static_cast<uint64_t>(item.SizeByte) &&
                    ReadFileToBuffer(source, m_Contents[i]) &&
                    m_Contents[i].size() == static_cast<uint64_t>(item.SizeByte);
        if (good) {
            CMD5 md5;
            md5.Add(m_Contents[i].data(), m_Contents[i].size());
            good = md5.GetHash() == ToLowerA(item.MD5);
        }
        if (!good) {
            CLogger::Error(Ansi("Обнаружено расхождение в данных файла: ") + item.FileName);
            m_Contents[i].clear();
            result = false;
        }
    }
    return result;
}

void CKVUpdateInstaller::WaitForProcessId()
{
    if (m_ClientPid <= 0)
        return;
    const int pidfd = PidfdOpen(m_ClientPid);
    if (pidfd < 0)
        return;  // already ended
    if (!WaitForPidfd(pidfd, m_Settings.WaitTimeoutMs))
        CLogger::Info(Ansi("Ожидание завершения процесса с ID ") + std::to_string(m_ClientPid) +
                      Ansi(" завершилось по таймауту в ") + std::to_string(m_Settings.WaitTimeoutMs / 1000) +
                      Ansi(" сек."));
    ::close(pidfd);
}

bool CKVUpdateInstaller::UpdateAppFiles()
{
    const CKVUpdateFilesInfo& files = m_Update.FilesInfo;
    if (m_Contents.size() != files.Size())
        m_Contents.resize(files.Size());
    std::vector<Replaced> replaced;
    for (size_t i = 0; i < files.Size(); ++i) {
        const CKVUpdateFileItem& item = *files.At(i);
        if (!item.isUpdate) {
            CLogger::Info(Ansi("Файл пропущен из-за настроек обновления. ") + item.FileName);
            continue;
        }
        CLogger::Info(Ansi("Обновление файла ") + m_Update.UpdateFolder + item.FileName);
        std::wstring confined;
        if (!ConfineToFolder(m_Settings.ProgramFolder, AnsiToWide(item.FileName), confined)) {
            CLogger::Error(Ansi("Ошибка обновления: Недопустимое имя файла. ") + item.FileName);
            RollBack(replaced);
            return false;
        }
        Replaced step;
        step.target = PathToNative(confined);
        step.backup = step.target + ".old";
        const std::string targetAnsi = WideToAnsi(confined);

        struct stat st {};
        if (::lstat(step.backup.c_str(), &st) == 0 && !S_ISDIR(st.st_mode))
            ::unlink(step.backup.c_str());
        mode_t mode = IsOwnExecutableName(item.FileName) ? 0755 : 0644;
        if (::lstat(step.target.c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
            mode = st.st_mode & 07777;
            if (::rename(step.target.c_str(), step.backup.c_str()) != 0) {
                CLogger::Error(Ansi("Ошибка обновления: Не удалось переименовать файл. ") + targetAnsi +
                               Ansi(" Код ошибки ") + std::to_string(errno));
                RollBack(replaced);
                return false;
            }
            step.hadOriginal = true;
        }
        // From here the step is undone with the others.
        const int fd = ::open(step.target.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
        if (fd < 0) {
            CLogger::Error(Ansi("Ошибка обновления: Не удалось создать файл. ") + targetAnsi + Ansi(" Код ошибки ") +
                           std::to_string(errno));
            if (step.hadOriginal)
                ::rename(step.backup.c_str(), step.target.c_str());
            RollBack(replaced);
            return false;
        }
        replaced.push_back(step);
        const std::vector<uint8_t>& content = m_Contents[i];
        bool written = content.size() == static_cast<uint64_t>(item.SizeByte) &&
                       m_Writer->WriteAll(fd, content.data(), content.size());
        int error = written ? 0 : (errno ? errno : EIO);
        if (written && ::fchmod(fd, mode) != 0) {
            written = false;
            error = errno;
        }
        if (::close(fd) != 0 && written) {
            written = false;
            error = errno;
        }
        if (!written) {
            CLogger::Error(
                Ansi("Ошибка обновления: Не удалось записать данные в файл или данные записаны частично. ") +
                targetAnsi + Ansi(" Код ошибки ") + std::to_string(error));
            RollBack(replaced);
            return false;
        }
        // "Modified" counts seconds since 1970 in UTC: the file gets exactly
        // that time.
        const timespec times[2] = {{static_cast<time_t>(item.Modified), 0}, {static_cast<time_t>(item.Modified), 0}};
        if (::utimensat(AT_FDCWD, step.target.c_str(), times, AT_SYMLINK_NOFOLLOW) != 0)
            CLogger::Warning(Ansi("Ошибка обновления: Не получилось обновить дату файла и атрубуты. ") + targetAnsi +
                             Ansi(" Код ошибки ") + std::to_string(errno));
    }
    for (const Replaced& step : replaced)
        if (step.hadOriginal)
            ::unlink(step.backup.c_str());
    return true;
}

void CKVUpdateInstaller::RollBack(std::vector<Replaced>& replaced)
{
    bool whole = true;
    for (auto it = replaced.rbegin(); it != replaced.rend(); ++it) {
        if (::unlink(it->target.c_str()) != 0 && errno != ENOENT)
            whole = false;
        if (it->hadOriginal && ::rename(it->backup.c_str(), it->target.c_str()) != 0) {
            whole = false;
            CLogger::Error(Ansi("Ошибка обновления: Не удалось восстановить файл. ") + it->target);
        }
    }
    replaced.clear();
    CLogger::Error(whole ? Ansi("Обновление отменено: файлы программы восстановлены.")
                         : Ansi("Обновление отменено: не все файлы программы удалось восстановить."));
}

bool CKVUpdateInstaller::RunUpdatedApp(eRunType /*type*/)
{
    // Only the program's own executables, from the program folder.
    const std::string app = OwnProgramToRun(m_Update.AppToRun);
    std::wstring commandLine = L"\"" + m_Settings.ProgramFolder + AnsiToWide(app) + L"\" ";
    commandLine += AnsiToWide(m_Update.Params);
    return StartProgram(commandLine, m_Settings.ProgramFolder);
}

bool CKVUpdateInstaller::StartMarvello()
{
    return StartProgram(L"\"" + m_Settings.SiblingExecutable + L"\" ", m_Settings.ProgramFolder);
}
