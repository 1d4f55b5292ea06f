// Errors of the database wrapper. Every failure path constructs an
// `Exception`; its constructor writes the message as one Error line to the
// logger "default" and raises an `ExceptionThrow` with the same message.
// Handlers catch `ExceptionThrow`, which has no base class on purpose: a
// handler for the standard exceptions alone does not see database failures.
#pragma once

#include <string>

namespace SQLite {

class ExceptionThrow {
public:
    // The code is SQLite's result code of the failed call where it is
    // known (kNoCode otherwise); the text is for people, never to be
    // compared: another thread on the connection may change it.
    static constexpr int kNoCode = -1;
    explicit ExceptionThrow(std::string message, int code = kNoCode) : m_message(std::move(message)), m_code(code) {}
    const char* what() const noexcept { return m_message.c_str(); }
    const std::string& GetMessage() const noexcept { return m_message; }
    int GetCode() const noexcept { return m_code; }
    // SQLITE_BUSY or SQLITE_LOCKED (any extended form): another connection
    // or writer holds the database, and the call may succeed later.
    bool IsBusy() const noexcept;

private:
    std::string m_message;
    int m_code;
};

class Exception {
public:
    // Logs the message and raises ExceptionThrow; never completes.
    explicit Exception(const std::string& message, int code = ExceptionThrow::kNoCode);
    explicit Exception(const char* message);

private:
    std::string m_message;
};

// Convenience for code paths that must be seen as not returning.
[[noreturn]] void Raise(const std::string& message);
// The same for a failed call whose result code is known.
[[noreturn]] void Raise(const std::string& message, int code);

}  // namespace SQLite
