/*
 * Runs one portal refresh from login to logout and reduces it to an outcome with an error text.
 * The derived bonus and company tables are rebuilt only after the portal update succeeded, so a
 * failed download does not touch them here.
 */
#include "Dialogs/model/BonusRefresh.h"

#include "Dialogs/model/PortalFailure.h"

#include "KVStoreHelpers.h"
#include "KVDataBaseService.h"
#include "Logger.h"
#include "SQLiteCpp/SQLiteCpp.h"
#include "shared/TextConv.h"
#include "rest/KVPortalLinks.h"
#include "rest/KVWebService.h"

BonusRefreshResult RunBonusRefresh(CKVWebService& service, SQLite::Database* db, CKVTablesList* tables)
{
    BonusRefreshResult result;
    CKVFirstPortalFailure first(&service);
    service.LogInIfNeeded();
    IKVNetClientLink* lan = service.GetNetClient();
    // In net client mode the login state is taken from the LAN link; without a link the service's
    // own state decides.
    const bool loggedIn = (lan && service.IsNetClientMode()) ? lan->IsLoggedIn() : service.IsLoggedIn();
    if (!loggedIn) {
        result.outcome = BonusRefreshResult::NotLoggedIn;
        result.errorText = PortalFailureText(service, first);
        return result;
    }
    const int failedSteps = service.PlanUpdateInfoAndUpdate();
    // Either sign is enough: zero failed steps with the service in a failed state still counts as
    // a failure.
    const bool failed = failedSteps != 0 || service.IsFailed();
    if (failed) {
        result.outcome = BonusRefreshResult::Failed;
        // The text must be built before ClearLastError wipes the service's error.
        result.errorText = PortalFailureText(service, first);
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
            result.errorText = DatabaseFailureText(L"Не удалось обновить таблицы бонусов", error);
        }
    }
    service.LogOut();
    return result;
}

const std::vector<int>& BonusRefreshSequence()
{
    // Image 1 is skipped, which leaves 16 ticks per round.
    static const std::vector<int> sequence = {0, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
    return sequence;
}
