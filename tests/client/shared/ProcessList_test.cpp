/*
 * Runs the process queries against two targets whose facts are known: the test program itself and
 * a copy of sleep started for the purpose. The copy has its own file name and path, so a lookup by
 * either one must lead to its process id, and the same id must lead back to the path, through a
 * handle or directly. Ids 0 and 4 and one too large to exist cover the special answers.
 */
#include "shared/ProcessList.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>

#include "shared/FileUtils.h"
#include "shared/TextConv.h"
#include "support/TempDir.h"

namespace fs = std::filesystem;
using kv::test::TempDir;

namespace {

std::wstring W(const fs::path& p)
{
    return PathFromNative(p.string());
}

// A copy of sleep under a name no other process has, running while the
// object lives.
class NamedSleeper {
public:
    NamedSleeper()
    {
        // The process id separates test programs running side by side, and the address helps to
        // tell apart sleepers within one program.
        m_name = "KvSleeper-" + std::to_string(getpid()) + "-" + std::to_string(reinterpret_cast<uintptr_t>(this) % 100000);
        m_path = m_dir / m_name;
        fs::copy_file("/bin/sleep", m_path);
        // Quotes keep a path with blanks in one argument; 30 seconds bound the life of a copy that
        // is never killed.
        m_launcher.m_commandLine = L"\"" + W(m_path) + L"\" 30";
        m_started = m_launcher.Start();
        // Wait until the new image runs and sleeps: the executable is then
        // in place and mapped.
        const std::string proc = "/proc/" + std::to_string(m_launcher.m_processId);
        // Gives up after 1000 rounds of 5 ms, about five seconds; m_started then stays true, since
        // it records only what Start returned.
        for (int i = 0; i < 1000 && m_started; ++i) {
            char buffer[4096];
            // readlink writes no terminating zero, hence the string built from n below.
            const ssize_t n = readlink((proc + "/exe").c_str(), buffer, sizeof(buffer));
            const std::string stat = kv::test::ReadFileBytes(proc + "/stat");
            // The name in parentheses may itself hold a bracket, so the last one marks its end;
            // the state letter follows, S for sleeping.
            const size_t close = stat.rfind(')');
            if (n > 0 && std::string(buffer, n) == m_path.string() && close != std::string::npos &&
                stat.compare(close, 4, ") S ") == 0)
                break;
            usleep(5000);
        }
    }
    ~NamedSleeper()
    {
        if (m_started) {
            kill(m_launcher.m_processId, SIGKILL);
            int code = 0;
            m_launcher.Wait(10000, code);
        }
    }
    bool started() const { return m_started; }
    pid_t pid() const { return m_launcher.m_processId; }
    const std::string& name() const { return m_name; }
    const fs::path& path() const { return m_path; }

private:
    // Declared first and so destroyed last, after the launcher of the program that lies in it.
    TempDir m_dir;
    std::string m_name;
    fs::path m_path;
    CProcessLauncher m_launcher;
    bool m_started = false;
};

}  // namespace

TEST(ProcessList, SnapshotHoldsTheOwnProcess)
{
    int status = -1;
    const auto list = QuerySystemProcessList(status);
    ASSERT_TRUE(list.has_value());
    EXPECT_EQ(status, 0);
    const auto own = std::find_if(list->begin(), list->end(), [](const auto& r) { return r.ProcessId == getpid(); });
    ASSERT_NE(own, list->end());
    EXPECT_EQ(WideToUtf8(own->ImageName), fs::canonical("/proc/self/exe").filename().string());
    EXPECT_TRUE(std::is_sorted(list->begin(), list->end(),
                               [](const auto& a, const auto& b) { return a.ProcessId < b.ProcessId; }));
    EXPECT_TRUE(QueryProcessList(status).has_value());
}

TEST(ProcessList, FindByImageNameOrFullPath)
{
    NamedSleeper sleeper;
    ASSERT_TRUE(sleeper.started());
    const std::wstring name = AnsiToWide(sleeper.name());
    EXPECT_EQ(FindProcessByName(ToUpperW(name), false), sleeper.pid());
    EXPECT_EQ(FindProcessByName(ToUpperW(W(sleeper.path())), true), sleeper.pid());
    // With the full-path flag a bare name matches no process.
    EXPECT_EQ(FindProcessByName(name, true), 0);
    EXPECT_EQ(FindProcessByName(name + L"x", false), 0);
}

TEST(ProcessList, OpenAndReadAProcess)
{
    EXPECT_EQ(OpenProcessForQuery(0), kCurrentProcessHandle);
    EXPECT_EQ(OpenProcessForQuery(4), kCurrentProcessHandle);
    // Linux hands out ids up to 4194304 at most, so this one belongs to no process.
    EXPECT_EQ(OpenProcessForQuery(0x3FFFFFFF), kNoProcessHandle);
    EXPECT_EQ(GetProcessImagePath(kNoProcessHandle), L"");
    EXPECT_EQ(GetProcessIdOfHandle(kNoProcessHandle), 0);

    const std::string exe = fs::canonical("/proc/self/exe").string();
    EXPECT_EQ(WideToUtf8(GetProcessImagePath(kCurrentProcessHandle)), exe);
    EXPECT_EQ(GetProcessIdOfHandle(kCurrentProcessHandle), getpid());

    NamedSleeper sleeper;
    ASSERT_TRUE(sleeper.started());
    const ProcessHandle handle = OpenProcessForQuery(sleeper.pid());
    ASSERT_GT(handle, 0);
    EXPECT_EQ(GetProcessIdOfHandle(handle), sleeper.pid());
    EXPECT_EQ(WideToUtf8(GetProcessImagePath(handle)), sleeper.path().string());
    CloseProcessHandle(handle);

    EXPECT_EQ(WideToUtf8(GetProcessFirstModulePath(sleeper.pid())), sleeper.path().string());
    // Id 4 gives no path here, though OpenProcessForQuery turns it into the current process.
    EXPECT_EQ(GetProcessFirstModulePath(4), L"");
    EXPECT_EQ(GetProcessFirstModulePath(0x3FFFFFFF), L"");
}
