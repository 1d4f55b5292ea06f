// Ravolt32 itself, copied into a temporary installation and started as the
// client starts it.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "InstallerTestSupport.h"
#include "ServiceTestSupport.h"
#include "shared/TextConv.h"
#include "update/KVUpdate.h"

using namespace kv::test;
namespace fs = std::filesystem;

namespace {

struct Installation {
    Installation()
    {
        SetAnsiCodePage(1251);
        fs::create_directories(program);
        fs::create_directories(updates);
        fs::copy_file(fs::path(KV_BINARY_DIR) / "bin" / "ravolt32", program / "ravolt32");
        WriteFileBytes(program / "Kolvane.ini", "[Settings]\nDataFolder=" + data.string() + "\n");
        update.TargetFolder = program.string() + "/";
        update.UpdateFolder = updates.string() + "/";
        update.AppToRun = "kolvane";
        update.Params = "-updated";
    }

    // A client stand-in that records who started and ends.
    static std::string Client(const std::string& tag, const fs::path& record)
    {
        return "#!/bin/sh\necho \"" + tag + " $*\" >> '" + record.string() + "'\n";
    }

    void Install(const std::string& name, const std::string& bytes, mode_t mode)
    {
        WriteFileBytes(program / name, bytes);
        ::chmod((program / name).c_str(), mode);
    }

    void Offer(const std::string& name, const std::string& bytes)
    {
        WriteFileBytes(updates / name, bytes);
        CKVUpdateFileItem item = ItemFor(name, bytes);
        item.isDownloadCopmplete = true;
        update.FilesInfo.AddUpdateFileItem(item);
    }

