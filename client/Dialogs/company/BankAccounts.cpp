/*
 * Checks a company's bank account entries, fills them from a BIC, sends account changes to the
 * portal and downloads the lists again. The portal functions share one pattern: log in if needed,
 * make the request, then log out, keeping the client's error on failure so the caller can show it.
 * Deleting an account or making it current also empties the local table, so a refresh and then
 * Reload are needed before the grid shows accounts again. The Prepare methods decide from a grid
 * row and hand out the id and row version that those requests take.
 */
#include "Dialogs/company/BankAccounts.h"

#include "Dialogs/grid/ConcreteGrids.h"
#include "Dialogs/model/KVCompanyList.h"
#include "KVConnection.h"
#include "KVResourceDataWorker.h"
#include "KVRowVersStore.h"
#include "Logger.h"
#include "SQLiteCpp/SQLiteCpp.h"
#include "rest/BankInfoDownloader.h"
#include "rest/CreditOrgInfoClient.h"
#include "rest/KVWebService.h"
#include "shared/BankChecks.h"
#include "shared/ExchangeRunLock.h"
#include "shared/ResString.h"
#include "shared/TextConv.h"

namespace {

SQLite::Database& Db(SQLite::Database* db)
{
    return db ? *db : *g_pDataBase;
}

CKVResourceDataWorker* Archive(CKVResourceDataWorker* resources)
{
    return resources ? resources : g_pResourceData;
}

// Empty when there is no archive or no text was read; callers test for that before they prepare a
// statement.
std::string Script(CKVResourceDataWorker* resources, const char* entry)
{
    CKVResourceDataWorker* archive = Archive(resources);
    std::string script;
    if (archive)
        archive->GetText(script, entry);
    return AnsiToUtf8(script);
}

std::wstring Text(SQLite::Statement& statement, const char* column)
{
    const SQLite::Column value = statement.getColumn(column);
    return value.isNull() ? std::wstring() : Utf8ToWide(value.getString());
}

// The version and the rows go together: a stored version that outlived its rows would claim data
// the table no longer holds. A null db means the client's database, and the program's if the
// client has none.
void ResetBankDetails(CKVWebService& web, SQLite::Database* db)
{
    if (CRowVersStore* rowVers = web.GetRowVersStore())
        rowVers->SetRowVer("bankdetails", 0);
    Db(db ? db : web.GetDataBase()).ClearTable("BankDetails");
}

}  // namespace

std::wstring CheckBicText(const std::wstring& bic)
{
    return IsDigitsOnly(bic) ? std::wstring() : LoadResString(200);
}

// The BIC must have passed CheckBicText, since std::stoll throws on text without a leading number.
// A failed login, a failed update or a BIC missing from the local table does not end the look-up;
// it goes on to the outside services. portalLoginFailed therefore can be set together with filled.
CKVBicLookup LookupBic(CKVWebService& web, const std::wstring& bic, const CKVBankServicesConfig& config,
                       SQLite::Database* db, CKVResourceDataWorker* resources, const std::atomic<bool>* stop)
{
    CKVBicLookup result;
    // The portal's directory first.
    if (!web.LogInIfNeeded() || !web.IsLoggedIn()) {
        result.portalLoginFailed = true;
    } else if (!web.BankBicUpdate(WideToAnsi(bic))) {
        web.LogOutKeepingError();
    } else {
        web.LogOut();
        // The answer is read from the database, not from the request, so the session can be closed
        // first.
        const std::string script = Script(resources, "/Sql/Selects/GetBankBic.sql");
        if (!script.empty()) {
            SQLite::Statement statement(Db(db), script);
            statement.bind(":Bic", WideToUtf8(bic));
            if (statement.executeStep()) {
                result.name = Text(statement, "BankName");
                result.address = Text(statement, "BankAddress");
                result.correspondent = Text(statement, "CorrespondentAccount");
                result.obsolete = statement.getColumn("IsDeleted").getInt() != 0;
                result.foundOnPortal = true;
                result.filled = true;
                return result;
            }
        }
    }

    // The central bank's service, then the outside directory.
    const int64_t number = bic.empty() ? -1 : std::stoll(bic.substr(0, 18));
    CreditOrgInfoClient creditOrg(config.creditOrgHost.empty() ? kDefaultCreditOrgInfoHost : config.creditOrgHost,
                                  kDefaultCreditOrgInfoNamespace, config.caFile);
    creditOrg.m_Abort = stop;
    const std::vector<EnumBicRow> rows = creditOrg.EnumBIC();
    const EnumBicRow* found = nullptr;
    // BICs are compared as numbers, so leading zeros don't count: "040000001" becomes 40000001. An
    // empty BIC becomes -1, and the cut to 18 digits keeps the value within int64_t. found points
    // into rows, which must outlive it.
    for (const EnumBicRow& row : rows)
        if (static_cast<int64_t>(row.Bic) == number) {
            found = &row;
            break;
        }
    if (!found) {
        result.failure = LoadResString(201);
        return result;
    }
    // The details are asked for by the organisation's internal code, which only the list just
    // searched gives for a BIC.
    const std::vector<CreditOrgRecord> info = creditOrg.CreditInfoByIntCode(static_cast<int32_t>(found->IntCode));
    if (info.empty()) {
        result.failure = LoadResString(203);
        return result;
    }
    result.name = info.front().OrgName;
    result.address = info.front().UstavAdr;
    // Set before the directory is asked, because that step is optional: without a record there,
    // the name and address stand and correspondent stays empty.
    result.filled = true;
    BankInfoDownloader directory(config.directoryUrl.empty() ? kDefaultBankDirectoryUrl : config.directoryUrl,
                                 config.caFile);
    directory.m_Abort = stop;
    if (const std::unique_ptr<BankInfoRecord> bank = directory.LookupBic(static_cast<uint64_t>(number))) {
        // Only non-empty values replace what is there; the address stays the one from the credit
        // organisation's record.
        if (!bank->CorrAccount.empty())
            result.correspondent = bank->CorrAccount;
        if (!bank->Name.empty())
            result.name = bank->Name;
    }
    return result;
}

