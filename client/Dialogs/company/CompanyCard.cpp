/*
 * Reads one company's details, contract and list state from the local database, checks the edited
 * values, builds the portal payload and posts it. The SQL comes from the resource archive by entry
 * name, and a null database or archive means the program's own. CKVCompanyCard carries state
 * between calls: LoadCompanyState sets the legal-entity flag that Validate and MakePayload branch
 * on, and LoadDetails sets the row version that MakePayload sends, so both run before a save.
 * SaveCompany then takes the finished model, resets the bonus data when the tax system changed,
 * and refreshes the local copy.
 */
#include "Dialogs/company/CompanyCard.h"

#include <memory>

#include "Dialogs/model/KVCompanyList.h"
#include "KVConnection.h"
#include "KVResourceDataWorker.h"
#include "KVRowVersStore.h"
#include "SQLiteCpp/SQLiteCpp.h"
#include "rest/KVWebService.h"
#include "shared/BankChecks.h"
#include "shared/DateTime.h"
#include "shared/FileUtils.h"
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

// SQL NULL becomes an empty string, so callers can't tell a missing value from an empty one.
// Stored text is UTF-8.
std::wstring Text(SQLite::Statement& statement, const char* column)
{
    const SQLite::Column value = statement.getColumn(column);
    return value.isNull() ? std::wstring() : Utf8ToWide(value.getString());
}

// The archive's text is converted from the ANSI code page because SQLite takes statement text as
// UTF-8.
std::string Script(CKVResourceDataWorker* resources, const char* entry)
{
    CKVResourceDataWorker* archive = Archive(resources);
    std::string script;
    if (archive)
        archive->GetText(script, entry);
    return AnsiToUtf8(script);
}

std::wstring Res(unsigned id)
{
    return HasResString(id) ? LoadResString(id) : L"???";
}

}  // namespace

const wchar_t* const kSignedStateText = L"Договор подписан. В данный момент производится начисление накоплений.";
const wchar_t* const kUnsignedStateText =
    L"Для получения накоплений заключите договор, нажав на кнопку \"Заключить договор\".";

std::wstring MakeContractFileName(const CKVContractRecord& record)
{
    // The ".pdf" is added after the replacement of characters, so the extension is outside what
    // MakeValidFileName changes.
    const std::wstring text = L"_от_" + FormatDateIso(&record.OperationDate) + L"_" + record.Name;
    return MakeValidFileName(text) + L".pdf";
}

std::wstring MakeContractTitle(const CKVContractRecord& record)
{
    return L" от " + FormatDateIso(&record.OperationDate) + L" " + record.Name;
}

// Shared by the list and the single lookup, so both need the same column names from the script.
// The statement must already stand on a row; the flags count any non-zero integer as true.
static void ReadRecord(SQLite::Statement& statement, CKVContractRecord& record)
{
    record.GuidProdContract = Text(statement, "GuidProdContract");
    record.IdCompany = statement.getColumn("IdCompany").getInt();
    record.IsSigned = statement.getColumn("IsSigned").getInt() != 0;
    record.IsRead = statement.getColumn("IsRead").getInt() != 0;
    record.OperationDate = statement.getColumn("OperationDate").getInt64();
    record.ProdContractRowVer = statement.getColumn("ProdContractRowVer").getInt64();
    record.RowVer = statement.getColumn("RowVer").getInt64();
    record.FullName = Text(statement, "FullName");
    record.Name = Text(statement, "Name");
}

bool LoadContracts(std::vector<CKVContractRecord>& out, SQLite::Database* db, CKVResourceDataWorker* resources)
{
    // Cleared before the query, so a false result comes with an empty list and not with the rows
    // of an earlier call.
    out.clear();
    SQLite::Statement statement(Db(db), Script(resources, "/Sql/Selects/GetContracts.sql"));
    statement.bind(":GuidProdContract", std::string());
    while (statement.executeStep()) {
        CKVContractRecord record;
        ReadRecord(statement, record);
        out.push_back(std::move(record));
    }
    return !out.empty();
}

