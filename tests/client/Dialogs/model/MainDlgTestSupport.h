// The main window's model over the real database, the fake portal and a
// recording view whose queued calls the test runs on its own thread, as the
// window's event loop would.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "Dialogs/model/MainDlgModel.h"
#include "GoodsMovementUploadList.h"
#include "KVStatusQueries.h"
#include "KVVariables.h"
#include "client/DbTestEnv.h"
#include "client/rest/PortalTestSupport.h"
#include "client/rest/UploadTestSupport.h"
#include "fakes/FakeDesktop.h"
#include "parser/ParserSchemesStore.h"
#include "parser/csv/ParserCSV.h"
#include "rest/KVWebService.h"
#include "shared/FilePathSplitter.h"
#include "support/TimeZoneScope.h"

namespace kv::test {

// Code under test talks to a view that stores what it was told in plain fields, and a fixture
// builds the surroundings a model needs. Work handed to Post waits in a locked queue until the
// test thread drains it with RunUntil or RunPending, so callbacks run between the test's own
// steps. The fixture's SetUp opens the database, starts the portal, points the web service at it
// and fills one services structure. NewModel then joins that structure to the view, and
// ConfigureCsv can first give an upload kind something to read. The model keeps pointers into the
// fixture, so it must be gone before TearDown releases them.
class RecordingMainView : public IMainDlgView {
public:
    void Post(std::function<void()> call) override
    {
        // Worker threads may post while the test thread waits, so the push happens under the lock;
        // the notification wakes a RunUntil that found the queue empty.
        std::lock_guard<std::mutex> lock(m_lock);
        m_queue.push_back(std::move(call));
        m_wake.notify_all();
    }
    bool IsIdle() const override { return idle; }
    // No timer ever fires here. The map holds the running timers by id, so setting an id again
    // replaces its interval and killing an unknown id does nothing.
    void SetTimer(int id, int ms) override { timers[id] = ms; }
    void KillTimer(int id) override { timers.erase(id); }
    void EnableCommandButtons(bool enable) override { buttonsEnabled = enable; }
    void ShowProgress(bool marquee) override
    {
        progressShown = true;
        // Counts openings and is not lowered by CloseProgress, so a test can tell a window shown
        // twice from one left open.
        ++progressShows;
        lastMarquee = marquee;
    }
    void CloseProgress() override { progressShown = false; }
    void SetProgressMessage(const std::wstring& text) override { progressMessages.push_back(text); }
    void SetProgress(int percent, const std::wstring& text) override
    {
        // The percentage is stored even when the text is empty; an empty text just adds no
        // message, so progressMessages holds no blanks from here.
        lastPercent = percent;
        if (!text.empty())
            progressMessages.push_back(text);
    }
    void SetStatusText(const std::wstring& text) override { status = text; }
    void ShowError(const std::wstring& text) override { errors.push_back(text); }
    void ShowImportResult(const std::wstring& text) override { importResults.push_back(text); }
    void RefreshLabels() override { ++labelRefreshes; }
    void ExchangeSucceeded() override { ++successes; }
    void EndForUpdate() override { ++endsForUpdate; }
    void ShowActsNotification(int which) override { notifications.push_back(which); }

    // Runs queued calls until the condition holds; false when nothing more
    // arrives for a long while (a run that never reports).
    bool RunUntil(const std::function<bool()>& done)
    {
        // The condition is tested before each call, so one that already holds runs nothing, and
        // calls still queued when it turns true stay there for the next drain.
        while (!done()) {
            std::function<void()> call;
            {
                std::unique_lock<std::mutex> lock(m_lock);
                // The 120 seconds cover the wait for one call, not the whole run, so a long run
                // that keeps posting does not time out. A call already queued is taken without
                // waiting.
                if (!m_wake.wait_for(lock, std::chrono::seconds(120), [this] { return !m_queue.empty(); }))
                    return false;
                call = std::move(m_queue.front());
                m_queue.pop_front();
            }
            // The lock is released before the call runs: the call may post again, and locking this
            // non-recursive mutex twice on one thread would hang.
            call();
        }
        return true;
    }
    // Runs whatever is queued now.
    void RunPending()
    {
        for (;;) {
            std::function<void()> call;
            {
                std::lock_guard<std::mutex> lock(m_lock);
                // Emptiness is checked anew on each pass, so calls posted by the calls being run
                // are run too, and the loop ends only when none are left.
                if (m_queue.empty())
                    return;
                call = std::move(m_queue.front());
                m_queue.pop_front();
            }
            call();
        }
    }

