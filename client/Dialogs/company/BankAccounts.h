// The bank accounts of a company without widgets: the checks of a new
// account in their order, the duplicate check, the BIC look-up chain (the
// portal's bank directory, then the central bank's service and the outside
// BIC directory), and the account requests sent to the portal. The requests
// run on a worker of the window; the texts they produce are shown by it.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

#include "Dialogs/company/CompanyModel.h"

// Where the bank services are; empty texts take the services' defaults.
struct CKVBankServicesConfig {
    std::string creditOrgHost;
    std::string directoryUrl;
    std::string caFile;  // an extra certificate authority of both
};

// A new account as the add dialog's fields hold it.
struct CKVBankAccountFields {
    std::wstring bic;
    std::wstring name;
    std::wstring address;
    std::wstring correspondent;
    std::wstring settlement;
};

// What a BIC look-up found.
struct CKVBicLookup {
    bool portalLoginFailed = false;  // the portal's last error is to be shown
    bool foundOnPortal = false;
    bool obsolete = false;           // string 284 is to be shown
    // The message that ended the look-up (201, 203), empty when none.
    std::wstring failure;
    bool filled = false;  // name/address (and maybe correspondent) were set
    std::wstring name;
    std::wstring address;
    std::wstring correspondent;  // empty: left as it was
};

// The text refusing a BIC with other characters than digits; empty when
// the BIC may be looked up.
std::wstring CheckBicText(const std::wstring& bic);

// On a worker: the look-up chain for a BIC of digits. Once `stop` (the
// window's stop flag; may be null) is raised, the bank services' transfers
// end at once.
CKVBicLookup LookupBic(CKVWebService& web, const std::wstring& bic, const CKVBankServicesConfig& config,
                       SQLite::Database* db = nullptr, CKVResourceDataWorker* resources = nullptr,
                       const std::atomic<bool>* stop = nullptr);

// The save checks in order; the text of the first failure, empty when the
// fields pass.
std::wstring CheckBankAccountFields(const CKVBankAccountFields& fields);
// True when the company already has an account with this BIC and
// settlement account.
bool BankAccountExists(int32_t idCompany, const CKVBankAccountFields& fields, SQLite::Database* db = nullptr,
                       CKVResourceDataWorker* resources = nullptr);

// On a worker: the new account posted (not current). NotLoggedIn and Failed
// leave the portal's last error to be shown.
ePortalOutcome PostBankAccount(CKVWebService& web, int32_t idCompany, const CKVBankAccountFields& fields);

// On a worker: an account deleted, or made the current one. On success the
// stored row version of "bankdetails" is 0 and the table is emptied.
ePortalOutcome DeleteBankAccount(CKVWebService& web, int32_t idBankDetails, int64_t rowVer,
                                 SQLite::Database* db = nullptr);
ePortalOutcome MakeBankAccountCurrent(CKVWebService& web, int32_t idBankDetails, int64_t rowVer, int32_t idCompany,
                                      SQLite::Database* db = nullptr);
// On a worker: the accounts and departments downloaded again; false when
// not logged in or when a list failed (its text stays the portal client's
// last error). On success no company's accounts are left unread
// (CKVWebService::BankAccountsUnread).
bool RefreshBankAccounts(CKVWebService& web);

// The bank accounts window's rules over its grid.
class CKVBankAccountsModel {
public:
    CKVBankAccountsModel(CKVGridModel& grid, int32_t idCompany, CKVCompanyEnvironment environment = {});

    // The company's accounts ("GetCompanyBankAcounts.sql" with the id);
    // nothing for the id -1.
    void Reload();
    int32_t IdCompany() const { return m_id; }
    int32_t RowCount() const;

    enum class eDelete { Nothing, Current, Ask };
    // What Delete does for a view row: nothing (no row, the only row, no
    // id), refuse the current account (string 286), or ask (string 257).
    eDelete PrepareDelete(int32_t viewRow, int32_t& idBankDetails, int64_t& rowVer) const;

    enum class eMakeCurrent { Nothing, KeepChecked, OnlyRow, Send };
    // What making the row current does: nothing (no row, no id), set the
    // current row's box again, refuse the only row (string 236), or send.
    eMakeCurrent PrepareMakeCurrent(int32_t viewRow, int32_t& idBankDetails, int64_t& rowVer) const;

    bool m_Changed = false;

private:
    CKVGridModel& m_grid;
    int32_t m_id;
    CKVCompanyEnvironment m_env;
};

// "FullName" of the company in the company list; empty when missing.
std::wstring GetCompanyFullName(int32_t idCompany, const CKVCompanyEnvironment& environment = {});
