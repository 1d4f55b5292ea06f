/*
 * Reads contract and bank rows back from grids, sends contract signatures to the portal and
 * decides which commands the company list allows. Grid cells are untyped payloads, so NumberOf
 * reads them by column kind for the row readers and the view model. CKVCompanyViewModel works in
 * the order Reload, OnSelection, PrepareConclude: loading turns the commands off, a selection
 * turns them on, and the last step fills the signature that SendContractSign posts. The functions
 * that talk to the portal log in, do their work and close the session, keeping the error text when
 * the work failed.
 */
#include "Dialogs/company/CompanyModel.h"

#include <cstring>

#include "Dialogs/grid/ConcreteGrids.h"
#include "Dialogs/model/KVCompanyList.h"
#include "KVConnection.h"
#include "KVStoreHelpers.h"
#include "KVResourceDataWorker.h"
#include "KVRowVersStore.h"
#include "SQLiteCpp/SQLiteCpp.h"
#include "rest/KVWebService.h"
#include "shared/ResString.h"
#include "shared/TextConv.h"
#include "shared/TypedValue.h"

namespace {

SQLite::Database& Db(SQLite::Database* db)
{
    return db ? *db : *g_pDataBase;
}

CKVResourceDataWorker* Archive(CKVResourceDataWorker* resources)
{
    return resources ? resources : g_pResourceData;
}

// A number cell of any number kind; false when the row lacks the column or
// the cell is empty.
bool NumberOf(const CKVGridData& data, const GridRow* row, const wchar_t* name, int64_t& out)
{
    const int32_t column = data.GetColumnIndex(name);
    // Fetched by name, while the column index serves to find the value kind. A false return leaves
    // `out` alone, which the callers rely on to keep their defaults.
    void* payload = data.GetRowValue(row, name);
    if (column < 0 || !payload)
        return false;
    // The kind fixes how many bytes the payload holds: 4 for Integer, 1 for Bool, 8 for Int64.
    // Reading a Bool as an Integer would take in bytes beside it. memcpy avoids any demand on the
    // payload's alignment.
    switch (data.ColumnKind(column)) {
    case eValueType::Integer: {
        int32_t v = 0;
        std::memcpy(&v, payload, sizeof v);
        out = v;
        return true;
    }
    case eValueType::Bool: {
        uint8_t v = 0;
        std::memcpy(&v, payload, sizeof v);
        out = v;
        return true;
    }
    case eValueType::Int64:
    case eValueType::UInt64:
    case eValueType::Date:
    case eValueType::Time:
    case eValueType::DateTime: {
        int64_t v = 0;
        std::memcpy(&v, payload, sizeof v);
        out = v;
        return true;
    }
    case eValueType::Float: {
        float v = 0;
        std::memcpy(&v, payload, sizeof v);
        // The fraction is cut toward zero: 2.9 gives 2 and -2.9 gives -2.
        out = static_cast<int64_t>(v);
        return true;
    }
    case eValueType::Double: {
        double v = 0;
        std::memcpy(&v, payload, sizeof v);
        out = static_cast<int64_t>(v);
        return true;
    }
    // Text and other kinds are not parsed, so a number stored as text counts as missing.
    default:
        return false;
    }
}

}  // namespace

const wchar_t* const kAskSignContract = L"Хотите выполнить подписание контракта?";
const wchar_t* const kAskTerminateContract =
    L"Вы хотите расторгнуть контракт? При расторжении контракта накопления не начисляются.";
const wchar_t* const kConfirmCaption = L"Подтвердите действие";
const wchar_t* const kErrorCaption = L"Ошибка";

std::wstring NoContractText()
{
    return L"Не назначен договор для клиента. Обратитесь в службу поддержки " + LoadResString(267);
}

bool GetContractFromGridRow(const IGridControl* control, const GridRow* row, const CKVGridInfo* info,
                            const CKVGridData* data, std::string& guidProdContract, int64_t& prodContractRowVer,
                            int32_t& id, bool& isSigned)
{
    if (!control || !row || !info || !data)
        return false;
    // Set after the null test, so a refused call changes nothing. The id and the signed flag get
    // no default here, and callers must initialise them.
    guidProdContract.clear();
    prodContractRowVer = 0;
    if (const int32_t column = data->GetColumnIndex(L"GuidProdContract"); column >= 0) {
        void* payload = data->GetRowValue(row, L"GuidProdContract");
        // The GUID column may hold wide or narrow text, and only the wide kind is converted.
        // Another kind, or an empty cell, leaves the GUID empty.
        if (payload && data->ColumnKind(column) == eValueType::WString)
            guidProdContract = WideToAnsi(GetValueWString(payload));
        else if (payload && data->ColumnKind(column) == eValueType::String)
            guidProdContract = GetValueString(payload);
    }
    int64_t value = 0;
    if (NumberOf(*data, row, L"ProdContractRowVer", value))
        prodContractRowVer = value;
    if (NumberOf(*data, row, L"Id", value))
        id = static_cast<int32_t>(value);
    if (NumberOf(*data, row, L"IsSigned", value))
        isSigned = (value & 0xFF) != 0;
    return true;
}

