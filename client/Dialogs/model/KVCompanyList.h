// The pharmacy's counterparties as the local database holds them after a
// portal refresh: one record per counterparty, read from the derived table
// CompanyListEx (rebuilt on every load) through "GetCompanyEx.sql".
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class IBoundComboBox;
class CKVResourceDataWorker;
class CKVTablesList;
namespace SQLite {
class Database;
}

class CKVCompanyItem {
public:
    int IdCompany = 0;
    std::wstring CompanyList_Name;
    std::wstring FullName;
    std::wstring AddressJur;
    std::wstring AddressReal;
    bool IsEntity = false;
    std::string GuidProdContract;  // UTF-8 as stored; empty for NULL
    bool IsSigned = false;
    bool IsRead = false;
    std::wstring Phone;
    std::wstring Fax;
    std::wstring Tin;
    std::wstring Trrc;
    std::wstring Psrn;
    std::wstring Email;
    std::wstring ManagerName;
    std::wstring TaxSystem;
    int IdTaxSystem = 0;
    std::wstring IndividualSurname;
    std::wstring IndividualName;
    std::wstring IndividualPatronymic;
    std::wstring Comment;
    int64_t OperationDate = 0;
    double PAID = 0;
    double UNPAID = 0;
    double EXPOSED = 0;

    std::wstring GetListName() const { return CompanyList_Name; }
    std::wstring GetTin() const { return Tin; }
    // The tax number in the ANSI code page.
    std::string GetTinA() const;
    std::wstring GetTrrc() const { return Trrc; }
    std::wstring GetIndividualSurname() const { return IndividualSurname; }
    std::wstring GetIndividualName() const { return IndividualName; }
    std::wstring GetIndividualPatronymic() const { return IndividualPatronymic; }
};

class CKVCompanyList {
public:
    // The program's database, catalogue and archive reader when null
    // (g_pDataBase, a catalogue made for the load, g_pResourceData).
    explicit CKVCompanyList(SQLite::Database* db = nullptr, CKVResourceDataWorker* resources = nullptr,
                            CKVTablesList* tables = nullptr);
    ~CKVCompanyList();
    CKVCompanyList(const CKVCompanyList&) = delete;
    CKVCompanyList& operator=(const CKVCompanyList&) = delete;

    // Rebuilds CompanyListEx and reads every counterparty in the query's
    // order; the list is emptied first, so a second load does not double it.
    // A failing statement, or a query that cannot be read from the archive,
    // raises the database wrapper's error (logged); the rows read before it
    // stay in the list.
    void Load();
    // "Все контрагенты" followed by each counterparty's list name; item 0 is
    // selected. Combo item k > 0 stands for list item k - 1.
    void FillCombo(IBoundComboBox& combo) const;
    // The first item with that id; null when there is none.
    CKVCompanyItem* FindById(int id) const;
    void Clear();

    size_t Count() const { return m_Items.size(); }
    CKVCompanyItem* At(size_t index) const { return index < m_Items.size() ? m_Items[index].get() : nullptr; }
    const std::vector<std::unique_ptr<CKVCompanyItem>>& Items() const { return m_Items; }

    static constexpr const wchar_t* kAllCompanies = L"Все контрагенты";

private:
    SQLite::Database* m_db;
    CKVResourceDataWorker* m_resources;
    CKVTablesList* m_tables;
    std::vector<std::unique_ptr<CKVCompanyItem>> m_Items;
};
