// How the built client ends: closing its window during an exchange whose
// portal never answers, the end signals in the windowed and the windowless
// run, and the starts that come meanwhile. The client runs as its own
// process over a demo installation made by kv_demo_setup; the window on a
// virtual X server (Xvfb) of the test's own.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "app/SingleInstance.h"
#include "fakes/FakePortal.h"
#include "shared/FileReplacement.h"
#include "shared/TextConv.h"
#include "support/ChildProcess.h"
#include "support/FakeDisplays.h"
#include "support/TempDir.h"
#include "support/VirtualXServer.h"

// Last: Xlib defines macros (Success, None, Status) that other headers use as names.
#ifdef KV_TEST_WITH_X11
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#endif

extern char** environ;

using namespace kv::test;
using kv::fakes::FakePortal;
using ::testing::HasSubstr;
using ::testing::Not;
namespace fs = std::filesystem;

namespace {

#ifdef KV_TEST_WITH_X11
// Asks every shown top-level window of the process to close, as a window
// manager's close button does (WM_DELETE_WINDOW); how many were asked. With
// close false, only counts them.
int CloseWindowsOf(const std::string& display, pid_t pid, bool close = true)
{
    Display* x = XOpenDisplay(display.c_str());
    if (!x)
        return 0;
    const Atom pidAtom = XInternAtom(x, "_NET_WM_PID", False);
    const Atom protocols = XInternAtom(x, "WM_PROTOCOLS", False);
    const Atom deleteWindow = XInternAtom(x, "WM_DELETE_WINDOW", False);
    Window root = DefaultRootWindow(x);
    Window parent = 0;
    Window* children = nullptr;
    unsigned count = 0;
    int asked = 0;
    if (XQueryTree(x, root, &root, &parent, &children, &count)) {
        for (unsigned i = 0; i < count; ++i) {
            XWindowAttributes attributes{};
            if (!XGetWindowAttributes(x, children[i], &attributes) || attributes.map_state != IsViewable)
                continue;
            Atom type = 0;
            int format = 0;
            unsigned long items = 0, after = 0;
            unsigned char* data = nullptr;
            const bool ours = XGetWindowProperty(x, children[i], pidAtom, 0, 1, False, XA_CARDINAL, &type, &format,
                                                 &items, &after, &data) == Success &&
                              data && items == 1 && format == 32 && *reinterpret_cast<long*>(data) == pid;
            if (ours && close) {
                XEvent event{};
                event.xclient.type = ClientMessage;
                event.xclient.window = children[i];
                event.xclient.message_type = protocols;
                event.xclient.format = 32;
                event.xclient.data.l[0] = static_cast<long>(deleteWindow);
                event.xclient.data.l[1] = CurrentTime;
                XSendEvent(x, children[i], False, NoEventMask, &event);
            }
            if (ours)
                ++asked;
            if (data)
                XFree(data);
        }
        if (children)
            XFree(children);
    }
    XSync(x, False);
    XCloseDisplay(x);
    return asked;
}
#endif

class ProgramEnd : public ::testing::Test {
protected:
    void SetUp() override
    {
        portal.SeedDemoData(1001, "demo");
        fs::create_directories(runtime);
        fs::permissions(runtime, fs::perms::owner_all, fs::perm_options::replace);
        Child setup;
        ASSERT_TRUE(setup.Start({tool.string(), demo.string(), portal.BaseUrl(), portal.CaFile().string()}, Environment(),
                                dir / "setup.txt"));
        ASSERT_TRUE(setup.WaitForEnd(std::chrono::seconds(120)));
        ASSERT_EQ(setup.ExitCode(), 0) << ReadFileBytes(dir / "setup.txt");
    }

    std::vector<std::string> Environment() const
    {
        std::vector<std::string> env = {"HOME=" + (dir / "home").string(), "XDG_CONFIG_HOME=" + (dir / "config").string(),
                                        "XDG_RUNTIME_DIR=" + runtime.string(), "DBUS_SESSION_BUS_ADDRESS=disabled:"};
        if (!display.empty()) {
            env.push_back("DISPLAY=" + display);
            env.push_back("QT_QPA_PLATFORM=xcb");
        }
        return env;
    }