bool LoadContractRecord(const std::wstring& guid, CKVContractRecord& record, SQLite::Database* db,
                        CKVResourceDataWorker* resources)
{
    // An empty GUID is the script's value for every contract; without this test the first contract
    // of some company would be returned as the one asked for.
    if (guid.empty())
        return false;
    SQLite::Statement statement(Db(db), Script(resources, "/Sql/Selects/GetContracts.sql"));
    statement.bind(":GuidProdContract", WideToUtf8(guid));
    if (!statement.executeStep())
        return false;
    ReadRecord(statement, record);
    return true;
}

std::vector<uint8_t> ReadContractPdf(const std::wstring& guid, SQLite::Database* db, CKVResourceDataWorker* resources)
{
    std::vector<uint8_t> bytes;
    if (guid.empty())
        return bytes;
    SQLite::Statement statement(Db(db), Script(resources, "/Sql/Selects/GetCompanyContract.sql"));
    statement.bind(":GuidProdContract", WideToUtf8(guid));
    if (statement.executeStep()) {
        // The blob pointer belongs to the statement and dies with it, so the bytes are copied out
        // before the return. SQLite gives a null pointer for a NULL or zero-length blob, and the
        // result then stays empty.
        const SQLite::Column data = statement.getColumn("Data");
        const auto* blob = static_cast<const uint8_t*>(data.getBlob());
        if (blob && data.getBytes() > 0)
            bytes.assign(blob, blob + data.getBytes());
    }
    return bytes;
}

// The first contract of the company in the script's order decides. If that one has no PDF, later
// contracts of the same company are not tried and the archive's document is used.
std::vector<uint8_t> LoadCompanyContractPdf(int32_t idCompany, SQLite::Database* db, CKVResourceDataWorker* resources)
{
    std::vector<uint8_t> bytes;
    std::vector<CKVContractRecord> contracts;
    LoadContracts(contracts, db, resources);
    for (const CKVContractRecord& record : contracts)
        if (record.IdCompany == idCompany) {
            bytes = ReadContractPdf(record.GuidProdContract, db, resources);
            break;
        }
    if (bytes.empty()) {
        CKVResourceDataWorker* archive = Archive(resources);
        // The unique_ptr takes ownership of the buffer that GetData returns, and its content is
        // moved out without a copy. With neither a contract PDF nor this entry the result is
        // empty.
        std::unique_ptr<std::vector<uint8_t>> fallback(archive ? archive->GetData(L"/Pdf/contract.pdf") : nullptr);
        if (fallback)
            bytes = std::move(*fallback);
    }
    return bytes;
}

// ---------------------------------------------------------------------------

CKVCompanyCard::CKVCompanyCard(int32_t idCompany, CKVCompanyEnvironment environment)
    : m_id(idCompany), m_env(std::move(environment))
{
}

// Until this has run, the card counts as an individual, unread and unsigned, which affects
// OgrnLength, Validate and MakePayload.
void CKVCompanyCard::LoadCompanyState()
{
    CKVCompanyList companies(m_env.db, m_env.resources, m_env.tables);
    companies.Load();
    // A company that the list doesn't hold clears the name and all three flags, so nothing stays
    // from an earlier load. The item is used only while the local list lives.
    const CKVCompanyItem* item = companies.FindById(m_id);
    m_listName = item ? item->CompanyList_Name : std::wstring();
    m_entity = item && item->IsEntity;
    m_read = item && item->IsRead;
    m_signed = item && item->IsSigned;
}

std::vector<std::wstring> CKVCompanyCard::TaxTypes() const
{
    std::vector<std::wstring> types;
    // The order by ID matters: the texts carry no ids, so a caller can tie them to taxIndex by
    // position alone.
    SQLite::Statement statement(Db(m_env.db), "select TAX_TYPE_STR from COMPANY_TAXTYPES order by ID;");
    while (statement.executeStep())
        types.push_back(Text(statement, "TAX_TYPE_STR"));
    return types;
}

