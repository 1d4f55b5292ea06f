/*
 * Installs an update that has already been downloaded: it reads the new files into memory, checks
 * them, swaps them into the program folder as one set and starts programs again. LoadFileContents
 * fills m_Contents, which runs parallel to the description's file list by index, and
 * UpdateAppFiles installs from that memory, so loading has to come first. Processes are ended or
 * waited for through pid descriptors, which stay bound to one process even if its id is reused.
 * Failures are mostly reported as a false result plus a log line, with errno carrying the cause
 * between the file helpers.
 */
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
#include "shared/FileReplacement.h"
#include "shared/FileUtils.h"
#include "shared/MD5.h"
#include "shared/TextConv.h"

namespace {

// Source literals are UTF-8, while the description's strings are in the narrow ANSI encoding;
// converting first lets both be joined in one log line.
std::string Ansi(const char* utf8)
{
    return Utf8ToAnsi(utf8);
}

std::string Shown(const std::string& name)
{
    return kv::files::ShownFileName(name);
}

int PidfdOpen(pid_t pid)
{
    return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
}

// A null siginfo makes the kernel fill it in as kill() would; the flags argument must be 0 here.
bool PidfdSignal(int pidfd, int signal)
{
    return ::syscall(SYS_pidfd_send_signal, pidfd, signal, nullptr, 0) == 0;
}

// Waits until the process behind the descriptor has ended; false on time-out.
bool WaitForPidfd(int pidfd, int timeoutMs)
{
    // A fixed deadline on the steady clock keeps the total wait bounded: if a signal interrupts
    // poll after 2000 of 3000 ms, the next round waits about 1000 ms, not 3000. Clock changes do
    // not affect it.
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now()).count();
        pollfd p{pidfd, POLLIN, 0};
        // A pid descriptor becomes readable when its process ends. With no time left the timeout
        // is 0, not negative, since a negative value would make poll wait without limit.
        const int rc = ::poll(&p, 1, left > 0 ? static_cast<int>(left) : 0);
        if (rc > 0)
            return true;
        if (rc == 0 || (rc < 0 && errno != EINTR))
            return false;
    }
}

// Compares the folders themselves (device and inode), not their spelling, so a trailing slash or a
// link makes no difference. An empty name or a folder that cannot be examined counts as different.
bool SameFolder(const std::wstring& a, const std::wstring& b)
{
    std::error_code error;
    const std::filesystem::path pa(PathToNative(a)), pb(PathToNative(b));
    return !a.empty() && !b.empty() && std::filesystem::equivalent(pa, pb, error) && !error;
}