    bool idle = true;
    std::map<int, int> timers;
    bool buttonsEnabled = true;
    bool progressShown = false;
    int progressShows = 0;
    bool lastMarquee = false;
    // Stays -1 until the first SetProgress, which tells "never reported" from a reported 0.
    int lastPercent = -1;
    std::vector<std::wstring> progressMessages;
    std::wstring status;
    std::vector<std::wstring> errors;
    std::vector<std::wstring> importResults;
    int labelRefreshes = 0;
    int successes = 0;
    int endsForUpdate = 0;
    std::vector<int> notifications;

private:
    // Guards m_queue alone. The recorded fields above have no lock, so they should be changed and
    // read on the test thread, which is what going through Post achieves.
    std::mutex m_lock;
    std::condition_variable m_wake;
    std::deque<std::function<void()>> m_queue;
};

// The database of a test's own, the fake portal with its demo data, the
// portal client and the services the main window reads.
class MainDlgTest : public DbTest {
protected:
    void SetUp() override
    {
        DbTest::SetUp();
        SetAnsiCodePage(1251);
        Open(exePath);
        // A failure here leaves SetUp at once and skips the test body, but TearDown still runs,
        // with portal and the services still null.
        ASSERT_NE(g_pDataBase, nullptr);
        g_pResourceData = resources.get();
        portal = std::make_unique<kv::fakes::FakePortal>(m_dir / "pki");
        // The portal is seeded from the same portalSettings the web service receives below, so the
        // two sides agree on user code and password.
        portal->SeedDemoData(portalSettings.userCode, WideToUtf8(portalSettings.password));
        service = std::make_unique<CKVWebService>(&portalSettings, resources.get(), g_pDataBase);
        // The client is given the fake portal's own CA file, since the system's certificates would
        // not vouch for it.
        service->m_cURL.m_CaInfo = portal->CaFile().string();
        service->m_cURL.m_TimeOut = 10;
        service->SetTablesList(connection->GetTablesList());
        service->GetUpdate()->SetAppPaths(paths.get());
        variables = std::make_unique<CVariables>(resources.get());
        status = std::make_unique<CStatusQueries>(g_pDataBase, resources.get());
        services.webService = service.get();
        services.uploads = &uploads;
        // The address and user code are functions read at each call, so a test that changes
        // portalSettings.userCode after SetUp is followed; the pointers below are fixed here.
        services.exchangeServer = [this] { return portal->BaseUrl(); };
        services.userCode = [this] { return portalSettings.userCode; };
        services.variables = variables.get();
        services.status = status.get();
        services.resources = resources.get();
        services.tables = connection->GetTablesList();
        services.db = g_pDataBase;
        services.programFolder = Utf8ToWide(programFolder.string() + "/");
    }

    void TearDown() override
    {
        if (HasFailure())
            std::fprintf(stderr, "--- log ---\n%s\n", Log().c_str());
        // Null when SetUp stopped early. The sessions must be read before portal is reset, and
        // secrets filled before the base TearDown runs.
        if (portal) {
            for (const std::string& session : portal->IssuedSessions())
                secrets.push_back(session);
        }
        secrets.push_back(WideToUtf8(portalSettings.password));
        // Goes roughly backwards through SetUp: the objects built on the database and resources
        // are released before the base class takes its turn.
        status.reset();
        variables.reset();
        service.reset();
        portal.reset();
        g_pResourceData = nullptr;
        DbTest::TearDown();
    }

    std::unique_ptr<CKVMainDlgModel> NewModel()
    {
        auto model = std::make_unique<CKVMainDlgModel>(services, &view);
        // Questions are answered at once with the current value of answer, so a test can set it to
        // false beforehand to refuse, and check the wording in questions later.
        model->ask = [this](const std::wstring& text) {
            questions.push_back(text);
            return answer;
        };
        model->openSettings = [this](int page) { settingsPages.push_back(page); };
        return model;
    }

    // The kind reads rows from a delimited-text file of its own.
    std::filesystem::path ConfigureCsv(int32_t kind, size_t rows)
    {
        // For kind 3 this gives kind3.csv, rows prefixed "K3-" and scheme ID 13, so different
        // kinds do not collide. Call it once per kind, as a second call would add another scheme
        // with the same ID.
        const auto file = m_dir / ("kind" + std::to_string(kind) + ".csv");
        std::string prefix = "K";
        prefix += std::to_string(kind);
        prefix += '-';
        const std::string json = WriteCsvSource(file, MakeRows(rows, prefix, Today()));
        CParserSchemesStore schemes;
        // The stored schemes are loaded before the new one is appended, so saving keeps those
        // configured by earlier calls.
        schemes.Load();
        auto* item = new CParserSchemesItem;
        item->ID = 10 + kind;
        item->Name = L"Загрузчик " + std::to_wstring(kind);
        item->Type = kind;
        item->ParserGUID = GuidToBracedUpperString(CParserCSV::Guid);
        item->SetData(json);
        schemes.Items.push_back(item);
        schemes.Save();
        // The upload entry for the kind must already exist in uploads, because the result is used
        // without a null check. It is tied to the scheme by ID and to the file by path.
        CSettingsGoodsMoveItem* source = uploads.GetByType(kind);
        source->IdScheme = static_cast<int32_t>(item->ID);
        source->FileName = Utf8ToWide(file.string());
        return file;
    }

    static std::string Today()
    {
        // The date is taken in local time, so near midnight it follows the zone the test runs in.
        // "2024-03-15" needs 11 characters with its terminator, within the 16 reserved.
        const time_t now = time(nullptr);
        tm local{};
        localtime_r(&now, &local);
        char text[16];
        strftime(text, sizeof text, "%Y-%m-%d", &local);
        return text;
    }

    size_t Requests(const std::string& path) const
    {
        size_t n = 0;
        // Paths are compared whole, so a request counts only when its path equals the given one
        // exactly.
        for (const auto& request : portal->Requests())
            n += request.path == path ? 1 : 0;
        return n;
    }
    // Takes the first value of the result as a number, so the query should return a single count.
    int64_t Count(const std::string& sql) { return g_pDataBase->execAndGet(sql).getInt64(); }

    TestPortalSettings portalSettings;
    std::unique_ptr<kv::fakes::FakePortal> portal;
    std::unique_ptr<CKVWebService> service;
    std::unique_ptr<CVariables> variables;
    std::unique_ptr<CStatusQueries> status;
    CGoodsMovementUploadList uploads;
    CKVMainDlgServices services;
    RecordingMainView view;
    FakeDesktop desktop;
    std::vector<std::wstring> questions;
    bool answer = true;
    std::vector<int> settingsPages;
};

}  // namespace kv::test
