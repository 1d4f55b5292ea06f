// The LAN role of this workstation, one row in each of the tables NetClient
// (is it a LAN client, and of which server) and NetServer (is it the LAN
// server). The settings object holds one record of each.
#pragma once

#include <cstdint>
#include <string>

class CKVResourceDataWorker;

class NetClientSettings {
public:
    // Resets the record, then reads the first row of NetClient (an empty
    // table leaves the defaults). Database errors pass to the caller.
    void Load();
    // Replaces the table's row by the record, in one transaction (or inside
    // the caller's); the insert statement comes from the archive and is read
    // before the row goes. Database errors pass to the caller.
    void Save(CKVResourceDataWorker* resources) const;
    void Reset();
    bool operator==(const NetClientSettings& other) const = default;

    bool isActiv = false;
    std::string Host;  // ANSI code page; empty when not set
    int32_t Port = 0;  // 0 or below when not set
};

class NetServerSettings {
public:
    void Load();
    void Save(CKVResourceDataWorker* resources) const;
    void Reset();
    bool operator==(const NetServerSettings& other) const = default;

    bool isActiv = false;
    bool isBroadcast = false;
};

class NetSettings {
public:
    NetSettings() = default;
    ~NetSettings();
    NetSettings(const NetSettings&) = default;
    NetSettings& operator=(const NetSettings&) = default;

    void Load();
    void Save(CKVResourceDataWorker* resources) const;
    bool operator==(const NetSettings& other) const = default;

    NetClientSettings NetClient;
    NetServerSettings NetServer;
};
