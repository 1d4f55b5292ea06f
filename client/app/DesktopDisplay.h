// Whether the desktop the environment names can take the program's windows,
// asked before Qt is: Qt's platform plugin ends the process when none of the
// displays it tries can be opened.
#pragma once

#include <string>

namespace kv {

// Empty when a display of the platforms Qt tries (QT_QPA_PLATFORM, else
// "wayland" when WAYLAND_DISPLAY is set or the session type is "wayland",
// then "xcb") answers: the X server of DISPLAY takes a connection with the
// session's authority, or Qt has a Wayland plugin and the compositor's socket
// (WAYLAND_DISPLAY, beneath XDG_RUNTIME_DIR unless it is a path) takes one.
// A platform of another kind answers when Qt has its plugin. The X server
// must answer within a few seconds; an end signal ends the wait at once.
// Else why not, one text for standard error and the log.
std::string DesktopDisplayProblem();

}  // namespace kv
