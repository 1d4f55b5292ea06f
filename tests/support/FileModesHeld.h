// File permission bits that stop root as they stop a user: root's
// capabilities that override them (DAC override and read search, owner
// override) are dropped, for a thread of its own (a thread's capabilities
// are its own) or for a program started under setpriv.
#pragma once

#include <linux/capability.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace kv::test {

// Runs `work` on a thread of its own that the bits stop; false (and `work`
// not run) when the capabilities could not be dropped.
inline bool RunWithFileModesHeld(const std::function<void()>& work)
{
    bool dropped = true;
    std::thread([&] {
        if (::geteuid() == 0) {
            __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
            __user_cap_data_struct data[_LINUX_CAPABILITY_U32S_3]{};
            if (::syscall(SYS_capget, &header, data) != 0) {
                dropped = false;
                return;
            }
            for (const int cap : {CAP_DAC_OVERRIDE, CAP_DAC_READ_SEARCH, CAP_FOWNER})
                data[CAP_TO_INDEX(cap)].effective &= ~CAP_TO_MASK(cap);
            if (::syscall(SYS_capset, &header, data) != 0) {
                dropped = false;
                return;
            }
        }
        work();
    }).join();
    return dropped;
}

// The words that start a program so that the bits stop it (none for a
// user); empty with `available` false when setpriv is not there.
inline std::vector<std::string> FileModesHeldPrefix(bool& available)
{
    available = true;
    if (::geteuid() != 0)
        return {};
    const char* setpriv = "/usr/bin/setpriv";
    available = ::access(setpriv, X_OK) == 0;
    if (!available)
        return {};
    return {setpriv, "--inh-caps=-all", "--bounding-set=-dac_override,-dac_read_search,-fowner"};
}

}  // namespace kv::test
