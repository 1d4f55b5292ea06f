// A program started by a test as its own process, with its output in a file;
// killed when the test leaves it running.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace kv::test {

// Waits until the condition holds or the time is up; its last answer.
inline bool WaitUntil(const std::function<bool()>& done, std::chrono::seconds limit)
{
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() > end)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return true;
}

class Child {
public:
    Child() = default;
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;
    ~Child()
    {
        if (m_pid > 0 && !m_ended) {
            ::kill(m_pid, SIGKILL);
            ::waitpid(m_pid, nullptr, 0);
        }
    }

    // argv[0] is the program's path; the environment replaces the test's
    // own entries of the same names (DISPLAY, WAYLAND_DISPLAY and
    // QT_QPA_PLATFORM are always dropped). keepFd stays open in the child;
    // standard input is the file `input` (none: /dev/null).
    bool Start(const std::vector<std::string>& argv, const std::vector<std::string>& environment,
               const std::filesystem::path& output, int keepFd = -1,
               const std::filesystem::path& input = std::filesystem::path())
    {
        std::vector<std::string> env;
        for (char** entry = environ; *entry; ++entry) {
            const std::string text = *entry;
            const std::string name = text.substr(0, text.find('='));
            bool replaced = name == "DISPLAY" || name == "WAYLAND_DISPLAY" || name == "QT_QPA_PLATFORM";
            for (const std::string& own : environment)
                replaced = replaced || own.substr(0, own.find('=')) == name;
            if (!replaced)
                env.push_back(text);
        }
        env.insert(env.end(), environment.begin(), environment.end());
        std::vector<char*> args, envp;
        for (const std::string& a : argv)
            args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        for (const std::string& e : env)
            envp.push_back(const_cast<char*>(e.c_str()));
        envp.push_back(nullptr);
        const int out = ::open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        if (out < 0)
            return false;
        const int in = ::open(input.empty() ? "/dev/null" : input.c_str(), O_RDONLY | O_CLOEXEC);
        if (in < 0) {
            ::close(out);
            return false;
        }
        m_pid = ::fork();
        if (m_pid == 0) {
            ::dup2(in, 0);
            ::dup2(out, 1);
            ::dup2(out, 2);
            if (keepFd >= 0)
                ::fcntl(keepFd, F_SETFD, 0);
            ::execve(args[0], args.data(), envp.data());
            ::_exit(127);
        }
        ::close(in);
        ::close(out);
        return m_pid > 0;
    }

    pid_t Pid() const { return m_pid; }
    void Signal(int number) { ::kill(m_pid, number); }

    // True when the program ended within the time; its status in Status().
    bool WaitForEnd(std::chrono::seconds limit)
    {
        return WaitUntil(
            [this] {
                if (m_ended)
                    return true;
                if (::waitpid(m_pid, &m_status, WNOHANG) == m_pid)
                    m_ended = true;
                return m_ended;
            },
            limit);
    }
    // The exit code, -signal when a signal ended it.
    int ExitCode() const { return WIFEXITED(m_status) ? WEXITSTATUS(m_status) : -WTERMSIG(m_status); }

private:
    pid_t m_pid = -1;
    bool m_ended = false;
    int m_status = 0;
};

}  // namespace kv::test
