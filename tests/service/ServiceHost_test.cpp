#include <gtest/gtest.h>

#include <signal.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "ServiceTestSupport.h"
#include "service/ServiceHost.h"
#include "shared/TextConv.h"

using namespace kv::test;
namespace fs = std::filesystem;

namespace {

// A stand-in for systemctl that records its arguments, one call a line, and
// exits with the code in the file "exit" when there is one.
struct RecordingSystemctl {
    explicit RecordingSystemctl(const TempDir& dir) : record(dir / "calls.txt"), exitFile(dir / "exit")
    {
        settings.UnitFolder = Utf8ToWide((dir / "units").string()) + L"/";
        settings.SystemctlPath = (dir / "systemctl").string();
        std::ofstream script(settings.SystemctlPath);
        script << "#!/bin/sh\necho \"$*\" >> '" << record.string() << "'\n"
               << "[ -f '" << exitFile.string() << "' ] && exit $(cat '" << exitFile.string() << "')\nexit 0\n";
        script.close();
        fs::permissions(settings.SystemctlPath, fs::perms::owner_all);
    }
    std::vector<std::string> Calls() const
    {
        std::vector<std::string> lines;
        std::ifstream in(record);
        for (std::string line; std::getline(in, line);)
            lines.push_back(line);
        return lines;
    }
    void FailWith(int code) const { WriteFileBytes(exitFile, std::to_string(code)); }

    fs::path record;
    fs::path exitFile;
    ServiceUnitSettings settings;
};

}  // namespace

