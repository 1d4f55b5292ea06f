// Whether the desktop the environment names can take the client's windows,
// asked as Qt would ask it: a compositor's socket the test listens on, an X
// display no server answers, Qt's Wayland plugin present or not.
#include "app/DesktopDisplay.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "support/FakeDisplays.h"
#include "support/TempDir.h"
#include "support/VirtualXServer.h"

using namespace kv::test;
namespace fs = std::filesystem;

namespace {

// The desktop's variables as a case sets them; the process's own come back
// afterwards.
class DesktopEnvironment {
public:
    DesktopEnvironment()
    {
        for (const char* name : kNames) {
            const char* value = std::getenv(name);
            m_saved.emplace_back(name, value ? std::optional<std::string>(value) : std::nullopt);
            ::unsetenv(name);
        }
    }
    ~DesktopEnvironment()
    {
        for (const auto& [name, value] : m_saved) {
            if (value)
                ::setenv(name, value->c_str(), 1);
            else
                ::unsetenv(name);
        }
    }
    DesktopEnvironment(const DesktopEnvironment&) = delete;
    DesktopEnvironment& operator=(const DesktopEnvironment&) = delete;

    static constexpr const char* kNames[] = {
        "DISPLAY",         "WAYLAND_DISPLAY",     "XDG_RUNTIME_DIR",    "XDG_SESSION_TYPE",           "XDG_CURRENT_DESKTOP",
        "XDG_SESSION_DESKTOP", "QT_QPA_PLATFORM", "QT_PLUGIN_PATH", "QT_QPA_PLATFORM_PLUGIN_PATH"};

private:
    std::vector<std::pair<const char*, std::optional<std::string>>> m_saved;
};

// Qt tries "wayland" wherever WAYLAND_DISPLAY is set or the session says
// Wayland (GNOME's too), then "xcb"; "wayland" only with its plugin. A
// start on a compositor that answers opens windows; one whose Qt cannot
// draw there (no plugin, told xcb) has no display.
TEST(DesktopDisplay, TheDisplaysAreAskedAsQtTriesThem)
{
    TempDir dir;
    const fs::path runtime = dir / "runtime";
    // Qt's plugin folder: its platform plugins lie in "platforms".
    const fs::path qt = dir / "qt";
    const fs::path plugins = qt / "platforms";
    const fs::path noPlugins = dir / "no-plugins";
    fs::create_directories(runtime);
    fs::create_directories(plugins);
    fs::create_directories(noPlugins);
    WriteFileBytes(plugins / "libqwayland-generic.so", "");
    WriteFileBytes(plugins / "libqminimal.so", "");

    const fs::path socketPath = runtime / "wayland-kv";
    const FakeCompositor compositor(socketPath);
    ASSERT_TRUE(compositor.Listening());

    const std::string dead = DisplayWithoutServer();
    const std::string withPlugin = "QT_QPA_PLATFORM_PLUGIN_PATH=" + plugins.string();
    const std::string xdgRuntime = "XDG_RUNTIME_DIR=" + runtime.string();
    struct Case {
        const char* name;
        std::vector<std::string> environment;
        bool answers;
    };
    std::vector<Case> cases = {
        {"a compositor named, no session type (a compositor started from a console)",
         {"WAYLAND_DISPLAY=wayland-kv", xdgRuntime, withPlugin},
         true},
        {"a compositor named by its path", {"WAYLAND_DISPLAY=" + socketPath.string(), withPlugin}, true},
        {"GNOME's Wayland session whose X display has gone",
         {"WAYLAND_DISPLAY=wayland-kv", xdgRuntime, withPlugin, "XDG_SESSION_TYPE=wayland",
          "XDG_CURRENT_DESKTOP=GNOME", "XDG_SESSION_DESKTOP=gnome", "DISPLAY=" + dead},
         true},
        {"Qt told wayland;xcb", {"WAYLAND_DISPLAY=wayland-kv", xdgRuntime, withPlugin, "QT_QPA_PLATFORM=wayland;xcb"}, true},
        {"the plugin on QT_PLUGIN_PATH",
         {"WAYLAND_DISPLAY=wayland-kv", xdgRuntime, "QT_PLUGIN_PATH=" + noPlugins.string() + ":" + qt.string()},
         true},
        {"Qt told xcb", {"WAYLAND_DISPLAY=wayland-kv", xdgRuntime, withPlugin, "QT_QPA_PLATFORM=xcb", "DISPLAY=" + dead}, false},
        {"the compositor named has gone",
         {"WAYLAND_DISPLAY=wayland-gone", xdgRuntime, withPlugin, "XDG_SESSION_TYPE=wayland", "DISPLAY=" + dead},
         false},
        {"a compositor named without XDG_RUNTIME_DIR", {"WAYLAND_DISPLAY=wayland-kv", withPlugin}, false},
        {"an X display no server answers", {"DISPLAY=" + dead}, false},
        {"nothing named", {}, false},
        // Qt ends the process on a platform it has no plugin for.
        {"Qt told a platform it has no plugin for", {"QT_QPA_PLATFORM=bogus", "DISPLAY=" + dead, withPlugin}, false},
        {"Qt told a platform whose plugin it has", {"QT_QPA_PLATFORM=minimal", withPlugin}, true},
    };
    if (!QtHasWaylandPlugin())
        cases.push_back({"no plugin for Wayland", {"WAYLAND_DISPLAY=wayland-kv", xdgRuntime}, false});

    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DesktopEnvironment environment;
        for (const std::string& variable : c.environment) {
            const size_t equals = variable.find('=');
            ::setenv(variable.substr(0, equals).c_str(), variable.substr(equals + 1).c_str(), 1);
        }
        const std::string problem = kv::DesktopDisplayProblem();
        if (c.answers)
            EXPECT_EQ(problem, "");
        else
            EXPECT_NE(problem, "");
    }
}

// A bare X server (no window manager, no other client: xvfb-run, a kiosk
// started by xinit) resets when its last client goes and refuses the
// connections that come meanwhile: asking it must not make it reset just
// before the connection that decides.
TEST(DesktopDisplay, ABareXServerIsNotResetByTheQuestion)
{
    if (VirtualXServer::Program().empty())
        GTEST_SKIP() << "no Xvfb";
    TempDir dir;
    VirtualXServer x;
    ASSERT_TRUE(x.Start(dir / "xvfb.txt", VirtualXServer::eReset::WhenTheLastClientGoes, "640x480x24"));
    const std::string number = x.Display().substr(1);

    // Each start asks once; a refused one would start without windows.
    for (const std::string& display : {":" + number, ":" + number + ".0", "unix:" + number}) {
        for (int start = 0; start < 8; ++start) {
            SCOPED_TRACE(display + ", start " + std::to_string(start));
            DesktopEnvironment environment;
            ::setenv("DISPLAY", display.c_str(), 1);
            ::setenv("QT_QPA_PLATFORM", "xcb", 1);
            EXPECT_EQ(kv::DesktopDisplayProblem(), "");
        }
    }
}

}  // namespace
