/*
 * Tests persistent environment variables, which are kept in an environment.d file under the user's
 * configuration folder and mirrored into the running process. The fixture redirects HOME and
 * XDG_CONFIG_HOME to a temporary folder, so the real configuration is not touched. The tests write
 * through AppendSystemEnvironmentVariable and compare up to three views of the result: the value
 * read back, the process environment and the exact bytes of the file. Failed calls must leave the
 * file and the process value as they were. The last test covers the search in semicolon-separated
 * lists.
 */
#include "shared/EnvVariable.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <optional>

#include "shared/FileUtils.h"
#include "shared/TextConv.h"
#include "support/TempDir.h"

namespace fs = std::filesystem;
using kv::test::ReadFileBytes;
using kv::test::TempDir;
using kv::test::WriteFileBytes;

namespace {

// Points HOME and XDG_CONFIG_HOME at a temporary folder and restores them,
// and the variables the tests set, afterwards.
class EnvVariable : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Saving comes before the first setenv, or TearDown would restore the test's own values.
        Save("HOME");
        Save("XDG_CONFIG_HOME");
        Save("KV_TEST_PLAIN");
        Save("KV_TEST_LIST");
        setenv("HOME", (dir / "home").c_str(), 1);
        setenv("XDG_CONFIG_HOME", (dir / "config").c_str(), 1);
        unsetenv("KV_TEST_PLAIN");
        unsetenv("KV_TEST_LIST");
    }
    void TearDown() override
    {
        // A variable that was unset is removed again rather than set to an empty string, which
        // programs can tell apart.
        for (const auto& [name, value] : saved) {
            if (value)
                setenv(name.c_str(), value->c_str(), 1);
            else
                unsetenv(name.c_str());
        }
    }
    void Save(const std::string& name)
    {
        // The value is copied at once, since a later setenv or unsetenv may invalidate the pointer
        // from getenv.
        const char* v = std::getenv(name.c_str());
        saved.emplace_back(name, v ? std::optional<std::string>(v) : std::nullopt);
    }
    fs::path ConfFile() const { return dir / "config" / "environment.d" / "kolvane.conf"; }
    std::string ProcessValue(const char* name) const
    {
        const char* v = std::getenv(name);
        // The marker keeps an unset variable distinct from an empty one.
        return v ? v : "<unset>";
    }

    TempDir dir;
    std::vector<std::pair<std::string, std::optional<std::string>>> saved;
};

}  // namespace

TEST_F(EnvVariable, ConfigPathFollowsXdgThenHome)
{
    EXPECT_EQ(WideToUtf8(GetEnvironmentConfigPath()), ConfFile().string());
    unsetenv("XDG_CONFIG_HOME");
    EXPECT_EQ(WideToUtf8(GetEnvironmentConfigPath()), (dir / "home" / ".config" / "environment.d" / "kolvane.conf").string());
    // With neither variable there is no place for the file: the path is empty, writing fails and
    // reading finds nothing.
    unsetenv("HOME");
    EXPECT_EQ(GetEnvironmentConfigPath(), L"");
    EXPECT_EQ(AppendSystemEnvironmentVariable(L"KV_TEST_PLAIN", L"/x"), kEnvSetFailed);
    EXPECT_EQ(GetSystemEnvironmentVariable(L"KV_TEST_PLAIN"), L"");
}

TEST_F(EnvVariable, PlainVariableIsCreatedAndReplaced)
{
    EXPECT_EQ(GetSystemEnvironmentVariable(L"KV_TEST_PLAIN"), L"");
    // The Cyrillic folder name checks the conversion to UTF-8 on writing and back on reading.
    const std::wstring exe = L"/opt/Колване/kolvane";
    ASSERT_EQ(AppendSystemEnvironmentVariable(L"KV_TEST_PLAIN", exe), kEnvSetOk);
    EXPECT_EQ(GetSystemEnvironmentVariable(L"KV_TEST_PLAIN"), exe);
    EXPECT_EQ(ProcessValue("KV_TEST_PLAIN"), WideToUtf8(exe));
    EXPECT_EQ(ReadFileBytes(ConfFile()), "KV_TEST_PLAIN=" + WideToUtf8(exe) + "\n");

    ASSERT_EQ(AppendSystemEnvironmentVariable(L"KV_TEST_PLAIN", L"/usr/bin/kolvane"), kEnvSetOk);
    EXPECT_EQ(GetSystemEnvironmentVariable(L"KV_TEST_PLAIN"), L"/usr/bin/kolvane");
    // Comparing the whole file proves that the old line was replaced, not followed by a second
    // one.
    EXPECT_EQ(ReadFileBytes(ConfFile()), "KV_TEST_PLAIN=/usr/bin/kolvane\n");
    EXPECT_EQ(ProcessValue("KV_TEST_PLAIN"), "/usr/bin/kolvane");
}

TEST_F(EnvVariable, ListVariableIsExtendedOnce)
{
    // The leading "%" marks the variable as a list and is not stored as part of the value.
    ASSERT_EQ(AppendSystemEnvironmentVariable(L"KV_TEST_LIST", L"%/a;/b"), kEnvSetOk);
    EXPECT_EQ(GetSystemEnvironmentVariable(L"KV_TEST_LIST"), L"/a;/b");
    struct Step {
        std::wstring value;
        std::wstring stored;
    } steps[] = {
        {L"/c", L"/a;/b;/c"},        // appended, even without the mark
        {L"/b", L"/a;/b;/c"},        // already there
        {L"%/b", L"/a;/b;/c"},       // already there
        {L"/B", L"/a;/b;/c;/B"},     // letter case matters
    };
    // The steps build on each other: each starts from the value the one before it stored, so their
    // order matters.
    for (const auto& s : steps) {
        EXPECT_EQ(AppendSystemEnvironmentVariable(L"KV_TEST_LIST", s.value), kEnvSetOk);
        EXPECT_EQ(GetSystemEnvironmentVariable(L"KV_TEST_LIST"), s.stored) << WideToUtf8(s.value);
        EXPECT_EQ(ProcessValue("KV_TEST_LIST"), WideToUtf8(s.stored));
    }
}

