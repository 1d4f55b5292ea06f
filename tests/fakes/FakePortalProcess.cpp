/*
 * Starts a program with its output on a pipe and reads the lines it prints until its URL and CA
 * file are known. The constructor returns with a child that has reported both, or throws after
 * ending it. Stop ends the child and collects its exit status.
 */
#include "fakes/FakePortalProcess.h"

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <stdexcept>
#include <vector>

#include "platform/SecureMemory.h"

extern char** environ;

namespace kv::fakes {

FakePortalProcess::FakePortalProcess(const std::filesystem::path& program, const std::filesystem::path& folder,
                                     int32_t clientCode, const std::string& passwordUtf8)
{
    int out[2];
    if (pipe(out) != 0)
        throw std::runtime_error("fake portal process: pipe");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    std::string path = program.string(), dir = folder.string(), code = std::to_string(clientCode), password = passwordUtf8;
    char* argv[] = {path.data(), dir.data(), code.data(), password.data(), nullptr};
    const int spawned = posix_spawn(&m_pid, path.c_str(), &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    // The arguments had to stay valid until posix_spawn returned; this process then keeps no
    // password in its own copy.
    kv::platform::WipeString(password);
    // With the parent's write end left open, fgets would not see the end of output when the child
    // exits early.
    close(out[1]);
    if (spawned != 0) {
        close(out[0]);
        // The value of m_pid is unspecified after a failed spawn.
        m_pid = -1;
        throw std::runtime_error("fake portal process: cannot start " + path);
    }
    // "URL: ...", "CA: ...", "Client code: ..." or nothing when it failed.
    FILE* lines = fdopen(out[0], "r");
    char line[4096];
    // The loop ends at the client code line, since a running child keeps the pipe open.
    while (lines && std::fgets(line, sizeof(line), lines)) {
        std::string text(line);
        while (!text.empty() && (text.back() == '\n' || text.back() == '\r'))
            text.pop_back();
        if (text.rfind("URL: ", 0) == 0)
            m_url = text.substr(5);
        else if (text.rfind("CA: ", 0) == 0)
            m_ca = text.substr(4);
        else if (text.rfind("Client code: ", 0) == 0)
            break;
    }
    if (lines)
        std::fclose(lines);
    else
        close(out[0]);
    if (m_url.empty() || m_ca.empty()) {
        // A throwing constructor runs no destructor, so the child is ended here.
        Stop();
        throw std::runtime_error("fake portal process: no address reported");
    }
}

FakePortalProcess::~FakePortalProcess()
{
    Stop();
}

void FakePortalProcess::Stop()
{
    // Resetting m_pid makes a second call do nothing; waitpid leaves no zombie.
    if (m_pid > 0) {
        kill(m_pid, SIGTERM);
        int status = 0;
        waitpid(m_pid, &status, 0);
        m_pid = -1;
    }
}

}  // namespace kv::fakes
