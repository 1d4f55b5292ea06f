// The company card without widgets: its details row and the values of its
// two pages, the checks before a save in their order, the payload it posts,
// the save and the contract commands run on a worker by the window, the
// contract records, their PDF and the names of contract documents.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "Dialogs/company/CompanyModel.h"

namespace Osprin::models {
class Company;
}

// What the card shows and edits; texts as the controls hold them.
struct CKVCompanyCardValues {
    // The card.
    std::wstring FullName;
    std::wstring Inn;
    std::wstring Kpp;
    std::wstring Ogrn;
    std::wstring IdCompany;
    std::wstring Comment;
    int32_t taxIndex = 0;
    // Page "Общие".
    std::wstring JurAddress;
    std::wstring FactAddress;
    std::wstring Phone;
    std::wstring Manager;
    std::wstring Fax;
    std::wstring Email;
    std::wstring IndividualNameF;
    std::wstring IndividualNameI;
    std::wstring IndividualNameO;
    std::wstring BankName;
    std::wstring BankAddress;
    std::wstring Bik;
    std::wstring Ks;
    std::wstring Rs;
};

// One row of "GetContracts.sql".
struct CKVContractRecord {
    std::wstring GuidProdContract;
    int32_t IdCompany = 0;
    bool IsSigned = false;
    bool IsRead = false;
    int64_t OperationDate = 0;
    int64_t ProdContractRowVer = 0;
    int64_t RowVer = 0;
    std::wstring FullName;
    std::wstring Name;
};

// "_от_" + the local date of the operation + "_" + the name, the characters
// a file name cannot hold replaced by "_", then ".pdf".
std::wstring MakeContractFileName(const CKVContractRecord& record);
// " от " + the local date of the operation + " " + the name.
std::wstring MakeContractTitle(const CKVContractRecord& record);

// Every contract (":GuidProdContract" empty) or the one named; true when a
// record came.
bool LoadContracts(std::vector<CKVContractRecord>& out, SQLite::Database* db = nullptr,
                   CKVResourceDataWorker* resources = nullptr);
bool LoadContractRecord(const std::wstring& guid, CKVContractRecord& record, SQLite::Database* db = nullptr,
                        CKVResourceDataWorker* resources = nullptr);
// The PDF of a contract ("GetCompanyContract.sql"); empty without a row or
// data.
std::vector<uint8_t> ReadContractPdf(const std::wstring& guid, SQLite::Database* db = nullptr,
                                     CKVResourceDataWorker* resources = nullptr);
// The company's contract PDF, or the archive's "/Pdf/contract.pdf" when the
// company has none.
std::vector<uint8_t> LoadCompanyContractPdf(int32_t idCompany, SQLite::Database* db = nullptr,
                                            CKVResourceDataWorker* resources = nullptr);

// The texts of the card.
extern const wchar_t* const kSignedStateText;
extern const wchar_t* const kUnsignedStateText;

class CKVCompanyCard {
public:
    CKVCompanyCard(int32_t idCompany, CKVCompanyEnvironment environment = {});

    int32_t IdCompany() const { return m_id; }
    // The list name, the legal-entity flag and the contract's read and signed
    // states from the company list.
    void LoadCompanyState();
    const std::wstring& ListName() const { return m_listName; }
    bool IsEntity() const { return m_entity; }
    bool ContractIsRead() const { return m_read; }
    bool ContractIsSigned() const { return m_signed; }
    // The OGRN edit's length: 13 for a legal entity, 15 otherwise.
    int OgrnLength() const { return m_entity ? 13 : 15; }

    // The tax systems' texts by id from 0.
    std::vector<std::wstring> TaxTypes() const;
    // The details row into `values`; false (values untouched) when the id is
    // -1 or the company has no row.
    bool LoadDetails(CKVCompanyCardValues& values);
    bool HasDetails() const { return m_hasDetails; }
    int64_t RowVer() const { return m_rowVer; }

    // The checks before a save, in order; the text of the first that fails,
    // empty when all pass.
    std::wstring Validate(const CKVCompanyCardValues& values) const;
    // The payload of a save.
    void MakePayload(const CKVCompanyCardValues& values, Osprin::models::Company& model) const;

    // Marks the contract as read (nothing is sent to the portal); false when
    // there is no contract to mark.
    bool MarkContractRead();

    // What the contract page's button does: the question to ask (empty with
    // `noContract` set when the company has no contract) and the signature
    // sent after a Yes.
    std::wstring PrepareContractCommand(bool pageSigned, CKVContractSign& sign, bool& noContract) const;

    void SetTaxChanged(bool changed) { m_taxChanged = changed; }
    bool TaxChanged() const { return m_taxChanged; }

private:
    int32_t m_id;
    CKVCompanyEnvironment m_env;
    std::wstring m_listName;
    bool m_entity = false;
    bool m_read = false;
    bool m_signed = false;
    bool m_hasDetails = false;
    int64_t m_rowVer = 0;
    bool m_taxChanged = false;
};

// On a worker: logs in when needed and posts the company; on success, with
// the tax system changed, the bonus tables and their row versions are reset;
// then the refresh plan runs and the session closes. A refresh that fails
// after the post makes DoneNotRefreshed: the portal holds the card.
ePortalOutcome SaveCompany(CKVWebService& web, const Osprin::models::Company& model, bool taxChanged,
                           SQLite::Database* db = nullptr);
