// The windows' edge for errors: no exception leaves a window's handler. A
// handler runs through RunGuarded; what it throws (a database error, any
// other) is logged and shown over the window, which stays as it was. The
// program's application object is the last edge: an exception that still
// reaches the event loop is logged and shown the same way.
#pragma once

#include <QApplication>

#include <functional>
#include <string>

// Runs the handler. On an exception: an Error log line, then a message box
// over the window with the text given followed by the error's own text (the
// error's text alone without one); false. True when the handler ended
// normally.
bool RunGuarded(QWidget* window, const std::function<void()>& handler, const std::wstring& failureText = {});

// The program's application object: every event is delivered through
// RunGuarded; a failed delivery counts as not handled. It installs the wheel
// guard and the disabled hint colour (platform/qt) for every window.
class CKVApplication : public QApplication {
public:
    CKVApplication(int& argc, char** argv);
    bool notify(QObject* receiver, QEvent* event) override;
};