TEST_F(EnvVariable, ExistingFileKeepsOtherLines)
{
    fs::create_directories(ConfFile().parent_path());
    // The "#list" line is what records that a variable is a list. The stored value ends in a
    // separator, so adding "/c" must give "/a;/c" and not "/a;;/c".
    WriteFileBytes(ConfFile(), "# mine\nOTHER=1\n#list KV_TEST_LIST\nKV_TEST_LIST=/a;\n");
    ASSERT_EQ(AppendSystemEnvironmentVariable(L"KV_TEST_LIST", L"/c"), kEnvSetOk);
    ASSERT_EQ(AppendSystemEnvironmentVariable(L"KV_TEST_PLAIN", L"%/p"), kEnvSetOk);
    EXPECT_EQ(ReadFileBytes(ConfFile()),
              "# mine\nOTHER=1\n#list KV_TEST_LIST\nKV_TEST_LIST=/a;/c\n#list KV_TEST_PLAIN\nKV_TEST_PLAIN=/p\n");
    // A plain variable marked by "%" becomes a list.
    ASSERT_EQ(AppendSystemEnvironmentVariable(L"KV_TEST_PLAIN", L"/q"), kEnvSetOk);
    EXPECT_EQ(GetSystemEnvironmentVariable(L"KV_TEST_PLAIN"), L"/p;/q");
    EXPECT_EQ(GetSystemEnvironmentVariable(L"OTHER"), L"1");
}

TEST_F(EnvVariable, RefusedNamesAndValuesChangeNothing)
{
    // The first four pairs have unusable names: empty, starting with a digit, or containing "-" or
    // "=". The others have values the file format would not keep literally: a newline would begin
    // a second assignment, and "$", backslash and quotes have a meaning of their own.
    for (const auto& [name, value] : std::vector<std::pair<std::wstring, std::wstring>>{
             {L"", L"/x"}, {L"1ABC", L"/x"}, {L"A-B", L"/x"}, {L"A=B", L"/x"},
             {L"KV_TEST_PLAIN", L"/x\nLD_PRELOAD=/tmp/evil.so"}, {L"KV_TEST_PLAIN", L"/x/$HOME"},
             {L"KV_TEST_PLAIN", L"/x\\y"}, {L"KV_TEST_PLAIN", L"\"/x\""}}) {
        EXPECT_EQ(AppendSystemEnvironmentVariable(name, value), kEnvSetFailed) << WideToUtf8(name);
    }
    // Refusal comes before any writing, so not even an empty file appears.
    EXPECT_FALSE(fs::exists(ConfFile()));
    EXPECT_EQ(ProcessValue("KV_TEST_PLAIN"), "<unset>");
}

TEST_F(EnvVariable, WriteFailures)
{
    // The folder of the file cannot be made: a file stands in its place.
    fs::create_directories(dir / "config");
    WriteFileBytes(dir / "config" / "environment.d", "x");
    EXPECT_EQ(AppendSystemEnvironmentVariable(L"KV_TEST_PLAIN", L"/x"), kEnvSetFailed);
    // The process value is not changed when the file could not be written.
    EXPECT_EQ(ProcessValue("KV_TEST_PLAIN"), "<unset>");

    fs::remove(dir / "config" / "environment.d");
    fs::create_directories(dir / "config" / "environment.d");
    // Mode 0555 lets the folder be listed and entered, but no file can be created in it.
    chmod((dir / "config" / "environment.d").c_str(), 0555);
    if (geteuid() != 0) {
        EXPECT_EQ(AppendSystemEnvironmentVariable(L"KV_TEST_PLAIN", L"/x"), kEnvSetAccessDenied);
    } else {
        // Rights do not bind root: try as an unprivileged user in a child.
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            // The group has to be dropped first, because after setuid the process no longer has
            // the right to change it.
            if (setgid(65534) != 0 || setuid(65534) != 0)
                _exit(99);
            // The result travels to the parent as the exit status. _exit skips destructors and
            // exit handlers, so the child does not clean up objects that belong to the parent's
            // test run.
            _exit(AppendSystemEnvironmentVariable(L"KV_TEST_PLAIN", L"/x"));
        }
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        // WEXITSTATUS has a meaning only if the child ended by exiting, not by a signal.
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), kEnvSetAccessDenied);
    }
    chmod((dir / "config" / "environment.d").c_str(), 0755);
    EXPECT_FALSE(fs::exists(ConfFile()));
}

TEST(ListContainsValue, Positions)
{
    // The result is the character offset where the matching item starts, not its index: "bb" is
    // the second item of "a;bb;c" and gives 2. Only whole items match, and letter case counts.
    EXPECT_EQ(ListContainsValue(L"", L"a"), -1);
    EXPECT_EQ(ListContainsValue(L"a;b;c", L"a"), 0);
    EXPECT_EQ(ListContainsValue(L"a;bb;c", L"bb"), 2);
    EXPECT_EQ(ListContainsValue(L"a;bb;c", L"b"), -1);
    EXPECT_EQ(ListContainsValue(L"a;B", L"b"), -1);
    // A trailing separator does not start an empty item, but two in a row enclose one: in "a;;b"
    // it starts at offset 2.
    EXPECT_EQ(ListContainsValue(L"a;", L""), -1);
    EXPECT_EQ(ListContainsValue(L"a;;b", L""), 2);
}