// The empty-field checks come first because the last two checks need an account and the BIC
// together. With both name and BIC empty, only the name's text (208) is returned.
std::wstring CheckBankAccountFields(const CKVBankAccountFields& f)
{
    if (f.address.empty())
        return LoadResString(205);
    if (f.name.empty())
        return LoadResString(208);
    if (f.bic.empty())
        return LoadResString(210);
    if (f.settlement.empty())
        return LoadResString(206);
    if (f.correspondent.empty())
        return LoadResString(214);
    if (!CheckCorrespondentAccount(f.correspondent, f.bic))
        return LoadResString(216);
    if (!CheckSettlementAccount(f.settlement, f.bic))
        return LoadResString(218);
    return {};
}

bool BankAccountExists(int32_t idCompany, const CKVBankAccountFields& fields, SQLite::Database* db,
                       CKVResourceDataWorker* resources)
{
    const std::string script = Script(resources, "/Sql/Selects/CheckCompanyBankAccountExist.sql");
    // Without the script the answer is the same as for no duplicate.
    if (script.empty())
        return false;
    SQLite::Statement statement(Db(db), script);
    statement.bind(":IdCompany", idCompany);
    statement.bind(":Bic", WideToUtf8(fields.bic));
    statement.bind(":OperatingAccount", WideToUtf8(fields.settlement));
    return statement.executeStep() && statement.getColumn("check_status").getInt64() > 0;
}

// The local table is left alone, so the new account is not in it until the lists are downloaded.
ePortalOutcome PostBankAccount(CKVWebService& web, int32_t idCompany, const CKVBankAccountFields& fields)
{
    if (!web.LogInIfNeeded() || !web.IsLoggedIn())
        return ePortalOutcome::NotLoggedIn;
    const bool sent = web.BankDetailsPost(idCompany, WideToAnsi(fields.settlement), WideToAnsi(fields.bic), false);
    web.LogOutKeepingError();
    return sent ? ePortalOutcome::Done : ePortalOutcome::Failed;
}

ePortalOutcome DeleteBankAccount(CKVWebService& web, int32_t idBankDetails, int64_t rowVer, SQLite::Database* db)
{
    if (!web.LogInIfNeeded() || !web.IsLoggedIn())
        return ePortalOutcome::NotLoggedIn;
    const bool sent = web.BankDetailsDelete(idBankDetails, rowVer);
    web.LogOutKeepingError();
    // A refused request leaves the local rows and their version as they were.
    if (!sent)
        return ePortalOutcome::Failed;
    ResetBankDetails(web, db);
    return ePortalOutcome::Done;
}

ePortalOutcome MakeBankAccountCurrent(CKVWebService& web, int32_t idBankDetails, int64_t rowVer, int32_t idCompany,
                                      SQLite::Database* db)
{
    if (!web.LogInIfNeeded() || !web.IsLoggedIn())
        return ePortalOutcome::NotLoggedIn;
    // A named variable because the call takes addresses; the two null arguments pass no value for
    // their fields.
    const bool current = true;
    const bool sent = web.BankDetailsPut(idBankDetails, rowVer, &idCompany, nullptr, nullptr, &current);
    web.LogOutKeepingError();
    if (!sent)
        return ePortalOutcome::Failed;
    ResetBankDetails(web, db);
    return ePortalOutcome::Done;
}

