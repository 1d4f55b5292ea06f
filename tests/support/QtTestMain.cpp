// main() of the window tests: a QApplication on the offscreen platform (no
// display needed, no person waited for), numbers in the "C" locale whatever
// the environment says, the log quiet unless a test sets it up, the wheel
// guard of the program installed.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QApplication>

#include <clocale>
#include <cstdlib>

#include "LogSetup.h"
#include "platform/qt/WheelGuard.h"

int main(int argc, char** argv)
{
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    for (const char* name : {"http_proxy", "https_proxy", "HTTP_PROXY", "HTTPS_PROXY", "ALL_PROXY", "all_proxy"})
        unsetenv(name);
    QApplication app(argc, argv);
    // The wheel reaches the controls as in the program.
    kv::platform::InstallWheelGuard(&app);
    // Qt takes the locale from the environment; numbers stay in "C".
    std::setlocale(LC_ALL, "C");
    kv::SilenceLogging();
    ::testing::InitGoogleMock(&argc, argv);
    return RUN_ALL_TESTS();
}
