#include "Dialogs/model/BonusRefresh.h"

#include "KVDataBaseService.h"
#include "Logger.h"
#include "SQLiteCpp/SQLiteCpp.h"
#include "shared/TextConv.h"
#include "rest/KVPortalLinks.h"
#include "rest/KVWebService.h"

BonusRefreshResult RunBonusRefresh(CKVWebService& service, SQLite::Database* db, CKVTablesList* tables)
{
    BonusRefreshResult result;
    service.LogInIfNeeded();
    IKVNetClientLink* lan = service.GetNetClient();
    const bool loggedIn = (lan && service.IsNetClientMode()) ? lan->IsLoggedIn() : service.IsLoggedIn();
    if (!loggedIn) {
        result.outcome = BonusRefreshResult::NotLoggedIn;
        result.errorText = service.GetLastErrorText();
        return result;
    }
    const int failedSteps = service.PlanUpdateInfoAndUpdate();
    const bool failed = failedSteps != 0 || service.IsFailed();
    if (failed) {
        result.outcome = BonusRefreshResult::Failed;
        result.errorText = service.GetLastErrorText();
        service.ClearLastError();
    } else {
        // The derived tables are written on this worker: a refused write is
        // the refresh's failure, never an exception out of the worker.
        try {
            CKVDataBaseService base(db, tables);
            base.CreateBonusDetailEx();
            base.CreateCompanyListEx();
            result.outcome = BonusRefreshResult::Succeeded;
        } catch (const SQLite::ExceptionThrow& error) {
            CLogger::Error("The bonus tables were not rebuilt: " + Utf8ToAnsi(error.what()));
            result.outcome = BonusRefreshResult::Failed;
            result.errorText = Utf8ToWide(error.what());
        }
    }
    service.LogOut();
    return result;
}

CKVBonusRefreshAnimation::CKVBonusRefreshAnimation()
{
    m_sequence.push_back(0);
    for (int image = 2; image <= 16; ++image)
        m_sequence.push_back(image);
}

bool CKVBonusRefreshAnimation::Started()
{
    const bool start = !m_busy;
    m_busy = true;
    return start;
}

int CKVBonusRefreshAnimation::Tick(bool& stopTimer)
{
    const int image = m_sequence[m_position];
    stopTimer = false;
    if (m_stop && m_position == 0) {
        stopTimer = true;
        m_stop = false;
        m_busy = false;
    } else {
        m_position = (m_position + 1) % m_sequence.size();
    }
    return image;
}