// Reads the file 'name' beneath the folder (following no link) when it holds
// exactly 'size' bytes; false with errno set otherwise (ENOENT: no such
// file).
bool ReadDownloadedFile(const std::string& folder, const std::string& name, uint64_t size, std::vector<uint8_t>& out)
{
    out.clear();
    kv::files::UniqueFd root = kv::files::OpenFolder(folder);
    if (!root)
        return false;
    kv::files::UniqueFd fd = kv::files::OpenBeneath(root.Get(), name, O_RDONLY);
    struct stat st {};
    if (!fd || ::fstat(fd.Get(), &st) != 0)
        return false;
    // The size is checked before the buffer is allocated, so memory use follows the size the
    // caller has already limited. EINVAL keeps this case apart from ENOENT, on which
    // LoadFileContents tries the second name.
    if (!S_ISREG(st.st_mode) || static_cast<uint64_t>(st.st_size) != size) {
        errno = EINVAL;
        return false;
    }
    out.resize(static_cast<size_t>(size));
    size_t done = 0;
    while (done < out.size()) {
        const ssize_t n = ::read(fd.Get(), out.data() + done, out.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        // A read of 0 bytes here means the file became shorter after fstat; it is reported as EIO
        // because read sets no errno at end of file. The buffer may then be partly filled, and the
        // caller must discard it.
        if (n <= 0) {
            errno = n == 0 ? EIO : errno;
            return false;
        }
        done += static_cast<size_t>(n);
    }
    return true;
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

// Continues after short writes: with 100 bytes and a first write of 60, the next call starts at
// offset 60 with 40 left. A write of 0 bytes becomes EIO, since retrying it could loop forever.
// Size 0 succeeds without a write.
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

// The answer decides the mode in UpdateAppFiles: 0755 for these names, 0644 for others. Apart from
// the updater itself, a name qualifies when OwnProgramToRun gives it back unchanged.
bool IsOwnExecutableName(const std::string& name)
{
    return name == "ravolt32" || OwnProgramToRun(name) == name;
}

// Works in two passes: first SIGTERM to every match, then the waits, so the processes shut down
// side by side. True means at least one process was signalled, not that its end was confirmed.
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
        // Keeps purely numeric entries: "self" parses to 0 and a name with trailing letters leaves
        // *end nonzero. The updater's own process is left out.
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
        // readlink adds no terminating zero, so the string below is built from the returned length
        // n.
        const ssize_t n = ::readlink((base + "/exe").c_str(), exe, sizeof(exe) - 1);
        if (::stat(base.c_str(), &st) == 0 && st.st_uid == ::getuid() && n > 0 &&
            std::string(exe, static_cast<size_t>(n)) == wanted && PidfdSignal(pidfd, SIGTERM)) {
            // The descriptor stays open for the second pass, which closes it; entries that do not
            // match are closed at once.
            ended.push_back(pidfd);
            continue;
        }
        ::close(pidfd);
    }
    ::closedir(proc);
    // The timeout applies per process and twice: with 3000 ms, a process that ignores SIGTERM gets
    // SIGKILL after 3 seconds and then up to 3 more to disappear.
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
    // Later code appends file names directly to ProgramFolder, so it must end with a separator.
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

// Goes on after a bad file so that the log names each one that fails. Skipped items keep an empty
// entry, which preserves the index match with the file list.
bool CKVUpdateInstaller::LoadFileContents()
{
    const CKVUpdateFilesInfo& files = m_Update.FilesInfo;
    m_Contents.assign(files.Size(), {});
    bool result = true;
    for (size_t i = 0; i < files.Size(); ++i) {
        const CKVUpdateFileItem& item = *files.At(i);
        if (!item.isUpdate)
            continue;
        const std::string folder = PathToNative(AnsiToWide(m_Update.UpdateFolder));
        // The negative check must precede the cast: -1 as uint64_t would be a huge number.
        bool good = item.SizeByte >= 0 && static_cast<uint64_t>(item.SizeByte) <= m_Settings.MaxFileSize;
        if (good) {
            const uint64_t size = static_cast<uint64_t>(item.SizeByte);
            good = ReadDownloadedFile(folder, item.FileName, size, m_Contents[i]);
            // Only a missing file leads to the temporary name; one that exists with the wrong size
            // fails at once.
            if (!good && errno == ENOENT && !item.TempFileName.empty())
                good = ReadDownloadedFile(folder, item.TempFileName, size, m_Contents[i]);
        }
        if (good) {
            CMD5 md5;
            md5.Add(m_Contents[i].data(), m_Contents[i].size());
            // The description's hash is lowered first, so its letter case does not matter.
            good = md5.GetHash() == ToLowerA(item.MD5);
        }
        if (!good) {
            CLogger::Error(Ansi("Обнаружено расхождение в данных файла: ") + Shown(item.FileName));
            m_Contents[i].clear();
            result = false;
        }
    }
    return result;
}

// A time-out is only logged and the caller is not told, so returning does not prove that the
// client has ended. Without a positive process id there is no wait.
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
    const std::string folder = PathToNative(m_Settings.ProgramFolder);
    kv::files::CFileSetReplacement replacement(folder);
    // m_Writer is looked up at each write, so the writer set last is the one used.
    replacement.SetWriter([this](int fd, const uint8_t* data, size_t size) { return m_Writer->WriteAll(fd, data, size); });
    bool any = false;
    for (size_t i = 0; i < files.Size(); ++i) {
        const CKVUpdateFileItem& item = *files.At(i);
        if (!item.isUpdate) {
            CLogger::Info(Ansi("Файл пропущен из-за настроек обновления. ") + Shown(item.FileName));
            continue;
        }
        CLogger::Info(Ansi("Обновление файла ") + m_Update.UpdateFolder + Shown(item.FileName));
        const std::vector<uint8_t>& content = m_Contents[i];
        // Catches an item whose content was cleared or not loaded: 0 bytes held against a SizeByte
        // of 500 cancels the whole update before Apply is reached.
        if (content.size() != static_cast<uint64_t>(item.SizeByte)) {
            CLogger::Error(
                Ansi("Ошибка обновления: Не удалось записать данные в файл или данные записаны частично. ") +
                WideToAnsi(m_Settings.ProgramFolder) + Shown(item.FileName) + Ansi(" Код ошибки ") + std::to_string(EIO));
            CLogger::Error(Ansi("Обновление отменено: файлы программы не изменялись."));
            return false;
        }
        // The replacement reads the name and checks it against the others.
        replacement.Add(item.FileName, content.data(), content.size(),
                        IsOwnExecutableName(item.FileName) ? 0755 : 0644, item.Modified);
        any = true;
    }
    if (!any)
        return true;
    // The downloaded copies are deleted only after Apply succeeds; on failure they remain in the
    // update folder.
    if (!replacement.Apply())
        return false;
    RemoveDownloadedCopies();
    return true;
}

void CKVUpdateInstaller::RemoveDownloadedCopies()
{
    // The verified copies have done their work once the new set is in place;
    // kept, they would only be downloaded files lying about.
    const std::string folder = PathToNative(AnsiToWide(m_Update.UpdateFolder));
    for (const auto& item : m_Update.FilesInfo.Items()) {
        if (!item->isUpdate)
            continue;
        // Loading may have used either name, so both are tried and ENOENT for the absent one is
        // normal. Other errors give just a warning, because the new set is already installed.
        for (const std::string* name : {&item->FileName, &item->TempFileName})
            if (!name->empty() && !kv::files::RemoveFileBeneath(folder, *name) && errno != ENOENT)
                CLogger::Warning(Ansi("Не удалось удалить загруженную копию файла обновления: ") + m_Update.UpdateFolder +
                                 Shown(*name) + Ansi(" Код ошибки ") + std::to_string(errno));
    }
}

bool CKVUpdateInstaller::RunUpdatedApp(eRunType /*type*/)
{
    // Only the program's own executables, from the program folder.
    const std::string app = OwnProgramToRun(m_Update.AppToRun);
    // The quotes keep a program path with spaces together as one argument; the parameters follow
    // outside them.
    std::wstring commandLine = L"\"" + m_Settings.ProgramFolder + AnsiToWide(app) + L"\" ";
    commandLine += AnsiToWide(m_Update.Params);
    return StartProgram(commandLine, m_Settings.ProgramFolder);
}

bool CKVUpdateInstaller::StartMarvello()
{
    return StartProgram(L"\"" + m_Settings.SiblingExecutable + L"\" ", m_Settings.ProgramFolder);
}