bool RefreshBankAccounts(CKVWebService& web)
{
    // The lists are the refresh plan's: one exchange run of the data folder
    // at a time, taken before anything is asked of the portal.
    CExchangeRunLock runLock;
    // runLock is declared at function level, so it lives through all three updates and the logout.
    if (!web.TakeExchangeRun(runLock, [&web] { return web.TransfersAborted(); })) {
        CLogger::Error("Bank accounts refresh: not run: " + runLock.Error());
        CKVPortalFailure failure;
        failure.kind = CKVWebService::ExchangeRunFailureKind(runLock);
        // The caller only gets false, so the reason has to be put into the client's last error.
        web.FailWithOwnText(PortalFailureText(failure));
        if (web.IsLoggedIn())
            web.LogOutKeepingError();
        return false;
    }
    if (!web.IsLoggedIn() && (!web.LogInIfNeeded() || !web.IsLoggedIn()))
        return false;
    // Each list is merged page by page; one that fails leaves the others
    // to go on, and the first failure is the one the window shows.
    std::string firstFailure;
    for (void (CKVWebService::*update)() : {&CKVWebService::BankDetailsUpdate, &CKVWebService::DepartmentListUpdate,
                                            &CKVWebService::DepartmentMapUpdate}) {
        // A database exception is turned into a client failure here; otherwise it would leave the
        // loop and skip the remaining lists and the logout.
        try {
            (web.*update)();
        } catch (const SQLite::ExceptionThrow& error) {
            web.FailOnDatabase(error);
        }
        // firstFailure doubles as the failure flag, hence the substitute text when the client
        // gives none. If the second list fails and the third succeeds, the second's text remains
        // and the result is false.
        if (web.IsFailed() && firstFailure.empty())
            firstFailure = web.f_LastError.empty() ? WideToAnsi(L"Не удалось обновить банковские реквизиты.")
                                                   : web.f_LastError;
    }
    if (firstFailure.empty()) {
        web.ClearBankAccountsUnread();
        web.LogOut();
        return true;
    }
    web.LogOutKeepingError();
    // Put back after the logout, since a later list may have replaced the text.
    web.f_LastError = firstFailure;
    return false;
}

// ---------------------------------------------------------------------------

CKVBankAccountsModel::CKVBankAccountsModel(CKVGridModel& grid, int32_t idCompany, CKVCompanyEnvironment environment)
    : m_grid(grid), m_id(idCompany), m_env(std::move(environment))
{
}

// With no id or no script the grid keeps its present rows.
void CKVBankAccountsModel::Reload()
{
    if (m_id == -1)
        return;
    const std::string script = Script(m_env.resources, "/Sql/Selects/GetCompanyBankAcounts.sql");
    if (script.empty())
        return;
    // The id is bound where the script has its question mark.
    SQLite::Statement statement(Db(m_env.db), script);
    statement.bind(1, m_id);
    m_grid.data.LoadFromStatement(statement);
    m_grid.data.Refresh();
}

int32_t CKVBankAccountsModel::RowCount() const
{
    return m_grid.data.viewRowCount;
}

// The single-row test comes before the current test, so a lone current account gives Nothing, not
// Current. Without a row the output arguments are not written; use them only after Ask.
CKVBankAccountsModel::eDelete CKVBankAccountsModel::PrepareDelete(int32_t viewRow, int32_t& idBankDetails,
                                                                  int64_t& rowVer) const
{
    const GridRow* row = m_grid.data.ViewRow(viewRow);
    if (!row || RowCount() == 1)
        return eDelete::Nothing;
    bool current = false;
    idBankDetails = 0;
    GetBankDetailsFromGridRow(m_grid.data.control, row, &m_grid.info, &m_grid.data, idBankDetails, current, rowVer);
    if (current)
        return eDelete::Current;
    return idBankDetails == 0 ? eDelete::Nothing : eDelete::Ask;
}

CKVBankAccountsModel::eMakeCurrent CKVBankAccountsModel::PrepareMakeCurrent(int32_t viewRow, int32_t& idBankDetails,
                                                                            int64_t& rowVer) const
{
    const GridRow* row = m_grid.data.ViewRow(viewRow);
    if (!row)
        return eMakeCurrent::Nothing;
    bool current = false;
    idBankDetails = 0;
    GetBankDetailsFromGridRow(m_grid.data.control, row, &m_grid.info, &m_grid.data, idBankDetails, current, rowVer);
    // The current account is never sent again: with three rows the result is KeepChecked, with one
    // it is OnlyRow. A lone account that is not current can still be sent.
    if (current)
        return RowCount() > 1 ? eMakeCurrent::KeepChecked : eMakeCurrent::OnlyRow;
    return idBankDetails == 0 ? eMakeCurrent::Nothing : eMakeCurrent::Send;
}

// Loads the whole list on each call and returns a copy of the name, as the item belongs to the
// local list.
std::wstring GetCompanyFullName(int32_t idCompany, const CKVCompanyEnvironment& environment)
{
    CKVCompanyList companies(environment.db, environment.resources, environment.tables);
    companies.Load();
    const CKVCompanyItem* item = companies.FindById(idCompany);
    return item ? item->FullName : std::wstring();
}
