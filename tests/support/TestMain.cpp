// main() of every test executable: no window system needed, the log stays
// quiet unless a test sets it up, numbers in the "C" locale.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <clocale>
#include <cstdlib>

#include "LogSetup.h"

int main(int argc, char** argv)
{
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    // Tests talk to 127.0.0.1 only: no proxy from the environment applies.
    for (const char* name : {"http_proxy", "https_proxy", "HTTP_PROXY", "HTTPS_PROXY", "ALL_PROXY", "all_proxy"})
        unsetenv(name);
    std::setlocale(LC_ALL, "C");
    kv::SilenceLogging();
    ::testing::InitGoogleMock(&argc, argv);
    return RUN_ALL_TESTS();
}