bool GetBankDetailsFromGridRow(const IGridControl* control, const GridRow* row, const CKVGridInfo* info,
                               const CKVGridData* data, int32_t& idBankDetails, bool& isCurrent, int64_t& rowVer)
{
    if (!control || !row || !info || !data)
        return false;
    // isCurrent is not reset with these two; without its column or with an empty cell it keeps the
    // caller's value.
    idBankDetails = 0;
    rowVer = 0;
    int64_t value = 0;
    if (NumberOf(*data, row, L"IdBankDetails", value))
        idBankDetails = static_cast<int32_t>(value);
    if (NumberOf(*data, row, L"IsCurrent", value))
        isCurrent = value != 0;
    if (NumberOf(*data, row, L"RowVer", value))
        rowVer = value;
    return true;
}

// A false result doesn't tell an unsigned contract from an unknown company or a missing script.
// OnSelection and PrepareConclude treat all of these as not signed.
bool IsContractSigned(int32_t idCompany, SQLite::Database* db, CKVResourceDataWorker* resources)
{
    CKVResourceDataWorker* archive = Archive(resources);
    std::string script;
    if (!archive || !archive->GetText(script, "/Sql/Selects/GetIsContractSigned.sql"))
        return false;
    SQLite::Statement statement(Db(db), AnsiToUtf8(script));
    statement.bind(":IdCompany", idCompany);
    if (!statement.executeStep())
        return false;
    return statement.getColumn("IsSigned").getInt() != 0;
}

ePortalOutcome SendContractSign(CKVWebService& web, const CKVContractSign& sign, SQLite::Database* db)
{
    if (!web.LogInIfNeeded() || !web.IsLoggedIn())
        return ePortalOutcome::NotLoggedIn;
    // PUT needs both a row version and a GUID, since it changes a contract already known. Row
    // version 5 with an empty GUID still goes out as POST, and so does a GUID with version 0.
    const bool sent = sign.prodContractRowVer != 0 && !sign.guidProdContract.empty()
                          ? web.ProdContractSignPut(sign.guidProdContract, sign.prodContractRowVer, sign.idCompany,
                                                    sign.isSigned)
                          : web.ProdContractSignPost(sign.guidProdContract, sign.prodContractRowVer, sign.idCompany,
                                                     sign.isSigned);
    // A refused signature leaves the local contracts and their row version as they were. After
    // success both are reset together, as an emptied table with an old version would look up to
    // date.
    if (sent) {
        if (CRowVersStore* rowVers = web.GetRowVersStore())
            rowVers->SetRowVer("prodcontractlist", 0);
        // The argument wins, then the portal client's database, and Db falls back to the program's
        // when both are null.
        Db(db ? db : web.GetDataBase()).ClearTable("ProdContractList");
    }
    if (sent)
        web.LogOut();
    else
        web.LogOutKeepingError();
    return sent ? ePortalOutcome::Done : ePortalOutcome::Failed;
}

ePortalOutcome SendContractSignCommand(CKVWebService& web, const CKVContractSign& sign, SQLite::Database* db)
{
    try {
        return SendContractSign(web, sign, db);
    } catch (const SQLite::ExceptionThrow& error) {
        web.FailWithOwnText(DatabaseFailureText(L"Не удалось сохранить договор", error));
        return ePortalOutcome::Failed;
    }
}

bool RunCompanyRefresh(CKVWebService& web)
{
    if (!web.LogInIfNeeded())
        return false;
    // An error from an earlier request would otherwise make IsFailed true and turn a good refresh
    // into a failure.
    web.ClearLastError();
    const int failed = web.PlanUpdateInfoAndUpdate();
    // Both are needed: the plan's count of failed steps and the client's own error state. The
    // unread mark on companies is cleared only when both are good.
    const bool ok = failed == 0 && !web.IsFailed();
    // The cards are as the portal holds them.
    if (ok)
        web.ClearCompaniesUnread();
    // The error is kept on this path in both cases, so a caller that gets false can still read the
    // cause.
    if (web.IsLoggedIn())
        web.LogOutKeepingError();
    return ok;
}