bool CKVCompanyCard::LoadDetails(CKVCompanyCardValues& values)
{
    // Dropped first, so a failed reload doesn't leave HasDetails true from an earlier success. The
    // row version is not reset and keeps its last loaded value.
    m_hasDetails = false;
    if (m_id == -1)
        return false;
    SQLite::Statement statement(Db(m_env.db), Script(m_env.resources, "/Sql/Selects/GetCompanyDetails.sql"));
    statement.bind(":IdCompany", m_id);
    // A row may come with a NULL company id, which counts as no company. Both tests stand before
    // the first write to the values.
    if (!statement.executeStep() || statement.getColumn("IdCompany").isNull())
        return false;
    values.FullName = Text(statement, "FullName");
    values.Inn = Text(statement, "Inn");
    values.Kpp = Text(statement, "Kpp");
    values.Ogrn = Text(statement, "Ogrn");
    values.IdCompany = std::to_wstring(statement.getColumn("IdCompany").getInt());
    values.Comment = Text(statement, "Comment");
    values.taxIndex = statement.getColumn("IdTaxType").getInt();
    values.JurAddress = Text(statement, "JurAddress");
    values.FactAddress = Text(statement, "FactAddress");
    values.Phone = Text(statement, "Phone");
    values.Manager = Text(statement, "Manager");
    values.Fax = Text(statement, "Fax");
    values.Email = Text(statement, "Email");
    values.IndividualNameF = Text(statement, "IndividualNameF");
    values.IndividualNameI = Text(statement, "IndividualNameI");
    values.IndividualNameO = Text(statement, "IndividualNameO");
    values.BankName = Text(statement, "BankName");
    values.BankAddress = Text(statement, "BankAddress");
    values.Bik = Text(statement, "Bik");
    values.Ks = Text(statement, "Ks");
    values.Rs = Text(statement, "Rs");
    // Kept in the card and not in the values: it isn't edited, but MakePayload sends it back with
    // the save.
    m_rowVer = statement.getColumn("RowVer").getInt64();
    m_hasDetails = true;
    return true;
}

// Stops at the first failure, so the order decides which text the user sees. An individual with
// both the surname and the OGRN empty gets text 219, and 213 only after the names are filled in.
// The INN, KPP and bank values are not checked here.
std::wstring CKVCompanyCard::Validate(const CKVCompanyCardValues& values) const
{
    // The requisites page first.
    if (values.JurAddress.empty())
        return Res(240);
    if (!m_entity) {
        if (values.IndividualNameF.empty())
            return Res(219);
        if (values.IndividualNameI.empty())
            return Res(243);
        if (values.IndividualNameO.empty())
            return Res(221);
    }
    if (values.Ogrn.empty())
        return Res(213);
    const std::string ogrn = WideToAnsi(values.Ogrn);
    // The two kinds of company have different number checks, but their result codes 1 to 3 share
    // the same texts. Any other code passes.
    switch (m_entity ? CheckPsrn(ogrn) : CheckPsrnOfIndividual(ogrn)) {
    case 1:
        return Res(231);
    case 2:
        return Res(228);
    case 3:
        return Res(233);
    default:
        break;
    }
    // Index 0 counts as no tax system chosen, which is also the default of a fresh
    // CKVCompanyCardValues.
    if (values.taxIndex == 0)
        return Res(237);
    return {};
}

// Needs LoadCompanyState and LoadDetails first: without them the model gets row version 0 and the
// name fields of an individual. The full name, INN, KPP and bank values are not copied from the
// card.
void CKVCompanyCard::MakePayload(const CKVCompanyCardValues& values, Osprin::models::Company& model) const
{
    // Clearing comes first because only some fields are set below; values left in a reused model
    // would otherwise go out with the save.
    ClearCompanyModel(model);
    model.RowVer = std::make_unique<int64_t>(m_rowVer);
    model.IdCompany = std::make_unique<int32_t>(m_id);
    if (!m_entity) {
        model.SetIndividualName(WideToAnsi(values.IndividualNameI));
        model.SetIndividualSurname(WideToAnsi(values.IndividualNameF));
        model.SetIndividualPatronymic(WideToAnsi(values.IndividualNameO));
    }
    model.SetAddressJur(WideToAnsi(values.JurAddress));
    model.SetAddressReal(WideToAnsi(values.FactAddress));
    model.SetPhone(WideToAnsi(values.Phone));
    model.SetFax(WideToAnsi(values.Fax));
    model.SetEmail(WideToAnsi(values.Email));
    model.SetManagerName(WideToAnsi(values.Manager));
    model.SetPsrn(WideToAnsi(values.Ogrn));
    const int32_t index = values.taxIndex;
    // The card's index is not sent as it stands: it is turned into the tax system's name, and the
    // name into the number the model carries.
    model.TaxSystem = std::make_unique<int32_t>(ParseTaxSystemName(TaxSystemName(&index)));
    model.SetComment(WideToAnsi(values.Comment));
}

