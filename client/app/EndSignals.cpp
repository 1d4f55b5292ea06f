/*
 * The handler and the rest of the program share one atomic number and a pipe. The number keeps the
 * first end signal for code that asks between steps, and the pipe wakes code that waits on a
 * descriptor. Draining the pipe does not clear the number, so an end signal stays known until the
 * process ends.
 */
#include "app/EndSignals.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>

namespace kv {

namespace {

static_assert(std::atomic<int>::is_always_lock_free, "the handler needs a lock-free flag");

std::atomic<int> g_signal{0};
int g_pipe[2] = {-1, -1};
bool g_installed = false;

void OnEndSignal(int number)
{
    // write() may change errno, which the interrupted code could be about to read.
    const int saved = errno;
    int none = 0;
    // Succeeds just while the number is still 0, so a later signal never replaces the first.
    if (!g_signal.compare_exchange_strong(none, number)) {
        // The second one: the teardown is not waited for any longer.
        std::signal(number, SIG_DFL);
        std::raise(number);
    }
    if (g_pipe[1] >= 0) {
        const char byte = 1;
        (void)!::write(g_pipe[1], &byte, 1);
    }
    errno = saved;
}

}  // namespace

bool InstallEndSignals()
{
    if (g_installed)
        return true;
    // Non-blocking at both ends: the handler cannot hang on a full pipe, and the drain loop ends
    // once the pipe is empty.
    if (::pipe2(g_pipe, O_CLOEXEC | O_NONBLOCK) != 0) {
        g_pipe[0] = g_pipe[1] = -1;
        return false;
    }
    struct sigaction action {};
    action.sa_handler = &OnEndSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (int number : {SIGTERM, SIGINT, SIGHUP}) {
        if (::sigaction(number, &action, nullptr) != 0)
            return false;
    }
    g_installed = true;
    return true;
}

bool EndSignalArrived()
{
    return g_signal.load() != 0;
}

int EndSignalNumber()
{
    return g_signal.load();
}

int EndSignalReadFd()
{
    return g_pipe[0];
}

void DrainEndSignalPipe()
{
    if (g_pipe[0] < 0)
        return;
    char bytes[16];
    while (::read(g_pipe[0], bytes, sizeof bytes) > 0) {
    }
}

}  // namespace kv
