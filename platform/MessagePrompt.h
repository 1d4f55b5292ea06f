// Messages shown to the user outside any window, and the end of the process
// after a fatal one. Both are replaceable: the application installs its
// message box, tests install fakes that record the text and stop the
// unwinding instead of ending the test process.
#pragma once

#include <functional>
#include <string>

namespace kv::platform {

class IMessagePrompt {
public:
    virtual ~IMessagePrompt() = default;
    // An error message box: a text and a caption, one OK button.
    virtual void ShowError(const std::wstring& text, const std::wstring& caption) = 0;
};

// The prompt in use; by default one that writes to standard error.
IMessagePrompt& GetMessagePrompt();
// Installs a prompt (not owned); null restores the default one.
void SetMessagePrompt(IMessagePrompt* prompt);

// Ends the process with the exit code through the installed handler. When
// the handler returns, the process ends at once.
[[noreturn]] void ExitProcess(int code);
// Installs the handler of ExitProcess; an empty function restores the
// default (std::exit).
void SetExitHandler(std::function<void(int)> handler);

}  // namespace kv::platform
