// What ties the program's keys to the installation: the text that names the
// current user and the serial number of the file system that holds a path.
// On Linux the user's text is "S-1-22-1-" followed by the uid, and the serial
// number is the file system id of the path (statfs) folded to 32 bits. Tests
// put an identity of their own in place of the system's.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "platform/SecureMemory.h"

namespace kv::platform {

class IInstallIdentity {
public:
    virtual ~IInstallIdentity() = default;
    // The current user's identity text; false when it cannot be had.
    virtual bool GetCurrentUserSidString(esapi::SecureStringW& sid) = 0;
    // The serial number of the file system holding the path; false when the
    // query fails (the caller then uses 0).
    virtual bool GetVolumeSerialNumber(const std::wstring& path, uint32_t& serial) = 0;
};

// The system's identity (the effective uid, statfs of the path).
class SystemInstallIdentity : public IInstallIdentity {
public:
    bool GetCurrentUserSidString(esapi::SecureStringW& sid) override;
    bool GetVolumeSerialNumber(const std::wstring& path, uint32_t& serial) override;
};

// The identity in use: the system's unless a test has set another.
IInstallIdentity& InstallIdentity();
// Replaces the identity in use (null restores the system's); returns the
// previous replacement.
std::shared_ptr<IInstallIdentity> SetInstallIdentity(std::shared_ptr<IInstallIdentity> identity);

// Folds a 64-bit file system id to 32 bits (the two halves XORed).
uint32_t FoldFsid(uint32_t first, uint32_t second);

}  // namespace kv::platform