// ---------------------------------------------------------------------------

CKVCompanyViewModel::CKVCompanyViewModel(CKVGridModel& grid, CKVCompanyEnvironment environment)
    : m_grid(grid), m_env(std::move(environment))
{
}

bool CKVCompanyViewModel::Reload()
{
    CKVResourceDataWorker* archive = Archive(m_env.resources);
    std::string script;
    if (!archive || !archive->GetText(script, "/Sql/Selects/GetCompanyViewGridList.sql"))
        return false;
    {
        // The list's derived table holds the contract states and sums.
        CKVCompanyList companies(m_env.db, m_env.resources, m_env.tables);
        // Loaded for its effect on the database, not for its items: the select below reads the
        // table that this rebuilds. The order can't be swapped, or the grid would show the earlier
        // contract states.
        companies.Load();
    }
    SQLite::Statement statement(Db(m_env.db), AnsiToUtf8(script));
    statement.bind(":IdCompany", 0);
    m_grid.data.LoadFromStatement(statement);
    m_grid.data.Refresh();
    // The new rows have no known selection, so both commands stay off until OnSelection is called.
    // When the script is missing, the early return keeps the flags along with the rows.
    m_edit = false;
    m_conclude = false;
    return true;
}

int32_t CKVCompanyViewModel::CompanyIdOfRow(int32_t viewRow) const
{
    const GridRow* row = m_grid.data.ViewRow(viewRow);
    int64_t id = 0;
    // -1 covers a missing row, a missing column and an empty cell alike, so callers must test for
    // it before using the id.
    if (!row || !NumberOf(m_grid.data, row, L"Id", id))
        return -1;
    return static_cast<int32_t>(id);
}

int32_t CKVCompanyViewModel::ViewRowOfCompany(int32_t idCompany) const
{
    // CompanyIdOfRow gives -1 for a row it can't read, so a search for -1 would match such a row
    // and return it as found.
    if (idCompany < 0)
        return -1;
    for (int32_t row = 0; row < m_grid.data.viewRowCount; ++row)
        if (CompanyIdOfRow(row) == idCompany)
            return row;
    return -1;
}

// Editing needs a selected row inside the view. Concluding also needs a program that isn't a LAN
// client and a contract that isn't signed. For example, row 2 of 5 with an unsigned contract
// allows both; the same row once signed allows editing only.
void CKVCompanyViewModel::OnSelection(int32_t top, bool selected)
{
    if (m_grid.data.viewRowCount > 0 && top >= 0 && top < m_grid.data.viewRowCount && selected) {
        m_edit = true;
        m_conclude = true;
        // An unset function counts as not being a LAN client; it is tested first because calling
        // an empty std::function throws. For a LAN client the signed state isn't queried, and
        // control falls to the last line, which turns the conclusion off.
        if (!(m_env.netClientMode && m_env.netClientMode())) {
            const int32_t id = CompanyIdOfRow(top);
            if (id == -1 || !IsContractSigned(id, m_env.db, m_env.resources))
                return;  // the conclusion stays available
        }
    } else {
        m_edit = false;
    }
    m_conclude = false;
}

CKVCompanyViewModel::eConclude CKVCompanyViewModel::PrepareConclude(int32_t viewRow, CKVContractSign& sign) const
{
    const GridRow* row = m_grid.data.ViewRow(viewRow);
    const int32_t id = CompanyIdOfRow(viewRow);
    // The signed state is read again, as it may have changed since the selection set the button.
    // It also covers a row with an unreadable id, for which OnSelection leaves the command
    // enabled.
    if (!row || id == -1 || IsContractSigned(id, m_env.db, m_env.resources))
        return eConclude::Nothing;
    int32_t rowId = id;
    bool signedNow = false;
    // Filled as a local copy, so the caller's `sign` changes only when the result is Ask.
    CKVContractSign out;
    GetContractFromGridRow(m_grid.data.control, row,
                           &m_grid.info, &m_grid.data, out.guidProdContract, out.prodContractRowVer, rowId, signedNow);
    if (out.guidProdContract.empty())
        return eConclude::NoContract;
    out.idCompany = id;
    // Concluding can only sign, so the flag is fixed and the state read from the row isn't used.
    // The company id likewise comes from the check above and not from the second read.
    out.isSigned = true;
    sign = out;
    return eConclude::Ask;
}
