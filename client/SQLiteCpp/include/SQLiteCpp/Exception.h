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
    explicit ExceptionThrow(std::string message) : m_message(std::move(message)) {}
    const char* what() const noexcept { return m_message.c_str(); }
    const std::string& GetMessage() const noexcept { return m_message; }

private:
    std::string m_message;
};

class Exception {
public:
    // Logs the message and raises ExceptionThrow; never completes.
    explicit Exception(const std::string& message);
    explicit Exception(const char* message);

private:
    std::string m_message;
};

// Convenience for code paths that must be seen as not returning.
[[noreturn]] void Raise(const std::string& message);

}  // namespace SQLite
