#include "Dialogs/UiGuard.h"

#include <QWidget>

#include <exception>

#include "KVStoreHelpers.h"
#include "Logger.h"
#include "SQLiteCpp/Exception.h"
#include "platform/MessageBox.h"
#include "platform/qt/DisabledHints.h"
#include "platform/qt/WheelGuard.h"
#include "shared/TextConv.h"

namespace {

// A box is open for an earlier failure: later ones are only logged, so that
// a handler that fails on every event (a paint) cannot stack boxes.
bool g_showing = false;

// What failed when the window gave no text of its own.
const wchar_t kUnknownError[] = L"Неизвестная ошибка";
const wchar_t kCommandFailed[] = L"Не удалось выполнить команду";

// The user reads a Russian text: the window's own (or the general one) and,
// for a database error, the reason in plain words; the error's own text goes
// to the log only.
void Report(QWidget* window, const std::wstring& failureText, const std::string& error,
            const SQLite::ExceptionThrow* databaseError = nullptr)
{
    CLogger::Error("A window's handler failed: " + EscapeControlChars(Utf8ToAnsi(error)));
    if (g_showing)
        return;
    std::wstring text;
    if (databaseError)
        text = DatabaseFailureText(failureText.empty() ? std::wstring(kCommandFailed) : failureText, *databaseError);
    else
        text = (failureText.empty() ? std::wstring(kUnknownError) : failureText) + L". " + kDetailsInLog;
    g_showing = true;
    try {
        kv::platform::ShowMessage(text, L"Ошибка", kv::platform::eMessageIcon::Error, window);
    } catch (...) {
        CLogger::Error("The error message could not be shown");
    }
    g_showing = false;
}

// Reports the exception being handled; called only from a catch block.
void ReportCurrent(QWidget* window, const std::wstring& failureText)
{
    try {
        throw;
    } catch (const SQLite::ExceptionThrow& error) {
        Report(window, failureText, error.what(), &error);
    } catch (const std::exception& error) {
        Report(window, failureText, error.what());
    } catch (...) {
        Report(window, failureText, "an exception of an unknown type");
    }
}

}  // namespace

bool RunGuarded(QWidget* window, const std::function<void()>& handler, const std::wstring& failureText)
{
    try {
        handler();
        return true;
    } catch (...) {
        ReportCurrent(window, failureText);
    }
    return false;
}

CKVApplication::CKVApplication(int& argc, char** argv) : QApplication(argc, argv)
{
    kv::platform::InstallWheelGuard(this);
    kv::platform::InstallDisabledHintColour();
}

bool CKVApplication::notify(QObject* receiver, QEvent* event)
{
    // Every event of the program passes here: the guard without a handler
    // object to make for each.
    QWidget* window = receiver && receiver->isWidgetType() ? static_cast<QWidget*>(receiver)->window() : nullptr;
    try {
        return QApplication::notify(receiver, event);
    } catch (...) {
        ReportCurrent(window, std::wstring());
    }
    return false;
}