    // Starts a virtual X server of the test's own; false when there is none.
    bool StartDisplay()
    {
        if (!x.Start(dir / "xvfb.txt", VirtualXServer::eReset::Never))
            return false;
        display = x.Display();
        return true;
    }

    fs::path Program() const { return demo / "program" / "kolvane"; }

    // The database of the demo installation does not open: another key text.
    void SpoilKeyText()
    {
        const fs::path ini = demo / "program" / "Kolvane.ini";
        WriteFileBytes(ini, ReadFileBytes(ini) + "\nKeyText=ZYXWVUTSRQPONMLK\n");
        fs::permissions(ini, fs::perms::owner_read | fs::perms::owner_write, fs::perm_options::replace);
    }

    // The crash reports of the client's processes.
    size_t CrashReports() const
    {
        size_t count = 0;
        const fs::path folder = demo / "data" / "Log" / "KolvaneNew";
        if (fs::is_directory(folder))
            for (const auto& entry : fs::directory_iterator(folder))
                count += entry.path().extension() == ".crash";
        return count;
    }

    bool StartClient(Child& child, const std::vector<std::string>& arguments, const std::string& name)
    {
        std::vector<std::string> argv = {Program().string()};
        argv.insert(argv.end(), arguments.begin(), arguments.end());
        return child.Start(argv, Environment(), dir / (name + ".txt"));
    }

    std::string Output(const std::string& name) const { return ReadFileBytes(dir / (name + ".txt")); }

    // The log of one process of the client.
    std::string Log(pid_t pid) const
    {
        std::string text;
        const fs::path folder = demo / "data" / "Log" / "KolvaneNew";
        const std::string prefix = "Kolvane-" + std::to_string(pid) + "-";
        if (fs::is_directory(folder))
            for (const auto& entry : fs::directory_iterator(folder))
                if (entry.path().filename().string().rfind(prefix, 0) == 0)
                    text += ReadFileBytes(entry.path());
        return text;
    }

    std::string SocketPath() const
    {
        return CSingleInstance(runtime.string(), GetInstanceName(Utf8ToWide(Program().string()))).SocketPath();
    }

