// The windows' edge for errors: no exception leaves a window's handler. A
// handler runs through RunGuarded; what it throws (a database error, any
// other) is logged and told over the window in Russian, and the window stays
// as it was. The program's application object is the last edge: an
// exception that still reaches the event loop is logged and told the same
// way.
#pragma once

#include <QApplication>

#include <functional>
#include <string>

// Runs the handler. On an exception: an Error log line with the error's own
// text (escaped), then a message box over the window in Russian: the text
// given (a whole phrase such as "Не удалось сохранить ..."; without one
// "Неизвестная ошибка", or "Не удалось выполнить команду" for a database
// error), the reason where DatabaseFailureText names one, and that the
// details are in the log; false. True when the handler ended normally.
bool RunGuarded(QWidget* window, const std::function<void()>& handler, const std::wstring& failureText = {});

// The program's application object: every event is delivered through
// RunGuarded; a failed delivery counts as not handled. It installs the wheel
// guard and the disabled hint colour (platform/qt) for every window.
class CKVApplication : public QApplication {
public:
    CKVApplication(int& argc, char** argv);
    bool notify(QObject* receiver, QEvent* event) override;
};
