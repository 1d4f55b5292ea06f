// main() of the window tests: a QApplication on the offscreen platform (no
// display needed, no person waited for), numbers in the "C" locale whatever
// the environment says, the log quiet unless a test sets it up, the wheel
// guard of the program installed; no test leaves Qt's pooled threads for the
// next.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QApplication>
#include <QThreadPool>

#include <clocale>
#include <cstdlib>

#include "LogSetup.h"
#include "Threads.h"
#include "platform/qt/WheelGuard.h"

namespace {

// Qt hands work to its global thread pool (a large window's image is
// converted and scaled there), whose threads then wait idle for half a
// minute before they end. They are ended with each test, so that the next
// one finds none: a test that forks a child must do so where no other thread
// runs.
class EndQtPoolThreadsAfterEachTest : public ::testing::EmptyTestEventListener {
    void OnTestEnd(const ::testing::TestInfo&) override
    {
        EXPECT_TRUE(QThreadPool::globalInstance()->waitForDone(60000))
            << "work the test handed to Qt's thread pool did not end within a minute";
    }
};

}  // namespace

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
    kv::test::ThreadsBeforeTheTests() = kv::test::ThreadsOfThisProcess();
    ::testing::UnitTest::GetInstance()->listeners().Append(new EndQtPoolThreadsAfterEachTest);
    return RUN_ALL_TESTS();
}
