#include <gtest/gtest.h>

#include <sys/stat.h>

#include <ctime>
#include <string>

#include "kv_version.h"
#include "shared/TextConv.h"
#include "shared/VersionNumber.h"

// Both programs carry the version stamp that the client reads when it
// compares program files: a program that lacked it would read as 0.0.0.0 and
// be taken for outdated on every update.
TEST(ProgramVersion, BothExecutablesCarryTheBuiltVersion)
{
    for (const char* name : {"kolvane", "ravolt32"}) {
        SCOPED_TRACE(name);
        const std::wstring path = Utf8ToWide(std::string(KV_BINARY_DIR) + "/bin/" + name);
        VersionNumber v;
        v.FromFileProductVersion(path);
        EXPECT_EQ(v.ToString(), KV_VERSION_TEXT);
        EXPECT_EQ(WideToUtf8(GetFileVersionString(L"FileVersion", path)), KV_VERSION_TEXT);
    }
}

// Both programs carry the time they were linked, written by the build just
// after the link (so no later than the file's own time).
TEST(ProgramVersion, BothExecutablesCarryTheirLinkTime)
{
    for (const char* name : {"kolvane", "ravolt32"}) {
        SCOPED_TRACE(name);
        const std::string path = std::string(KV_BINARY_DIR) + "/bin/" + name;
        struct stat st {};
        ASSERT_EQ(::stat(path.c_str(), &st), 0);
        const int64_t linked = GetFileLinkTimeStamp(Utf8ToWide(path));
        EXPECT_GT(linked, 1600000000);
        EXPECT_LE(linked, static_cast<int64_t>(st.st_mtime));
        EXPECT_LE(linked, static_cast<int64_t>(std::time(nullptr)));
    }
}