bool CKVCompanyCard::MarkContractRead()
{
    std::string guid;
    int64_t rowVer = 0;
    bool isSigned = false;
    // The lookup fills the GUID that the update below needs; a failed lookup, an id of 0 or less,
    // or an empty GUID ends here with nothing written.
    if (!GetCompanyContractFromDB(m_id, guid, rowVer, isSigned) || m_id <= 0 || guid.empty())
        return false;
    SQLite::Statement statement(Db(m_env.db), Script(m_env.resources, "/Sql/Updates/SetContractIsRead.sql"));
    statement.bind(":IsRead", 1);
    statement.bind(":GuidProdContract", guid);
    statement.bind(":IdCompany", m_id);
    statement.exec();
    // Set after the update ran, so an exception from exec leaves ContractIsRead as it was.
    m_read = true;
    return true;
}

// The page's state picks the question, while the flag to send comes from the database. When
// noContract is set, `sign` is left untouched.
std::wstring CKVCompanyCard::PrepareContractCommand(bool pageSigned, CKVContractSign& sign, bool& noContract) const
{
    noContract = false;
    std::string guid;
    int64_t rowVer = 0;
    bool dbSigned = false;
    GetCompanyContractFromDB(m_id, guid, rowVer, dbSigned);
    std::wstring question;
    // Tested before the GUID, so a page that shows a signed contract gets its question even when
    // the lookup found no GUID.
    if (pageSigned) {
        question = Res(251);
    } else if (guid.empty()) {
        noContract = true;
        return {};
    } else {
        question = Res(211);
    }
    sign.guidProdContract = guid;
    sign.prodContractRowVer = rowVer;
    sign.idCompany = m_id;
    // The command toggles the stored state: a contract signed in the database is sent as false, an
    // unsigned one as true.
    sign.isSigned = !dbSigned;
    return question;
}

ePortalOutcome SaveCompany(CKVWebService& web, const Osprin::models::Company& model, bool taxChanged,
                           SQLite::Database* db)
{
    if (!web.LogInIfNeeded() || !web.IsLoggedIn())
        return ePortalOutcome::NotLoggedIn;
    if (!web.CompanyPost(&model)) {
        // The session closes but the error stays, so the window can still show why the post
        // failed.
        web.LogOutKeepingError();
        return ePortalOutcome::Failed;
    }
    // The order is the argument, then the portal client's database, then the program's.
    SQLite::Database& database = db ? *db : (web.GetDataBase() ? *web.GetDataBase() : *g_pDataBase);
    // Must come before the refresh below. With the row versions at 0 and the tables empty, the
    // refresh starts the bonus data from nothing; clearing only the tables would leave versions
    // that claim rows no longer there.
    if (taxChanged) {
        if (CRowVersStore* rowVers = web.GetRowVersStore()) {
            rowVers->SetRowVer("BonusDetail", 0);
            rowVers->SetRowVer("BonusTotal", 0);
        }
        database.ClearTable("BonusDetail");
        database.ClearTable("BonusTotal");
    }
    // IsFailed is read after the refresh, so an error left from before it would be taken for a
    // failed refresh.
    web.ClearLastError();
    // The program's copy is refreshed from the portal: a refresh that failed
    // leaves the save done, told with the refresh's cause.
    if (web.PlanUpdateInfoAndUpdate() != 0 || web.IsFailed()) {
        web.LogOutKeepingError();
        return ePortalOutcome::DoneNotRefreshed;
    }
    web.LogOut();
    return ePortalOutcome::Done;
}
