// The fake portal in a process of its own (the kv_fake_portal program), for
// tests that must see only the client's side in their own memory.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <string>

namespace kv::fakes {

class FakePortalProcess {
public:
    // Starts the program with demo data and the one account; throws when it
    // does not report its address.
    FakePortalProcess(const std::filesystem::path& program, const std::filesystem::path& folder, int32_t clientCode,
                      const std::string& passwordUtf8);
    ~FakePortalProcess();
    FakePortalProcess(const FakePortalProcess&) = delete;
    FakePortalProcess& operator=(const FakePortalProcess&) = delete;

    const std::string& BaseUrl() const { return m_url; }
    const std::string& CaFile() const { return m_ca; }

private:
    void Stop();

    pid_t m_pid = -1;
    std::string m_url;
    std::string m_ca;
};

}  // namespace kv::fakes
