// kv_fake_portal as the README tells a new user to run it.
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "client/rest/PortalTestSupport.h"
#include "support/FileModes.h"
#include "support/TempDir.h"

// POSIX leaves this declaration to the program. It is handed to the spawn call so that the child
// inherits the test's environment.
extern char** environ;

using namespace kv::test;
namespace fs = std::filesystem;

namespace {

// The child changes its folder before the program is started, so a relative path here would be
// looked up in the wrong place.
const std::string kProgram = std::string(KV_BINARY_DIR) + "/bin/kv_fake_portal";

// Runs the program in the folder with the arguments; its standard output and
// error come back through a pipe.
class Child {
public:
    Child(const fs::path& folder, std::vector<std::string> args)
    {
        int out[2];
        EXPECT_EQ(pipe(out), 0);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addchdir_np(&actions, folder.c_str());
        // Both streams go into the same pipe, so an error line and the usage after it can be
        // matched as one text.
        posix_spawn_file_actions_adddup2(&actions, out[1], 1);
        posix_spawn_file_actions_adddup2(&actions, out[1], 2);
        posix_spawn_file_actions_addclose(&actions, out[0]);
        args.insert(args.begin(), kProgram);
        // The pointers lead into the strings of args, so args must not change after this; the
        // program's own path has already been inserted as the first argument.
        std::vector<char*> argv;
        for (auto& a : args)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        EXPECT_EQ(posix_spawn(&m_pid, kProgram.c_str(), &actions, nullptr, argv.data(), environ), 0);
        posix_spawn_file_actions_destroy(&actions);
        // While the parent held a write end, the pipe would never report its end, and reading to
        // the end would stop only at the time limit.
        close(out[1]);
        m_out = out[0];
    }
    ~Child()
    {
        // Wait sets the id to -1. Without this check kill would get -1, which signals every
        // process the user may signal.
        if (m_pid > 0) {
            kill(m_pid, SIGKILL);
            waitpid(m_pid, nullptr, 0);
        }
        close(m_out);
    }

    // Output until the text holds `until` or the output ends (30 s at most,
    // a guard against a hang, not a measure).
    std::string ReadUntil(const std::string& until)
    {
        char buffer[4096];
        // The text is kept between calls, so output read earlier counts, and a text already there
        // returns without waiting.
        while (m_text.find(until) == std::string::npos) {
            pollfd p{m_out, POLLIN, 0};
            if (poll(&p, 1, 30000) <= 0)
                break;
            const ssize_t n = read(m_out, buffer, sizeof buffer);
            if (n <= 0)
                break;
            m_text.append(buffer, static_cast<size_t>(n));
        }
        return m_text;
    }
    int Wait()
    {
        int status = 0;
        waitpid(m_pid, &status, 0);
        m_pid = -1;
        // A child ended by a signal gives -1, so an expected 0 after SIGTERM or SIGINT shows that
        // the program handled the signal and ended by itself.
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    void Signal(int signal) { kill(m_pid, signal); }

private:
    pid_t m_pid = -1;
    int m_out = -1;
    std::string m_text;
};

std::string Value(const std::string& text, const std::string& label)
{
    const size_t at = text.find(label);
    if (at == std::string::npos)
        return {};
    const size_t end = text.find('\n', at);
    return text.substr(at + label.size(), end - at - label.size());
}

TEST(FakePortalProgram, HelpAndBadArgumentsGiveTheUsageAndMakeNoFolder)
{
    TempDir dir;
    // Help ends with 0, also when it follows a folder name, and a bad argument ends with 2.
    struct Case {
        std::vector<std::string> args;
        int status;
        const char* says;
    } cases[] = {
        {{"--help"}, 0, "usage: kv_fake_portal [folder] [client code] [password]"},
        {{"-h"}, 0, "usage: kv_fake_portal"},
        {{"folder", "--help"}, 0, "usage: kv_fake_portal"},
        {{"-x"}, 2, "kv_fake_portal: unknown option -x\nusage: kv_fake_portal"},
        {{"folder", "abc"}, 2, "the client code must be a positive number"},
        {{"folder", "0"}, 2, "the client code must be a positive number"},
        {{"folder", "1", "p", "extra"}, 2, "too many arguments"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args.front());
        Child child(dir.path(), c.args);
        // The output does not hold this character, so the reading stops when the program closes
        // its output by ending.
        const std::string out = child.ReadUntil("\x01");  // to the end
        EXPECT_EQ(child.Wait(), c.status);
        EXPECT_NE(out.find(c.says), std::string::npos) << out;
    }
    EXPECT_TRUE(fs::is_empty(dir.path()));  // no folder named after an argument
}

TEST(FakePortalProgram, ServesTheDemoAccountAndRemovesItsTemporaryFolder)
{
    TempDir dir;
    Child child(dir.path(), {});
    const std::string out = child.ReadUntil("Client code: ");
    const std::string url = Value(out, "URL: ");
    const fs::path ca = Value(out, "CA: ");
    // Searching backwards from position 0 can only match at the start, so this is a test of the
    // prefix.
    ASSERT_EQ(url.rfind("https://127.0.0.1:", 0), 0u) << out;
    ASSERT_TRUE(fs::exists(ca)) << out;
    // Kept now, because the check after the program's end needs the folder's name.
    const fs::path folder = ca.parent_path();
    EXPECT_EQ(folder.parent_path(), "/tmp");
    EXPECT_EQ(Value(child.ReadUntil("\n"), "Client code: ").substr(0, 4), "1001");

    // The README's account logs in.
    TestPortalSettings settings;
    settings.userCode = 1001;
    settings.password = L"demo";
    CKVWebService service(&settings, nullptr, nullptr);
    // The server's certificate is checked against the program's own CA file, so this has to be set
    // before the log-in.
    service.m_cURL.m_CaInfo = ca.string();
    service.SetExchangeServerUrl(url);
    EXPECT_TRUE(service.LogInIfNeeded()) << service.f_LastError;
    EXPECT_TRUE(service.LogOut());

    child.Signal(SIGTERM);
    // Waiting first matters: the folder is removed as the program ends, and looking earlier would
    // race with that.
    EXPECT_EQ(child.Wait(), 0);
    EXPECT_FALSE(fs::exists(folder));

    // A folder given by the user stays; the server's key in it is private,
    // also over the key of an earlier run that was not.
    ScopedUmask mask(022);
    fs::create_directories(dir / "pki");
    WriteFileBytes(dir / "pki" / "server.key", "old key");
    // The mode is set outright, so the old key is certainly readable by others. The umask of 022
    // would leave a new file readable too, so the 0600 expected below has to come from the
    // program.
    fs::permissions(dir / "pki" / "server.key", fs::perms(0644), fs::perm_options::replace);
    Child kept(dir.path(), {"pki", "4242", "секрет"});
    const std::string keptOut = kept.ReadUntil("Client code: 4242");
    ASSERT_NE(keptOut.find("Client code: 4242"), std::string::npos) << keptOut;
    kept.Signal(SIGINT);
    EXPECT_EQ(kept.Wait(), 0);
    EXPECT_TRUE(fs::exists(dir / "pki" / "ca.pem"));
    EXPECT_EQ(ModeOf(dir / "pki" / "server.key"), 0600);
    // Tightening the mode alone would not do; the old content must be gone as well.
    EXPECT_NE(ReadFileBytes(dir / "pki" / "server.key"), "old key");
}

}  // namespace