    // Runs the copied updater the way the client does; its exit status.
    // 'lockWaitMs': how long its start waits for a busy program folder.
    int Run(pid_t client, rlim_t fileSizeLimit = RLIM_INFINITY, const char* lockWaitMs = nullptr)
    {
        const fs::path description = updates / "updateinfo.dat";
        EXPECT_TRUE(update.SaveUpdateInfoToXmlFile(Utf8ToWide(description.string())));
        const std::string exe = (program / "ravolt32").string();
        const std::string file = "-updfile:" + description.string();
        const std::string pid = std::string("-pid:") + std::to_string(client);
        const pid_t child = ::fork();
        if (child == 0) {
            if (fileSizeLimit != RLIM_INFINITY) {
                const rlimit limit{fileSizeLimit, fileSizeLimit};
                ::setrlimit(RLIMIT_FSIZE, &limit);
                ::signal(SIGXFSZ, SIG_IGN);
            }
            if (lockWaitMs)
                ::setenv("KOLVANE_UPDATE_LOCK_WAIT_MS", lockWaitMs, 1);
            ::execl(exe.c_str(), exe.c_str(), "-updater", file.c_str(), pid.c_str(), static_cast<char*>(nullptr));
            ::_exit(127);
        }
        int status = 0;
        ::waitpid(child, &status, 0);
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

    std::string Log() const
    {
        std::string text;
        for (const auto& entry : fs::directory_iterator(data / "Log" / "KolvaneNew"))
            if (entry.path().filename().string().rfind("updater-", 0) == 0)
                text += ReadFileBytes(entry.path());
        return text;
    }

    static pid_t StartClient()
    {
        // The running client ends a little after starting the updater.
        const pid_t pid = ::fork();
        if (pid == 0) {
            ::usleep(300000);
            ::_exit(0);
        }
        return pid;
    }

    TempDir dir;
    fs::path program = dir / "opt" / "kolvane";
    fs::path data = dir / "data";
    fs::path updates = data / "Kolvane-Update";
    CKVUpdate update;
};

bool WaitForText(const fs::path& path, const std::string& text)
{
    for (int i = 0; i < 500; ++i) {
        if (fs::exists(path) && ReadFileBytes(path).find(text) != std::string::npos)
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

}  // namespace

TEST(Updater, ReplacesTheFilesAndRestartsTheNewClient)
{
    Installation in;
    const fs::path record = in.dir / "started.txt";
    in.Install("kolvane", Installation::Client("old", record), 0755);
    in.Install("a.txt", "old a", 0644);
    in.Install("b.txt", "old b", 0600);
    in.Offer("kolvane", Installation::Client("new", record));
    in.Offer("a.txt", "new a");
    in.Offer("b.txt", "new b");
    in.Offer("c.txt", "new c");

    const pid_t client = Installation::StartClient();
    EXPECT_EQ(in.Run(client), 0);
    int status = 0;
    ::waitpid(client, &status, 0);

    ASSERT_TRUE(WaitForText(record, "new -updated"));
    EXPECT_EQ(ReadFileBytes(in.program / "a.txt"), "new a");
    EXPECT_EQ(ReadFileBytes(in.program / "c.txt"), "new c");
    struct stat st {};
    ASSERT_EQ(::stat((in.program / "b.txt").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(st.st_mtim.tv_sec, 1700000000);
    EXPECT_FALSE(fs::exists(in.program / "kolvane.old"));

    const std::string log = in.Log();
    EXPECT_NE(log.find("Начало логирования"), std::string::npos);
    EXPECT_NE(log.find("Обновление файла " + in.updates.string() + "/b.txt"), std::string::npos);
}

// The third file cannot be written (the file size limit): the installation
// stays as it was and the old client is started again.
TEST(Updater, AWriteFailureOnTheThirdFileLeavesTheInstallationIntact)
{
    Installation in;
    const fs::path record = in.dir / "started.txt";
    in.Install("kolvane", Installation::Client("old", record), 0755);
    in.Install("a.txt", "old a", 0644);
    in.Install("big.bin", "old big", 0644);
    in.Offer("kolvane", Installation::Client("new", record));
    in.Offer("a.txt", "new a");
    in.Offer("big.bin", std::string(256 * 1024, 'x'));
    in.Offer("d.txt", "new d");

    const pid_t client = Installation::StartClient();
    EXPECT_EQ(in.Run(client, 128 * 1024), 1);
    int status = 0;
    ::waitpid(client, &status, 0);

    ASSERT_TRUE(WaitForText(record, "old -updated"));
    EXPECT_EQ(ReadFileBytes(in.program / "kolvane"), Installation::Client("old", record));
    EXPECT_EQ(ReadFileBytes(in.program / "a.txt"), "old a");
    EXPECT_EQ(ReadFileBytes(in.program / "big.bin"), "old big");
    EXPECT_FALSE(fs::exists(in.program / "d.txt"));
    for (const char* name : {"kolvane.old", "a.txt.old", "big.bin.old"})
        EXPECT_FALSE(fs::exists(in.program / name)) << name;
    const std::string log = in.Log();
    EXPECT_NE(log.find("Ошибка обновления: Не удалось записать данные в файл или данные записаны частично. " +
                       (in.program / "big.bin").string()),
              std::string::npos);
}

// A description naming another folder replaces nothing; the client is
// started again and the exit code tells the failure.
TEST(Updater, RefusesADescriptionForAnotherFolder)
{
    Installation in;
    const fs::path record = in.dir / "started.txt";
    in.Install("kolvane", Installation::Client("old", record), 0755);
    fs::create_directories(in.dir / "elsewhere");
    in.update.TargetFolder = (in.dir / "elsewhere").string() + "/";
    in.Offer("kolvane", Installation::Client("new", record));
    EXPECT_EQ(in.Run(0), 1);
    ASSERT_TRUE(WaitForText(record, "old -updated"));
    EXPECT_FALSE(fs::exists(in.dir / "elsewhere" / "kolvane"));
}

// The client is started with the update's parameters only after a
// replacement that worked; after any failure it runs without "-update" (in
// its own mode still), so that it does not take the same files for new ones.
TEST(Updater, OnlyAReplacementThatWorkedRestartsTheClientAsUpdated)
{
    struct Case {
        const char* name;
        std::function<void(Installation&)> arrange;
        rlim_t fileSizeLimit;
        const char* started;
    };
    const std::vector<Case> cases = {
        {"replaced", [](Installation&) {}, RLIM_INFINITY, "new -update -imp\n"},
        {"a write fails", [](Installation& in) { in.Offer("big.bin", std::string(256 * 1024, 'x')); }, 128 * 1024,
         "old -imp\n"},
        {"another target folder",
         [](Installation& in) {
             fs::create_directories(in.dir / "elsewhere");
             in.update.TargetFolder = (in.dir / "elsewhere").string() + "/";
         },
         RLIM_INFINITY, "old -imp\n"},
        // The downloaded file is longer than its item: the description is
        // not read.
        {"a file longer than listed",
         [](Installation& in) { WriteFileBytes(in.updates / "a.txt", "new a and more"); }, RLIM_INFINITY,
         "old -imp\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Installation in;
        const fs::path record = in.dir / "started.txt";
        in.update.Params = "-update -imp";
        in.Install("kolvane", Installation::Client("old", record), 0755);
        in.Offer("kolvane", Installation::Client("new", record));
        in.Offer("a.txt", "new a");
        c.arrange(in);
        const pid_t client = Installation::StartClient();
        in.Run(client, c.fileSizeLimit);
        int status = 0;
        ::waitpid(client, &status, 0);
        EXPECT_TRUE(WaitForText(record, c.started)) << ReadFileBytes(record);
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        EXPECT_EQ(ReadFileBytes(record), c.started);
    }
}

// Its start finds the program folder held past the wait by another process's
// replacement, which ends meanwhile: the update replaces nothing, says so
// once, and starts the client as before the update; exit 1.
TEST(Updater, AStartThatFindsTheFolderBusyReplacesNothing)
{
    Installation in;
    const fs::path record = in.dir / "started.txt";
    in.update.Params = "-update -imp";
    in.Install("kolvane", Installation::Client("old", record), 0755);
    in.Offer("kolvane", Installation::Client("new", record));
    // Another process's replacement: its journal, and the folder locked
    // until Ravolt32 has given up waiting.
    WriteFileBytes(in.program / "kolvane-update.journal", "kolvane-update-journal 1\nstate prepared\nend\n");
    const int held = ::open(in.program.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_EQ(::flock(held, LOCK_EX), 0);
    std::thread release([&in, held] {
        for (int i = 0; i < 1000; ++i) {
            if (fs::is_directory(in.data / "Log" / "KolvaneNew") &&
                in.Log().find("Незавершённую замену файлов программы держит другой процесс") != std::string::npos)
                break;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        ::close(held);
    });
    const pid_t client = Installation::StartClient();
    const int code = in.Run(client, RLIM_INFINITY, "100");
    release.join();
    int status = 0;
    ::waitpid(client, &status, 0);

    EXPECT_EQ(code, 1);
    EXPECT_TRUE(WaitForText(record, "old -imp\n")) << ReadFileBytes(record);
    EXPECT_EQ(ReadFileBytes(in.program / "kolvane"), Installation::Client("old", record));
    const std::string log = in.Log();
    EXPECT_NE(log.find("Обновление отменено: файлы программы не изменялись."), std::string::npos) << log;
    EXPECT_EQ(log.find("восстановлены"), std::string::npos) << log;
}

// Started without a switch, the program is the service: SIGTERM ends it
// within a second with exit code 0.
TEST(Updater, RunsAsTheServiceUntilSigterm)
{
    Installation in;
    const std::string exe = (in.program / "ravolt32").string();
    const pid_t child = ::fork();
    if (child == 0) {
        ::execl(exe.c_str(), exe.c_str(), static_cast<char*>(nullptr));
        ::_exit(127);
    }
    // The service is up once its queue exists.
    const std::string header = kvqueue::ShmObjectPath(kvqueue::ObjectName(kUpdateQueueBaseName, "_data_0"));
    bool up = false;
    for (int i = 0; i < 1000 && !up; ++i) {
        up = fs::exists(header);
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_TRUE(up);
    const auto started = std::chrono::steady_clock::now();
    ::kill(child, SIGTERM);
    int status = 0;
    ::waitpid(child, &status, 0);
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(1));
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_FALSE(fs::exists(header));
}
