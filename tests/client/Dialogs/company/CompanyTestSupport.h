// The program's database filled by a refresh from the fake portal's demo
// data (two counterparties: 1, a legal entity with an unsigned contract and
// one bank account; 2, an individual entrepreneur without a contract), and a
// portal client pointed at the fake.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "Dialogs/company/CompanyModel.h"
#include "Dialogs/grid/ConcreteGrids.h"
#include "KVConnection.h"
#include "KVTablesList.h"
#include "client/DbTestEnv.h"
#include "client/rest/PortalTestSupport.h"
#include "fakes/FakeDesktop.h"
#include "fakes/FakePortal.h"
#include "rest/KVWebService.h"

namespace kv::test {

// Records what a grid's row store tells its window.
struct CompanyGridControl : IGridControl {
    void SetVirtualRows(int32_t count) override { rows = count; }
    void ShowSortMark(int32_t, bool, bool) override {}
    void ClearSortMark() override {}
    void ClearSelectedCells() override {}
    int32_t rows = -1;
};

class CompanyPortalTest : public DbTest {
protected:
    void SetUp() override
    {
        DbTest::SetUp();
        // The program's one message box shows the windows' boxes and the
        // portal client's errors alike.
        kv::platform::SetMessagePrompt(&desktop.messages);
        Open(exePath);
        ASSERT_NE(g_pDataBase, nullptr);
        portal = std::make_unique<kv::fakes::FakePortal>(m_dir / "pki");
        portal->SeedDemoData(settings.userCode, WideToUtf8(settings.password));
        web = std::make_unique<CKVWebService>(&settings, resources.get(), g_pDataBase);
        web->m_cURL.m_CaInfo = portal->CaFile().string();
        web->m_cURL.m_TimeOut = 60;
        web->SetExchangeServerUrl(portal->BaseUrl());
        web->SetTablesList(connection->GetTablesList());
    }
    void TearDown() override
    {
        web.reset();
        if (portal)
            for (const std::string& s : portal->IssuedSessions())
                secrets.push_back(s);
        secrets.push_back(WideToUtf8(settings.password));
        portal.reset();
        DbTest::TearDown();
    }

    // The demo data in the database.
    void Refresh() { ASSERT_TRUE(RunCompanyRefresh(*web)) << web->f_LastError; }

    CKVCompanyEnvironment Environment()
    {
        CKVCompanyEnvironment env;
        env.resources = resources.get();
        env.tables = connection->GetTablesList();
        env.netClientMode = [this] { return netClient; };
        return env;
    }

    int64_t Count(const std::string& table)
    {
        return g_pDataBase->execAndGet("select count(*) from " + table).getInt64();
    }

    FakeDesktop desktop;
    TestPortalSettings settings;
    std::unique_ptr<kv::fakes::FakePortal> portal;
    std::unique_ptr<CKVWebService> web;
    bool netClient = false;
};

}  // namespace kv::test
