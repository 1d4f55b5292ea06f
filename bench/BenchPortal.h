// The fake portal of the portal benchmarks: a folder of its own under /tmp,
// the fake portal over TLS on 127.0.0.1 with the benchmark's account, and
// the portal client logged in to it.
#pragma once

#include <stdlib.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "LogSetup.h"
#include "SQLiteCpp/SQLiteCpp.h"
#include "client/rest/PortalTestSettings.h"
#include "fakes/FakePortal.h"
#include "rest/KVWebService.h"

namespace kv::bench {

constexpr int32_t kBenchClientCode = 4711;

struct BenchPortal {
    // The folder is "/tmp/<name>XXXXXX"; logging is silenced.
    explicit BenchPortal(const char* name)
    {
        kv::SilenceLogging();
        std::string pattern = std::string("/tmp/") + name + "XXXXXX";
        if (!mkdtemp(pattern.data()))
            std::abort();
        dir = pattern;
        portal = std::make_unique<kv::fakes::FakePortal>(dir / "pki");
        portal->AddAccount(kBenchClientCode, "bench");
        settings.userCode = kBenchClientCode;
        settings.password = L"bench";
    }
    ~BenchPortal()
    {
        portal.reset();
        std::error_code ignored;
        std::filesystem::remove_all(dir, ignored);
    }

    // A portal client of the fake portal, logged in; aborts when the log-in
    // fails.
    std::unique_ptr<CKVWebService> LoggedInService(CKVResourceDataWorker* resources, SQLite::Database* db)
    {
        auto service = std::make_unique<CKVWebService>(&settings, resources, db);
        service->m_cURL.m_CaInfo = portal->CaFile().string();
        service->SetExchangeServerUrl(portal->BaseUrl());
        if (!service->LogInIfNeeded())
            std::abort();
        return service;
    }

    // Logs the client out and closes the database it wrote, which stops
    // being the program's one.
    static void Close(std::unique_ptr<CKVWebService>& service, std::unique_ptr<SQLite::Database>& db)
    {
        if (service)
            service->LogOut();
        service.reset();
        g_pDataBase = nullptr;
        db.reset();
    }

    std::filesystem::path dir;
    kv::test::TestPortalSettings settings;
    std::unique_ptr<kv::fakes::FakePortal> portal;
};

}  // namespace kv::bench
