/*
 * Installation stores the report's path in a static buffer and calls backtrace() once, so that the
 * handler has little left to prepare when a fatal signal comes. The handler appends its report
 * straight to a file descriptor and turns numbers into digits on the stack. It then raises the
 * signal again, so the process still ends by it. A path that is empty or too long for the buffer
 * installs no handler.
 */
#include "app/CrashReport.h"

#include <execinfo.h>
#include <fcntl.h>
#include <unistd.h>

#include <csignal>
#include <cstring>
#include <ctime>

namespace {

char g_reportPath[4096];

void WriteText(int fd, const char* text)
{
    (void)!::write(fd, text, std::strlen(text));
}

void WriteNumber(int fd, long value)
{
    // Filled from the back, so the digits need no reversing: -45 puts '5' at 23, '4' at 22 and '-'
    // at 21, and the three bytes from 21 on are written.
    char digits[24];
    int at = sizeof(digits);
    const bool negative = value < 0;
    // Negated as unsigned, since the smallest long has no positive counterpart and negating it as
    // signed would overflow.
    unsigned long rest = negative ? 0ul - static_cast<unsigned long>(value) : static_cast<unsigned long>(value);
    do {
        digits[--at] = static_cast<char>('0' + rest % 10);
        rest /= 10;
    } while (rest && at > 1);
    if (negative)
        digits[--at] = '-';
    (void)!::write(fd, digits + at, sizeof(digits) - static_cast<size_t>(at));
}

// Only calls that are safe in a signal handler.
void OnFatalSignal(int signal)
{
    const int fd = ::open(g_reportPath, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (fd >= 0) {
        WriteText(fd, "Kolvane ended by signal ");
        WriteNumber(fd, signal);
        WriteText(fd, " at ");
        WriteNumber(fd, static_cast<long>(std::time(nullptr)));
        WriteText(fd, " (seconds since 1970, UTC), process ");
        WriteNumber(fd, static_cast<long>(::getpid()));
        WriteText(fd, "\nCall stack:\n");
        void* frames[64];
        const int count = ::backtrace(frames, 64);
        ::backtrace_symbols_fd(frames, count, fd);
        ::close(fd);
    }
    // The signal is blocked while its handler runs, so the raised one stays pending and takes the
    // default action once the handler returns.
    std::signal(signal, SIG_DFL);
    std::raise(signal);
}

}  // namespace

void InstallCrashReporter(const std::string& logFilePath)
{
    // The 7 is ".crash" with its closing zero: the longest log path taken has 4089 bytes.
    if (logFilePath.empty() || logFilePath.size() + 7 > sizeof(g_reportPath))
        return;
    std::memcpy(g_reportPath, logFilePath.c_str(), logFilePath.size());
    std::memcpy(g_reportPath + logFilePath.size(), ".crash", 7);
    // backtrace() loads its unwinder on first use; that must not happen in
    // the handler.
    void* warm[1];
    ::backtrace(warm, 1);
    for (int signal : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT}) {
        struct sigaction action {};
        action.sa_handler = OnFatalSignal;
        sigemptyset(&action.sa_mask);
        // The default action is back as soon as the handler starts, so the same fault inside it
        // cannot call it again.
        action.sa_flags = SA_RESETHAND;
        ::sigaction(signal, &action, nullptr);
    }
}