    TempDir dir;
    fs::path demo = fs::canonical(dir.path()) / "demo";
    fs::path runtime = dir / "run";
    fs::path tool = fs::path(KV_BINARY_DIR) / "bin" / "kv_demo_setup";
    FakePortal portal{dir / "portal"};
    VirtualXServer x;
    std::string display;
};

constexpr const char* kWindowShown = "Выполнение dlg.RunModalLoop();";
constexpr const char* kKeyMismatch = "создана программой из другой папки или с другим текстом ключа";

// A start on a desktop whose database does not open (here: another key
// text) tells it in a box on the display before it ends with code 2, not
// only on the terminal; the box stays until it is closed.
TEST_F(ProgramEnd, AStartWhoseDatabaseDoesNotOpenShowsItsBoxOnTheDisplay)
{
#ifndef KV_TEST_WITH_X11
    GTEST_SKIP() << "built without Xlib";
#else
    if (!StartDisplay())
        GTEST_SKIP() << "no Xvfb";
    SpoilKeyText();
    Child start;
    ASSERT_TRUE(StartClient(start, {}, "start"));
    // The box is there while the program waits for it.
    ASSERT_TRUE(WaitUntil([&] { return CloseWindowsOf(display, start.Pid()) > 0; }, std::chrono::seconds(60)))
        << Output("start");
    ASSERT_TRUE(start.WaitForEnd(std::chrono::seconds(30)));
    EXPECT_EQ(start.ExitCode(), 2);
    EXPECT_THAT(Output("start"), HasSubstr(kKeyMismatch));
#endif
}

// A start whose database does not open, with the desktop variables a job
// may inherit: the windowless run never shows a box and never waits, a
// window start whose display does not answer tells it on standard error;
// each ends with code 2 and without a crash.
TEST_F(ProgramEnd, AStartThatFailsWithoutWindowsEndsWithItsCodeNeitherWaitingNorAborting)
{
    SpoilKeyText();
    const std::string dead = DisplayWithoutServer();
    struct Case {
        std::string name;
        std::vector<std::string> arguments;
        std::vector<std::string> environment;
    };
    std::vector<Case> cases = {
        {"-imp, DISPLAY names no server", {"-imp"}, {"DISPLAY=" + dead}},
        {"-imp, DISPLAY names no server, Qt told xcb", {"-imp"}, {"DISPLAY=" + dead, "QT_QPA_PLATFORM=xcb"}},
        {"-imp, DISPLAY set but empty", {"-imp"}, {"DISPLAY="}},
        {"-imp, WAYLAND_DISPLAY names no compositor", {"-imp"}, {"WAYLAND_DISPLAY=kv-no-compositor"}},
        {"-imp, offscreen", {"-imp"}, {"DISPLAY=" + dead, "QT_QPA_PLATFORM=offscreen"}},
        {"window start, DISPLAY names no server", {}, {"DISPLAY=" + dead}},
        {"window start, DISPLAY names no server, Qt told xcb", {}, {"DISPLAY=" + dead, "QT_QPA_PLATFORM=xcb"}},
        {"window start, DISPLAY set but empty", {}, {"DISPLAY="}},
        {"window start, no compositor, Qt told wayland",
         {},
         {"WAYLAND_DISPLAY=kv-no-compositor", "QT_QPA_PLATFORM=wayland"}},
        {"window start, no compositor in a Wayland session",
         {},
         {"WAYLAND_DISPLAY=kv-no-compositor", "XDG_SESSION_TYPE=wayland", "DISPLAY=" + dead}},
        {"window start, Qt told a platform it has no plugin for", {}, {"DISPLAY=" + dead, "QT_QPA_PLATFORM=bogus"}},
    };
    // A compositor that answers, where Qt has no plugin to draw on it: Qt
    // would go on to the X display, which does not answer.
    const FakeCompositor compositor(runtime / "wayland-kv");
    ASSERT_TRUE(compositor.Listening());
    if (!QtHasWaylandPlugin()) {
        cases.push_back({"window start, a compositor but no Qt plugin for it, in a Wayland session",
                         {},
                         {"WAYLAND_DISPLAY=wayland-kv", "XDG_SESSION_TYPE=wayland", "DISPLAY=" + dead}});
        cases.push_back({"window start, a compositor but no Qt plugin for it",
                         {},
                         {"WAYLAND_DISPLAY=wayland-kv"}});
    }
#ifdef KV_TEST_WITH_X11
    // On a display that answers, the windowless run shows nothing either.
    const bool live = StartDisplay();
    if (live) {
        cases.push_back({"-imp on a live display", {"-imp"}, {"DISPLAY=" + display, "QT_QPA_PLATFORM=xcb"}});
        cases.push_back({"-update -imp on a live display (the updated client)",
                         {"-update", "-imp"},
                         {"DISPLAY=" + display, "QT_QPA_PLATFORM=xcb"}});
        cases.push_back({"window start on a live display, Qt told a platform it has no plugin for",
                         {},
                         {"DISPLAY=" + display, "QT_QPA_PLATFORM=bogus"}});
    }
#else
    const bool live = false;
#endif
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> argv = {Program().string()};
        argv.insert(argv.end(), c.arguments.begin(), c.arguments.end());
        std::vector<std::string> env = {"HOME=" + (dir / "home").string(),
                                        "XDG_CONFIG_HOME=" + (dir / "config").string(),
                                        "XDG_RUNTIME_DIR=" + runtime.string(), "DBUS_SESSION_BUS_ADDRESS=disabled:"};
        env.insert(env.end(), c.environment.begin(), c.environment.end());
        const size_t crashes = CrashReports();
        Child start;
        ASSERT_TRUE(start.Start(argv, env, dir / "start.txt"));
        const bool ended = start.WaitForEnd(std::chrono::seconds(60));
#ifdef KV_TEST_WITH_X11
        if (!ended && !display.empty())
            CloseWindowsOf(display, start.Pid());
#endif
        ASSERT_TRUE(ended || start.WaitForEnd(std::chrono::seconds(30))) << Output("start");
        EXPECT_TRUE(ended) << "the start waited for its box";
        EXPECT_EQ(start.ExitCode(), 2) << Output("start");
        EXPECT_THAT(Output("start"), HasSubstr(kKeyMismatch));
        EXPECT_EQ(CrashReports(), crashes);
    }
    if (!live)
        GTEST_SKIP() << "no Xvfb: the cases on a live display did not run";
}