TEST(ServiceUnit, InstallWritesThePrivateUnitAndEnablesIt)
{
    TempDir dir;
    LogScope log;
    RecordingSystemctl systemctl(dir);
    ASSERT_TRUE(InstallService(systemctl.settings, L"/opt/kolvane dir/ravolt32", L"KVClientUpdSvc",
                               L"Kolvane client update service."));
    const fs::path unit = dir / "units" / "KVClientUpdSvc.service";
    const std::string text = ReadFileBytes(unit);
    EXPECT_NE(text.find("Description=Kolvane client update service.\n"), std::string::npos);
    EXPECT_NE(text.find("ExecStart=\"/opt/kolvane dir/ravolt32\"\n"), std::string::npos);
    EXPECT_NE(text.find("WantedBy=default.target"), std::string::npos);
    struct stat st {};
    ASSERT_EQ(::stat(unit.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(systemctl.Calls(), (std::vector<std::string>{"--user daemon-reload", "--user enable KVClientUpdSvc.service"}));

    // A second install finds the unit and logs the failure with the name.
    EXPECT_FALSE(InstallService(systemctl.settings, L"/opt/kolvane dir/ravolt32", L"KVClientUpdSvc", L"x"));
    EXPECT_NE(log.Text().find("Failed to create service KVClientUpdSvc, error code = 17"), std::string::npos);
    EXPECT_EQ(systemctl.Calls().size(), 2u);
}

TEST(ServiceUnit, StartAndRemoveCallSystemctlWithFixedArguments)
{
    TempDir dir;
    LogScope log;
    RecordingSystemctl systemctl(dir);
    ASSERT_TRUE(InstallService(systemctl.settings, L"/usr/lib/kolvane/ravolt32", L"KVClientUpdSvc", L"d"));
    ASSERT_TRUE(StartInstalledService(systemctl.settings, L"KVClientUpdSvc"));
    ASSERT_TRUE(RemoveService(systemctl.settings, L"KVClientUpdSvc"));
    EXPECT_FALSE(fs::exists(dir / "units" / "KVClientUpdSvc.service"));
    EXPECT_EQ(systemctl.Calls(),
              (std::vector<std::string>{"--user daemon-reload", "--user enable KVClientUpdSvc.service",
                                        "--user start KVClientUpdSvc.service", "--user disable KVClientUpdSvc.service",
                                        "--user daemon-reload"}));
    EXPECT_NE(log.Text().find("Service KVClientUpdSvc removed"), std::string::npos);

    // Nothing installed: neither start nor remove reaches systemctl.
    EXPECT_FALSE(RemoveService(systemctl.settings, L"KVClientUpdSvc"));
    EXPECT_FALSE(StartInstalledService(systemctl.settings, L"KVClientUpdSvc"));
    EXPECT_EQ(systemctl.Calls().size(), 5u);
    EXPECT_NE(log.Text().find("OpenService failed, error code = 2"), std::string::npos);

    // systemctl's failure is the start's failure.
    ASSERT_TRUE(InstallService(systemctl.settings, L"/usr/lib/kolvane/ravolt32", L"KVClientUpdSvc", L"d"));
    systemctl.FailWith(5);
    EXPECT_FALSE(StartInstalledService(systemctl.settings, L"KVClientUpdSvc"));
    EXPECT_NE(log.Text().find("StartService failed, error code = 5"), std::string::npos);
}

TEST(ServiceUnit, RefusesPathsAndNamesThatCannotBeWrittenIntoAUnit)
{
    EXPECT_EQ(MakeServiceUnitText(L"relative/ravolt32", L"d"), "");
    EXPECT_EQ(MakeServiceUnitText(L"/opt/a\nExecStartPre=/bin/evil", L"d"), "");
    const std::string text = MakeServiceUnitText(L"/opt/100%/ravolt32", L"50% off\nExecStart=/x");
    EXPECT_NE(text.find("ExecStart=\"/opt/100%%/ravolt32\"\n"), std::string::npos);
    EXPECT_NE(text.find("Description=50%% off ExecStart=/x\n"), std::string::npos);

    TempDir dir;
    LogScope log;
    RecordingSystemctl systemctl(dir);
    for (const wchar_t* name : {L"../evil", L"a/b", L"", L".hidden"})
        EXPECT_FALSE(InstallService(systemctl.settings, L"/opt/ravolt32", name, L"d"));

    // systemd takes no '"', '\\' or '\'' in a program path: such a path is
    // refused with its reason, and no unit is written.
    for (const char* c : {"\"", "\\", "'"}) {
        SCOPED_TRACE(c);
        const std::wstring path = Utf8ToWide(std::string("/opt/odd") + c + "name/ravolt32");
        EXPECT_EQ(MakeServiceUnitText(path, L"d"), "");
        EXPECT_FALSE(InstallService(systemctl.settings, path, L"KVClientUpdSvc", L"d"));
        EXPECT_NE(log.Text().find(std::string("Failed to create service KVClientUpdSvc, error code = 22: the program "
                                              "path holds the character ") +
                                  c + ", which systemd does not take in a unit"),
                  std::string::npos);
    }
    EXPECT_TRUE(systemctl.Calls().empty());
    EXPECT_FALSE(fs::exists(dir / "evil.service"));
    EXPECT_FALSE(fs::exists(dir / "units" / "KVClientUpdSvc.service"));
}

// A failed "systemctl enable" takes the written unit away again: the next
// install is not refused because the file exists.
TEST(ServiceUnit, AFailedEnableLeavesNoUnitBehind)
{
    TempDir dir;
    LogScope log;
    RecordingSystemctl systemctl(dir);
    // Only "enable" fails.
    WriteFileBytes(systemctl.settings.SystemctlPath,
                   "#!/bin/sh\necho \"$*\" >> '" + systemctl.record.string() +
                       "'\ncase \"$*\" in *enable*) [ -f '" + systemctl.exitFile.string() + "' ] && exit 4;; esac\nexit 0\n");
    systemctl.FailWith(4);
    EXPECT_FALSE(InstallService(systemctl.settings, L"/opt/kolvane/ravolt32", L"KVClientUpdSvc", L"d"));
    EXPECT_NE(log.Text().find("Failed to create service KVClientUpdSvc, error code = 4"), std::string::npos);
    EXPECT_FALSE(fs::exists(dir / "units" / "KVClientUpdSvc.service"));
    EXPECT_EQ(systemctl.Calls(), (std::vector<std::string>{"--user daemon-reload", "--user enable KVClientUpdSvc.service",
                                                           "--user daemon-reload"}));

    fs::remove(systemctl.exitFile);
    EXPECT_TRUE(InstallService(systemctl.settings, L"/opt/kolvane/ravolt32", L"KVClientUpdSvc", L"d"));
    EXPECT_TRUE(fs::exists(dir / "units" / "KVClientUpdSvc.service"));
}

namespace {

struct TextSink {
    std::mutex lock;
    std::vector<std::string> texts;
    static void Add(const std::string& text, void* context)
    {
        auto* sink = static_cast<TextSink*>(context);
        std::lock_guard<std::mutex> guard(sink->lock);
        sink->texts.push_back(text);
    }
    size_t Count()
    {
        std::lock_guard<std::mutex> guard(lock);
        return texts.size();
    }
};

template <typename F>
bool WaitUntil(F condition, int ms = 5000)
{
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (!condition()) {
        if (std::chrono::steady_clock::now() > until)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

// A sender on the service's queue once the service waits on it; null when
// that does not happen in time.
std::unique_ptr<QueueTestSender> SenderOnceTheServiceWaits(const std::string& name)
{
    std::unique_ptr<QueueTestSender> sender;
    if (!WaitUntil([&] {
            sender = std::make_unique<QueueTestSender>(name);
            return sender->IsOpen() && sender->Load(kvqueue::kWaitingConsumers) > 0;
        }))
        sender.reset();
    return sender;
}

}  // namespace

// The service receives the senders' messages in order; pausing stops its
// reading until it continues; SIGTERM stops it at once, even in the middle of
// a long queue wait.
TEST(ServiceHost, ReceivesInOrderPausesAndStopsOnSigterm)
{
    LogScope log;
    TextSink sink;
    SetQueueTextObserver(&TextSink::Add, &sink);
    const std::string name = UniqueQueueName("service");
    CServiceHost host;
    host.SetQueueBaseName(name);
    host.SetQueueGeometry(256, 8);
    host.SetPausePollMs(20);
    int exitCode = -1;
    std::thread service([&] { exitCode = host.ServiceMain(); });

    std::unique_ptr<QueueTestSender> sender;
    ASSERT_TRUE(WaitUntil([&] {
        sender = std::make_unique<QueueTestSender>(name);
        return sender->IsOpen();
    }));
    EXPECT_EQ(host.GetStatus().CurrentState, kServiceRunning);
    for (int i = 0; i < 12; ++i)
        ASSERT_TRUE(sender->SendText(std::string("text ") + std::to_string(i)));
    ASSERT_TRUE(WaitUntil([&] { return sink.Count() == 12; }));

    ::kill(::getpid(), SIGUSR1);
    ASSERT_TRUE(WaitUntil([&] { return host.GetStatus().CurrentState == kServicePaused; }));
    // The worker may still be in the wait it began before the pause: the
    // first message ends that wait, the second stays until it continues.
    ASSERT_TRUE(sender->SendText("while paused"));
    ASSERT_TRUE(sender->SendText("after continue"));
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_LE(sink.Count(), 13u);
    ::kill(::getpid(), SIGUSR2);
    ASSERT_TRUE(WaitUntil([&] { return host.GetStatus().CurrentState == kServiceRunning; }));
    ASSERT_TRUE(WaitUntil([&] { return sink.Count() == 14; }));

    // The worker now sits in a 15-second wait.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    const auto started = std::chrono::steady_clock::now();
    ::kill(::getpid(), SIGTERM);
    service.join();
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(1));
    EXPECT_EQ(exitCode, 0);
    EXPECT_EQ(host.GetStatus().CurrentState, kServiceStopped);
    SetQueueTextObserver(nullptr, nullptr);
    // The worker hands on the whole slot: the text ends at its first zero.
    for (int i = 0; i < 12; ++i)
        EXPECT_STREQ(sink.texts[i].c_str(), (std::string("text ") + std::to_string(i)).c_str());
    EXPECT_STREQ(sink.texts[12].c_str(), "while paused");
    EXPECT_STREQ(sink.texts[13].c_str(), "after continue");
    EXPECT_EQ(sink.texts[0].size(), 256u - 8u);
    // The queue is gone.
    EXPECT_FALSE(QueueTestSender(name).IsOpen());
    EXPECT_NE(log.Text().find("Kolvane update service : ServiceWorkerThread : Entry"), std::string::npos);
}

// A semaphore of the queue damaged by another process of the user while the
// service waits: the service ends by itself (no abort) and leaves no object
// behind, and a SIGTERM after it is harmless.
TEST(ServiceHost, ADamagedSemaphoreEndsTheServiceCleanly)
{
    LogScope log;
    const std::string name = UniqueQueueName("damaged");
    CServiceHost host;
    host.SetQueueBaseName(name);
    host.SetQueueGeometry(256, 8);
    int exitCode = -1;
    std::thread service([&] { exitCode = host.ServiceMain(); });
    ASSERT_TRUE(SenderOnceTheServiceWaits(name));
    const std::string path = kvqueue::SemaphoreObjectPath(kvqueue::ObjectName(name, "_evt_filled"));
    const int fd = ::open(path.c_str(), O_RDWR);
    ASSERT_GE(fd, 0);
    const std::vector<unsigned char> garbage(sizeof(sem_t) - 8, 0xFF);
    ASSERT_EQ(::pwrite(fd, garbage.data(), garbage.size(), 8), static_cast<ssize_t>(garbage.size()));
    ::close(fd);
    ::kill(::getpid(), SIGTERM);
    service.join();
    EXPECT_EQ(exitCode, 0);
    EXPECT_EQ(host.GetStatus().CurrentState, kServiceStopped);
    struct stat st {};
    EXPECT_NE(::stat(path.c_str(), &st), 0);
    EXPECT_FALSE(QueueTestSender(name).IsOpen());
}

// Another party's stop bit ends the service with exit code 0; a queue that
// cannot be created ends it with 1003.
TEST(ServiceHost, EndsOnTheQueueStopBitAndOnAQueueFailure)
{
    LogScope log;
    const std::string name = UniqueQueueName("stopbit");
    {
        CServiceHost host;
        host.SetQueueBaseName(name);
        host.SetQueueGeometry(256, 8);
        int exitCode = -1;
        std::thread service([&] { exitCode = host.ServiceMain(); });
        const std::unique_ptr<QueueTestSender> sender = SenderOnceTheServiceWaits(name);
        ASSERT_TRUE(sender);
        sender->SetStopBit();
        sender->PostFilled();
        service.join();
        EXPECT_EQ(exitCode, 0);
        EXPECT_EQ(host.GetStatus().CurrentState, kServiceStopped);
    }
    {
        // Another listener holds the queue.
        CSharedMemQueue holder;
        holder.SetBaseName(name);
        ASSERT_TRUE(holder.Create(256, 8));
        CServiceHost host;
        host.SetQueueBaseName(name);
        EXPECT_EQ(host.ServiceMain(), static_cast<int>(kServiceQueueFailure));
        EXPECT_EQ(host.GetStatus().CurrentState, kServiceStopped);
    }
}
