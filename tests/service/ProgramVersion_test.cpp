#include <gtest/gtest.h>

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
