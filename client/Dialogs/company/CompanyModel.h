// The counterparty windows without widgets: the rows of the company list and
// of the bank accounts read back from their grids, the contract state of a
// company, the requests these windows send to the portal (each run on a
// worker by the window) and the rules of the company list.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "Dialogs/grid/GridData.h"

class CKVGridInfo;
class CKVGridModel;
class CKVResourceDataWorker;
class CKVTablesList;
class CKVWebService;
namespace SQLite {
class Database;
}

struct CKVCompanyEnvironment {
    SQLite::Database* db = nullptr;              // the program's when null
    CKVResourceDataWorker* resources = nullptr;  // the program's when null
    CKVTablesList* tables = nullptr;             // a catalogue made for each load when null
    std::function<bool()> netClientMode;         // the program is a LAN client
};

// The contract of a grid row: "GuidProdContract" (in the ANSI code page),
// "ProdContractRowVer", "Id" and "IsSigned". False, outputs untouched, when
// any argument is null; a column the grid lacks leaves its output as it was
// (the GUID empty and the row version 0 in any case).
bool GetContractFromGridRow(const IGridControl* control, const GridRow* row, const CKVGridInfo* info,
                            const CKVGridData* data, std::string& guidProdContract, int64_t& prodContractRowVer,
                            int32_t& id, bool& isSigned);
// The bank account of a grid row: "IdBankDetails", "IsCurrent" and "RowVer";
// the id and the row version are 0 when their columns are missing.
bool GetBankDetailsFromGridRow(const IGridControl* control, const GridRow* row, const CKVGridInfo* info,
                               const CKVGridData* data, int32_t& idBankDetails, bool& isCurrent, int64_t& rowVer);

// Whether the company's contract is signed ("GetIsContractSigned.sql");
// false without a row or without the script.
bool IsContractSigned(int32_t idCompany, SQLite::Database* db = nullptr, CKVResourceDataWorker* resources = nullptr);

// The texts of the contract commands; the missing-contract text names the
// support organisation.
std::wstring NoContractText();
extern const wchar_t* const kAskSignContract;
extern const wchar_t* const kAskTerminateContract;
extern const wchar_t* const kConfirmCaption;
extern const wchar_t* const kErrorCaption;

// A contract signature to send.
struct CKVContractSign {
    std::string guidProdContract;
    int64_t prodContractRowVer = 0;
    int32_t idCompany = 0;
    bool isSigned = true;
};

// DoneNotRefreshed: the portal took the change, the refresh of the
// program's copy after it failed (the portal client's last error says why).
enum class ePortalOutcome { NotLoggedIn, Failed, Done, DoneNotRefreshed };

// On a worker: logs in when needed, sends the signature (PUT when the row
// version is not 0, else POST); on success the stored row version of
// "prodcontractlist" becomes 0 and the table is emptied, so that the next
// refresh brings every contract again. The session is closed at the end.
ePortalOutcome SendContractSign(CKVWebService& web, const CKVContractSign& sign, SQLite::Database* db = nullptr);
// The same as a window's command: a database that refuses the contract is
// the command's failure, its Russian text left as the portal client's last
// error for the window's box.
ePortalOutcome SendContractSignCommand(CKVWebService& web, const CKVContractSign& sign, SQLite::Database* db);

// On a worker: logs in when needed, runs the refresh plan, logs out. False
// when not logged in or when a step failed (the last error says why).
bool RunCompanyRefresh(CKVWebService& web);

// The company list: which commands the selection allows, the company of a
// row and the contract a conclusion would send.
class CKVCompanyViewModel {
public:
    CKVCompanyViewModel(CKVGridModel& grid, CKVCompanyEnvironment environment = {});

    // The rows again: CompanyListEx rebuilt, then "GetCompanyViewGridList.sql"
    // with :IdCompany 0. False (rows kept) without the script.
    bool Reload();
    // The selection changed: the view row `top`, whether it was selected.
    void OnSelection(int32_t top, bool selected);
    bool EditEnabled() const { return m_edit; }
    bool ConcludeEnabled() const { return m_conclude; }

    // The "Id" of a view row; -1 without the row or the column.
    int32_t CompanyIdOfRow(int32_t viewRow) const;
    // The view row of a company; -1 when the rows do not show it.
    int32_t ViewRowOfCompany(int32_t idCompany) const;

    enum class eConclude { Nothing, NoContract, Ask };
    // What the conclude command does for the view row: nothing (no row, no
    // company, signed already), the missing-contract message, or the
    // question and then `sign` sent.
    eConclude PrepareConclude(int32_t viewRow, CKVContractSign& sign) const;

    CKVGridModel& Grid() { return m_grid; }
    const CKVCompanyEnvironment& Environment() const { return m_env; }

private:
    CKVGridModel& m_grid;
    CKVCompanyEnvironment m_env;
    bool m_edit = false;
    bool m_conclude = false;
};