// An X server that takes the connection and never answers (a stopped
// server, a dead SSH forward), played by a socket of the test's own on
// 127.0.0.1: the window start stops asking it after a few seconds and goes
// on without windows, as for a display that is gone; an end signal during
// the wait ends the start at once. Neither crashes.
TEST_F(ProgramEnd, AWindowStartOnAnXServerThatNeverAnswersGoesOnWithoutWindows)
{
    kv::files::UniqueFd server;  // closed however the test ends
    int number = 100;
    for (; number < 200 && !server; ++number) {
        server.Reset(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(static_cast<uint16_t>(6000 + number));
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (server && (::bind(server.Get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
                       ::listen(server.Get(), 16) != 0))
            server.Reset();
    }
    ASSERT_TRUE(server) << "no free port for the silent X server";
    display = "127.0.0.1:" + std::to_string(number - 1);
    struct Case {
        const char* name;
        bool signal;
        const char* told;
    };
    const Case cases[] = {
        {"left to itself", false, "does not answer within"},
        {"an end signal during the wait", true, "the start ends (signal 15) while the X display"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const size_t crashes = CrashReports();
        Child start;
        ASSERT_TRUE(StartClient(start, {}, "start"));
        // The client is connected once the server takes its connection; it is
        // kept open and never answered.
        pollfd incoming{server.Get(), POLLIN, 0};
        ASSERT_EQ(::poll(&incoming, 1, 60000), 1) << Output("start");
        kv::files::UniqueFd connection(::accept4(server.Get(), nullptr, nullptr, SOCK_CLOEXEC));
        ASSERT_TRUE(connection);
        if (c.signal)
            start.Signal(SIGTERM);
        const bool ended = start.WaitForEnd(std::chrono::seconds(60));
        connection.Reset();
        ASSERT_TRUE(ended || start.WaitForEnd(std::chrono::seconds(30))) << Output("start");
        EXPECT_THAT(Output("start"), HasSubstr("Kolvane: no windows: "));
        EXPECT_THAT(Output("start"), HasSubstr(c.told));
        EXPECT_EQ(start.ExitCode(), 0) << Output("start");
        EXPECT_EQ(CrashReports(), crashes);
    }
    display.clear();
}

// The host DISPLAY names is looked up by a resolver that never answers: a
// name server of the test's own on a loopback address takes the questions
// and leaves them, and the client runs in a mount namespace whose
// resolv.conf names only it (asking again for minutes). The window start
// stops waiting within the bound it gives an X server and goes on without
// windows; an end signal during the look-up ends the start at once.
TEST_F(ProgramEnd, AWindowStartWhoseXHostIsNeverResolvedGoesOnWithoutWindows)
{
    const std::string unshare = "/usr/bin/unshare";
    if (::geteuid() != 0 || !fs::exists(unshare))
        GTEST_SKIP() << "a mount namespace of the test's own needs root and util-linux's unshare";
    kv::files::UniqueFd nameServer;  // closed however the test ends
    std::string address;
    for (int last = 1; last < 250 && !nameServer; ++last) {
        address = "127.83.0." + std::to_string(last);
        nameServer.Reset(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
        sockaddr_in bound{};
        bound.sin_family = AF_INET;
        bound.sin_port = htons(53);
        ::inet_pton(AF_INET, address.c_str(), &bound.sin_addr);
        if (nameServer && ::bind(nameServer.Get(), reinterpret_cast<sockaddr*>(&bound), sizeof bound) != 0)
            nameServer.Reset();
    }
    if (!nameServer)
        GTEST_SKIP() << "port 53 is taken on every loopback address tried (a name server of this machine listens on all of them)";
    const fs::path resolvConf = dir / "resolv.conf";
    const fs::path nsswitchConf = dir / "nsswitch.conf";
    WriteFileBytes(resolvConf, "nameserver " + address + "\noptions timeout:30 attempts:5\n");
    WriteFileBytes(nsswitchConf, "hosts: files dns\n");
    // Whether this machine lets the test make the namespace at all.
    Child probe;
    ASSERT_TRUE(probe.Start({unshare, "--mount", "--propagation", "private", "/bin/mount", "--bind", resolvConf.string(),
                             "/etc/resolv.conf"},
                            {}, dir / "namespace.txt"));
    ASSERT_TRUE(probe.WaitForEnd(std::chrono::seconds(30)));
    if (probe.ExitCode() != 0)
        GTEST_SKIP() << "no mount namespace: " << ReadFileBytes(dir / "namespace.txt");

    display = "kolvane-silent-x-host.example:0";
    struct Case {
        const char* name;
        bool signal;
        const char* told;
    };
    const Case cases[] = {
        {"left to itself", false, "is not found within 4 s"},
        {"an end signal during the look-up", true, "the start ends (signal 15) while the X display"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const size_t crashes = CrashReports();
        Child start;
        ASSERT_TRUE(start.Start({unshare, "--mount", "--propagation", "private", "/bin/sh", "-c",
                                 "mount --bind \"$1\" /etc/resolv.conf && mount --bind \"$2\" /etc/nsswitch.conf && "
                                 "shift 2 && exec \"$@\"",
                                 "sh", resolvConf.string(), nsswitchConf.string(), Program().string()},
                                Environment(), dir / "start.txt"));
        // The client is looking the host up once its question arrives.
        pollfd question{nameServer.Get(), POLLIN, 0};
        ASSERT_EQ(::poll(&question, 1, 60000), 1) << Output("start");
        if (c.signal)
            start.Signal(SIGTERM);
        const bool ended = start.WaitForEnd(std::chrono::seconds(60));
        EXPECT_TRUE(ended) << "the start waited for the resolver";
        char datagram[512];
        while (::recv(nameServer.Get(), datagram, sizeof datagram, MSG_DONTWAIT) > 0) {
        }
        if (!ended)
            continue;
        EXPECT_THAT(Output("start"), HasSubstr("Kolvane: no windows: "));
        EXPECT_THAT(Output("start"), HasSubstr(c.told));
        EXPECT_EQ(start.ExitCode(), 0) << Output("start");
        EXPECT_EQ(CrashReports(), crashes);
    }
    display.clear();
}

// An end signal ends a start that waits for the click on its box, with the
// start's code.
TEST_F(ProgramEnd, AnEndSignalEndsAStartThatWaitsForItsBox)
{
#ifndef KV_TEST_WITH_X11
    GTEST_SKIP() << "built without Xlib";
#else
    if (!StartDisplay())
        GTEST_SKIP() << "no Xvfb";
    SpoilKeyText();
    Child start;
    ASSERT_TRUE(StartClient(start, {}, "start"));
    ASSERT_TRUE(WaitUntil([&] { return CloseWindowsOf(display, start.Pid(), false) > 0; }, std::chrono::seconds(60)))
        << Output("start");
    start.Signal(SIGTERM);
    ASSERT_TRUE(start.WaitForEnd(std::chrono::seconds(30)));
    EXPECT_EQ(start.ExitCode(), 2);
    EXPECT_THAT(Output("start"), HasSubstr(kKeyMismatch));
    EXPECT_EQ(CrashReports(), 0u);
#endif
}

// A misspelt switch on the desktop: a box names it before the window opens,
// and with an instance running the start is not handed over as if the job
// ran, but ends with code 64.
TEST_F(ProgramEnd, AMisspeltSwitchIsShownInABoxAndNeverHandedOver)
{
#ifndef KV_TEST_WITH_X11
    GTEST_SKIP() << "built without Xlib";
#else
    if (!StartDisplay())
        GTEST_SKIP() << "no Xvfb";
    Child first;
    ASSERT_TRUE(StartClient(first, {"-IMP"}, "first"));
    ASSERT_TRUE(WaitUntil([&] { return CloseWindowsOf(display, first.Pid(), false) > 0; }, std::chrono::seconds(60)))
        << Output("first");
    // The box waits for its click; the window has not opened yet.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    EXPECT_THAT(Log(first.Pid()), Not(HasSubstr(kWindowShown)));
    EXPECT_THAT(Log(first.Pid()), HasSubstr("Unknown command-line switch: -IMP"));
    EXPECT_THAT(Output("first"), HasSubstr("неизвестный ключ командной строки: -IMP"));
    ASSERT_GT(CloseWindowsOf(display, first.Pid()), 0);
    ASSERT_TRUE(WaitUntil([&] { return Log(first.Pid()).find(kWindowShown) != std::string::npos; },
                          std::chrono::seconds(60)))
        << Output("first");

    Child second;
    ASSERT_TRUE(StartClient(second, {"-IMP"}, "second"));
    ASSERT_TRUE(WaitUntil([&] { return CloseWindowsOf(display, second.Pid(), false) > 0; }, std::chrono::seconds(60)))
        << Output("second");
    ASSERT_GT(CloseWindowsOf(display, second.Pid()), 0);
    ASSERT_TRUE(second.WaitForEnd(std::chrono::seconds(60)));
    EXPECT_EQ(second.ExitCode(), 64) << Output("second");
    EXPECT_THAT(Output("second"), Not(HasSubstr("the start was handed over")));
    EXPECT_THAT(Log(first.Pid()), Not(HasSubstr("A second start handed over")));

    first.Signal(SIGTERM);
    ASSERT_TRUE(first.WaitForEnd(std::chrono::seconds(30)));
    EXPECT_EQ(first.ExitCode(), 0);
    EXPECT_EQ(CrashReports(), 0u);
#endif
}

TEST_F(ProgramEnd, ClosingTheWindowDuringAStalledExchangeEndsTheProgramAndTheNextStartRuns)
{
#ifndef KV_TEST_WITH_X11
    GTEST_SKIP() << "built without Xlib";
#else
    if (!StartDisplay())
        GTEST_SKIP() << "no Xvfb";
    // The portal takes every request and never answers.
    portal.SetFault("*", FakePortal::Fault::Hang());
    Child first;
    ASSERT_TRUE(StartClient(first, {}, "first"));
    ASSERT_TRUE(WaitUntil([&] { return Log(first.Pid()).find(kWindowShown) != std::string::npos; },
                          std::chrono::seconds(60)))
        << Output("first");
    // The window's first exchange starts by itself and waits for the portal.
    ASSERT_TRUE(WaitUntil([&] { return portal.RequestCount("Login") > 0; }, std::chrono::seconds(60)));

    // A start while the window runs is handed over to it.
    Child second;
    ASSERT_TRUE(StartClient(second, {}, "second"));
    ASSERT_TRUE(second.WaitForEnd(std::chrono::seconds(60)));
    EXPECT_EQ(second.ExitCode(), 0);
    EXPECT_THAT(Output("second"), HasSubstr("Kolvane is running already"));
    EXPECT_TRUE(WaitUntil([&] { return Log(first.Pid()).find("A second start handed over") != std::string::npos; },
                          std::chrono::seconds(30)));

    // Closing the window ends the program without waiting for the portal
    // (its requests would wait a minute each).
    ASSERT_TRUE(WaitUntil([&] { return CloseWindowsOf(display, first.Pid()) > 0; }, std::chrono::seconds(30)));
    ASSERT_TRUE(first.WaitForEnd(std::chrono::seconds(30)));
    EXPECT_EQ(first.ExitCode(), 0);
    EXPECT_NE(Log(first.Pid()).find("END."), std::string::npos);
    EXPECT_FALSE(fs::exists(SocketPath()));

    // The next start opens its own window; the end signal closes it through
    // the teardown.
    Child third;
    ASSERT_TRUE(StartClient(third, {}, "third"));
    ASSERT_TRUE(WaitUntil([&] { return Log(third.Pid()).find(kWindowShown) != std::string::npos; },
                          std::chrono::seconds(60)))
        << Output("third");
    EXPECT_THAT(Output("third"), Not(HasSubstr("Kolvane is running already")));
    EXPECT_TRUE(fs::exists(SocketPath()));
    third.Signal(SIGTERM);
    ASSERT_TRUE(third.WaitForEnd(std::chrono::seconds(30)));
    EXPECT_EQ(third.ExitCode(), 0);
    const std::string log = Log(third.Pid());
    for (const char* line : {"Signal 15: the program ends", "Завершение работы приложения.", "END."})
        EXPECT_NE(log.find(line), std::string::npos) << line;
    EXPECT_FALSE(fs::exists(SocketPath()));
#endif
}

// Another process holds the program folder (its update under way): an end
// signal ends a start that waits for it, the windowless run's and the
// window start's, with code 1 and without the message of a folder held past
// the wait; the journal stays for the process that holds the folder.
TEST_F(ProgramEnd, AnEndSignalEndsAStartThatWaitsForTheProgramFolder)
{
    const fs::path program = demo / "program";
    const std::string journal = "kolvane-update-journal 1\nstate prepared\nend\n";
    WriteFileBytes(program / "kolvane-update.journal", journal);
    const kv::files::UniqueFd folder(::open(program.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    ASSERT_TRUE(folder);
    ASSERT_EQ(::flock(folder.Get(), LOCK_EX), 0);
    for (const std::vector<std::string>& arguments : {std::vector<std::string>{"-imp"}, std::vector<std::string>{}}) {
        SCOPED_TRACE(arguments.empty() ? "window start" : "-imp");
        Child start;
        ASSERT_TRUE(StartClient(start, arguments, "start"));
        ASSERT_TRUE(WaitUntil([&] { return Log(start.Pid()).find("the start waits") != std::string::npos; },
                              std::chrono::seconds(60)))
            << Output("start");
        start.Signal(SIGTERM);
        ASSERT_TRUE(start.WaitForEnd(std::chrono::seconds(120)));
        EXPECT_EQ(start.ExitCode(), 1) << Output("start");
        EXPECT_THAT(Log(start.Pid()),
                    HasSubstr("Signal 15: the start ends while another process holds the program folder"));
        EXPECT_THAT(Output("start"), Not(HasSubstr("занимает другой процесс")));
        EXPECT_EQ(ReadFileBytes(program / "kolvane-update.journal"), journal);
    }
}

TEST_F(ProgramEnd, AnEndSignalDuringAnActsDocumentEndsTheWindowlessRunWithoutWaitingForIt)
{
    // The portal takes the act's XML request and never answers it.
    portal.SetFault("ProdActXml", FakePortal::Fault::Hang());
    Child run;
    ASSERT_TRUE(StartClient(run, {"-imp"}, "imp"));
    ASSERT_TRUE(WaitUntil([&] { return portal.RequestCount("ProdActXml") > 0; }, std::chrono::seconds(60)))
        << Output("imp");
    run.Signal(SIGTERM);
    ASSERT_TRUE(run.WaitForEnd(std::chrono::seconds(120)));
    EXPECT_EQ(run.ExitCode(), 1) << Output("imp");
    EXPECT_THAT(Log(run.Pid()), HasSubstr("Signal 15: the run stops before its next step"));
    // Nothing more was asked: neither the act's other documents, nor the
    // later steps, nor the uploads.
    for (const char* resource : {"ProdActPdf", "ProdContractList", "DataGapList"})
        EXPECT_EQ(portal.RequestCount(resource), 0u) << resource;
    EXPECT_EQ(portal.Uploads().RowCount("Sale"), 0u);
}

TEST_F(ProgramEnd, AnEndSignalStopsTheWindowlessRunBeforeItsNextStepAndLogsOut)
{
    for (const int number : {SIGTERM, SIGINT, SIGHUP}) {
        SCOPED_TRACE(number);
        portal.ClearFaults();
        portal.ClearRequests();
        // Each log-in takes a while, so the signal comes during the program
        // update.
        portal.SetFault("Login", FakePortal::Fault::Delay(std::chrono::milliseconds(1500)));
        const size_t logIns = portal.RequestCount("Login");
        Child run;
        ASSERT_TRUE(StartClient(run, {"-imp"}, "imp"));
        ASSERT_TRUE(WaitUntil([&] { return portal.RequestCount("Login") > logIns; }, std::chrono::seconds(60)));
        run.Signal(number);
        ASSERT_TRUE(run.WaitForEnd(std::chrono::seconds(120)));
        EXPECT_EQ(run.ExitCode(), 1) << Output("imp");
        const std::string log = Log(run.Pid());
        for (const std::string& line :
             {"Signal " + std::to_string(number) + ": the run stops before its next step", std::string("END.")})
            EXPECT_NE(log.find(line), std::string::npos) << line;
        // Neither the refresh nor the uploads ran; no session stays open.
        EXPECT_EQ(portal.RequestCount("CompanyList"), 0u);
        EXPECT_EQ(portal.Uploads().RowCount("Sale"), 0u);
        EXPECT_EQ(portal.OpenSessionCount(), 0u);
    }
}

}  // namespace
