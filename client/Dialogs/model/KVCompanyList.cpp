/*
 * Loads the companies into memory for a selection box and lookups by id. Load first has the
 * derived company table rebuilt, then runs a select script from the resources and turns each row
 * into an owned item. The connection, resources and table catalogue passed to the constructor are
 * borrowed; a null one is replaced at load time, the first two by the program's globals and the
 * catalogue by a temporary one.
 */
#include "Dialogs/model/KVCompanyList.h"

#include "Dialogs/model/ControlQueryBinder.h"
#include "KVConnection.h"
#include "KVDataBaseService.h"
#include "KVResourceDataWorker.h"
#include "KVTablesList.h"
#include "SQLiteCpp/SQLiteCpp.h"
#include "shared/TextConv.h"

namespace {

constexpr const char kCompanyQuery[] = "/Sql/Selects/GetCompanyEx.sql";

// NULL reads as an empty string, so text fields need no separate null check.
std::wstring WideOf(const SQLite::Statement& row, const char* name)
{
    return Utf8ToWide(row.getColumn(name).getText(""));
}

}  // namespace

std::string CKVCompanyItem::GetTinA() const
{
    return WideToAnsi(Tin);
}

CKVCompanyList::CKVCompanyList(SQLite::Database* db, CKVResourceDataWorker* resources, CKVTablesList* tables)
    : m_db(db), m_resources(resources), m_tables(tables)
{
}

CKVCompanyList::~CKVCompanyList()
{
    Clear();
}

void CKVCompanyList::Load()
{
    // Emptied first, so when Load returns early or throws before reading rows the list is empty,
    // not stale.
    Clear();
    SQLite::Database* db = m_db ? m_db : g_pDataBase;
    CKVResourceDataWorker* resources = m_resources ? m_resources : g_pResourceData;
    if (!db || !resources)
        return;
    {
        // Declared before service so that it is destroyed after it; service works with the raw
        // pointer. It stays empty when the caller supplied a catalogue.
        std::unique_ptr<CKVTablesList> own;
        CKVTablesList* tables = m_tables;
        if (!tables) {
            own = std::make_unique<CKVTablesList>(db, resources);
            tables = own.get();
        }
        CKVDataBaseService service(db, tables, nullptr, resources);
        service.CreateCompanyListEx();
    }
    std::string script;
    // A missing script raises an error, unlike a missing connection or resources, which end Load
    // silently.
    if (!resources->GetText(script, kCompanyQuery))
        SQLite::Raise(std::string(kCompanyQuery) + " not found.");
    SQLite::Statement row(*db, AnsiToUtf8(script));
    // Columns are fetched by name, so the script may reorder them but must return every name used
    // below. If a read throws, the rows finished so far stay in m_Items.
    while (row.executeStep()) {
        auto item = std::make_unique<CKVCompanyItem>();
        item->IdCompany = row.getColumn("IdCompany").getInt();
        item->CompanyList_Name = WideOf(row, "CompanyList_Name");
        item->FullName = WideOf(row, "FullName");
        item->AddressJur = WideOf(row, "AddressJur");
        item->AddressReal = WideOf(row, "AddressReal");
        item->IsEntity = row.getColumn("IsEntity").GetBool();
        item->GuidProdContract = row.getColumn("GuidProdContract").getText("");
        item->IsSigned = row.getColumn("IsSigned").GetBool();
        item->IsRead = row.getColumn("IsRead").GetBool();
        item->Phone = WideOf(row, "Phone");
        item->Fax = WideOf(row, "Fax");
        item->Tin = WideOf(row, "Tin");
        item->Trrc = WideOf(row, "Trrc");
        item->Psrn = WideOf(row, "Psrn");
        item->Email = WideOf(row, "Email");
        item->ManagerName = WideOf(row, "ManagerName");
        item->TaxSystem = WideOf(row, "TaxSystem");
        item->IdTaxSystem = row.getColumn("IdTaxSystem").getInt();
        item->IndividualSurname = WideOf(row, "IndividualSurname");
        item->IndividualName = WideOf(row, "IndividualName");
        item->IndividualPatronymic = WideOf(row, "IndividualPatronymic");
        item->Comment = WideOf(row, "Comment");
        item->OperationDate = row.getColumn("OperationDate").getInt64();
        item->PAID = row.getColumn("PAID").getDouble();
        item->UNPAID = row.getColumn("UNPAID").getDouble();
        item->EXPOSED = row.getColumn("EXPOSED").getDouble();
        m_Items.push_back(std::move(item));
    }
}

// Entry 0 is the "all companies" line, so m_Items[i] sits at position i + 1: the third company is
// entry 3. A caller must subtract one before indexing m_Items.
void CKVCompanyList::FillCombo(IBoundComboBox& combo) const
{
    combo.ClearItems();
    combo.AddItem(kAllCompanies);
    for (const auto& item : m_Items)
        combo.AddItem(item->CompanyList_Name);
    combo.SelectItem(0);
}

// The list keeps ownership; the pointer is valid until the next Load or Clear. Null means that no
// company has this id.
CKVCompanyItem* CKVCompanyList::FindById(int id) const
{
    for (const auto& item : m_Items)
        if (item->IdCompany == id)
            return item.get();
    return nullptr;
}

void CKVCompanyList::Clear()
{
    m_Items.clear();
}
