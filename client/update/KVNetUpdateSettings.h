// The LAN server's answer to the update-settings command, as the LAN client
// hands it to the update description (CKVUpdate::SetFromNetUpdateSettings).
#pragma once

#include <cstdint>
#include <string>

struct CKVNetUpdateSettings {
    uint64_t m_AssignedVersion = 0;  // VersionNumber::ToUInt64
    int64_t m_ForceUpdateDate = 0;   // seconds since 1970, UTC
    bool m_PerformDbBackup = false;
    std::string m_Key;
    uint8_t m_xKey = 0;  // 0 or 1, sent as an integer
    std::string m_AppToRun;

    bool operator==(const CKVNetUpdateSettings&) const = default;
};
