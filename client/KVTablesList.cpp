/*
 * Builds an in-memory catalogue of the local tables and creates the permanent ones that the
 * database lacks. The constructor only fills the catalogue; the database is first touched when
 * CreateTables walks it in list order. A new table goes through its create script, then its fill
 * script, then its action, and for Settings that action stores the default EDI addresses and the
 * schema version. The records belong to the list, and the lookups hand out plain pointers into it.
 */
#include "KVTablesList.h"

#include <strings.h>

#include <memory>

#include "AppPaths.h"
#include "KVConnection.h"
#include "KVCryptKey.h"
#include "KVCryptoStorage.h"
#include "KVResourceDataWorker.h"
#include "KVSecretStore.h"
#include "KVSettingsNames.h"
#include "SQLiteCpp/SQLiteCpp.h"
#include "shared/TextConv.h"

namespace {

// Descriptions are kept in the ANSI code page like every narrow text.
std::string Ansi(const char* utf8)
{
    return Utf8ToAnsi(utf8);
}

}  // namespace

// The two fallbacks are read once, here, so g_pResourceData and g_pAppPaths must be set before the
// list is built; later changes to them are not seen. The Settings action captures this, which
// holds because the list cannot be copied.
CKVTablesList::CKVTablesList(SQLite::Database* db, CKVResourceDataWorker* resources, CAppPaths* paths)
    : m_db(db), m_resources(resources ? resources : g_pResourceData), m_paths(paths ? paths : g_pAppPaths)
{
    // An empty function tests as false, so AddTable leaves the record's action unset.
    const std::function<void()> none;
    // clang-format off
    AddTable(1, 0, 0, 0, 0, "CryptoStorage", "CryptoStorage.sql", "", "", none);
    // The five numbers are open, tmp, collect, wipe and lan. Here 1, 0, 0, 1, 1 means created on
    // opening, not scratch, not dropped after an exchange, wiped on reset and shared over the LAN.
    AddTable(1, 0, 0, 1, 1, "BANNER", "BANNER.SQL", "InitBannersOnCreate.sql", Ansi("Запрос банеров"), none);
    // This record also gets m_RerunOnOpen at the end of the constructor, where it is looked up by
    // this name without a null check: renaming or removing it here means changing that line too.
    AddTable(1, 0, 0, 1, 0, "COMPANY_TAXTYPES", "COMPANY_TAXTYPES.SQL", "", "", none);
    AddTable(1, 0, 0, 1, 1, "BonusDetail", "BonusDetail.sql", "", Ansi("Запрос данных по накоплениям (детализация)"), none);
    AddTable(1, 0, 0, 1, 1, "BonusTotal", "BonusTotal.sql", "", Ansi("Запрос данных по накоплениям (суммарно)"), none);
    AddTable(1, 0, 0, 1, 1, "CompanyList", "CompanyList.sql", "", Ansi("Запрос справочника контрагентов"), none);
    AddTable(1, 0, 0, 1, 1, "DepartmentList", "DepartmentList.sql", "", Ansi("Запрос справочника подразделений"), none);
    AddTable(1, 0, 0, 1, 1, "DepartmentMap", "DepartmentMap.sql", "", Ansi("Запрос данных по привязкам подразделений"), none);
    AddTable(1, 0, 0, 1, 1, "guidProdAction", "GuidProdAction.sql", "", Ansi("Запрос списка заявок на сбор данных"), none);
    AddTable(1, 0, 0, 1, 1, "ProdActionList", "ProdActionList.sql", "", Ansi("Запрос списка заявок на сбор данных"), none);
    // Plain ASCII text is the same in the ANSI code page, so this description needs no conversion.
    AddTable(1, 0, 0, 1, 1, "RowVers", "RowVers.sql", "", "RowVers", none);
    AddTable(1, 0, 0, 1, 0, "GUID_CACHE", "GUID_CACHE.SQL", "", "", none);
    AddTable(1, 0, 0, 1, 0, "PROD_ACT_STATUS", "PROD_ACT_STATUS.SQL", "", "", none);
    AddTable(1, 0, 0, 1, 0, "PROD_ACTION_ITEM_STATUS", "PROD_ACTION_ITEM_STATUS.SQL", "", "", none);
    AddTable(1, 0, 0, 1, 0, "PROD_ACTION_STATUS", "PROD_ACTION_STATUS.SQL", "", "", none);
    // Creation follows list order, so CryptoStorage is dealt with before the Settings action loads
    // and saves its storage object. The action runs only because this record also names a fill
    // script; see CreateTables.
    AddTable(1, 0, 0, 0, 0, "Settings", "Settings.sql", "InitSettingsOnCreate.sql", "", [this] { InitSettingsOnCreate(); });
    // Scratch tables carry 0, 1, 1, 1, 0: CreateTables passes over them and GetSyncTables leaves
    // them out, so their scripts are run by whoever needs the table.
    AddTable(0, 1, 1, 1, 0, "TmpBonusDetail", "TmpBonusDetail.sql", "", "", none);
    AddTable(0, 1, 1, 1, 0, "TmpBonusTotal", "TmpBonusTotal.sql", "", "", none);
    AddTable(0, 1, 1, 1, 0, "TmpCompanyList", "TmpCompanyList.sql", "", "", none);
    AddTable(0, 1, 1, 1, 0, "TmpDepartmentList", "TmpDepartmentList.sql", "", "", none);
    AddTable(0, 1, 1, 1, 0, "TmpDepartmentMap", "TmpDepartmentMap.sql", "", "", none);
    AddTable(0, 1, 1, 1, 0, "TmpGuidProdAction", "TmpGuidProdAction.sql", "", "", none);
    AddTable(0, 1, 1, 1, 0, "TmpProdActionList", "TmpProdActionList.sql", "", "", none);
    AddTable(0, 1, 1, 1, 0, "TmpProdActionListGUIDS", "TmpProdActionListGUIDS.sql", "", "", none);
    AddTable(0, 1, 1, 1, 0, "TmpProdActListGUIDS", "TmpProdActListGUIDS.sql", "", "", none);
    AddTable(0, 1, 1, 1, 0, "TmpGuidProdAct", "TmpGuidProdAct.sql", "", "", none);
    AddTable(0, 1, 1, 1, 0, "TmpProdActList", "TmpProdActList.sql", "", "", none);
    AddTable(0, 1, 1, 1, 0, "TmpProdActPdf", "TmpProdActPdf.sql", "", "", none);
    AddTable(0, 1, 1, 1, 0, "TmpProdActXml", "TmpProdActXml.sql", "", "", none);
    AddTable(0, 1, 1, 1, 0, "TmpProdContractList", "TmpProdContractList.sql", "", "", none);
    AddTable(0, 1, 1, 1, 0, "TmpProdContractListGUIDS", "TmpProdContractListGUIDS.sql", "", "", none);
    AddTable(0, 1, 1, 1, 0, "TmpProdInvoiceXml", "TmpProdInvoiceXml.sql", "", "", none);
    AddTable(0, 1, 1, 1, 0, "TmpProdInvoicePdf", "TmpProdInvoicePdf.sql", "", "", none);
    AddTable(0, 1, 1, 1, 0, "TmpProdContractRtf", "TmpProdContractRtf.sql", "", "", none);
    AddTable(0, 1, 1, 1, 0, "TmpProdContractPdf", "TmpProdContractPdf.sql", "", "", none);
    AddTable(0, 1, 1, 1, 0, "TmpGuidProdContract", "TmpGuidProdContract.sql", "", "", none);
    AddTable(0, 1, 1, 1, 0, "TmpBankDetails", "TmpBankDetails.sql", "", "", none);
    AddTable(0, 1, 1, 1, 0, "TmpBankBic", "TmpBankBic.sql", "", "", none);
    // Permanent tables resume here. The list is not grouped by kind, so code that wants one kind
    // must test the flags and not rely on position.
    AddTable(1, 0, 0, 1, 1, "ProdActList", "ProdActList.sql", "", Ansi("Запрос списка актов"), none);
    AddTable(1, 0, 0, 1, 1, "GuidProdAct", "GuidProdAct.sql", "", Ansi("Запрос данных актов"), none);
    AddTable(1, 0, 0, 1, 1, "ProdActXml", "ProdActXml.sql", "", Ansi("Запрос актов в формате xml"), none);
    AddTable(1, 0, 0, 1, 1, "ProdActPdf", "ProdActPdf.sql", "", Ansi("Запрос актов в формате pdf"), none);
    AddTable(1, 0, 0, 1, 1, "ProdInvoiceXml", "ProdInvoiceXml.sql", "", Ansi("Запрос счет-фактур в формате xml"), none);
    AddTable(1, 0, 0, 1, 1, "ProdInvoicePdf", "ProdInvoicePdf.sql", "", Ansi("Запрос счет-фактур в формате pdf"), none);
    AddTable(1, 0, 0, 1, 1, "ProdContractList", "ProdContractList.sql", "", Ansi("Запрос списка договоров для всех контрагентов"), none);
    // Shared over the LAN yet without a description, so code that shows descriptions must accept
    // an empty one.
    AddTable(1, 0, 0, 1, 1, "ProdContractRtf", "ProdContractRtf.sql", "", "", none);
    AddTable(1, 0, 0, 1, 1, "ProdContractPdf", "ProdContractPdf.sql", "", Ansi("Запрос текста договоров"), none);
    AddTable(1, 0, 0, 1, 1, "guidProdContract", "GuidProdContract.sql", "", Ansi("Запрос деталей договоров для всех контрагентов"), none);
    AddTable(1, 0, 0, 1, 1, "BankDetails", "BankDetails.sql", "", Ansi("Запрос банковских реквизитов"), none);
    AddTable(1, 0, 0, 1, 0, "BankBic", "BankBic.sql", "", "", none);
    // The fill script runs once, straight after the table is created, and not on later openings.
    AddTable(1, 0, 0, 1, 0, "BonusDetailAndGuidProdAct", "BonusDetailAndGuidProdAct.sql", "UBonusDetailAndGuidProdAct.sql", "", none);
    AddTable(1, 0, 0, 1, 0, "TablesList", "TablesList.sql", "", "", none);
    AddTable(1, 0, 0, 1, 0, "ProdActList_Log", "ProdActList_Log.sql", "", "", none);
    AddTable(1, 0, 0, 1, 0, "GuidProdAct_Log", "GuidProdAct_Log.sql", "", "", none);
    AddTable(1, 0, 0, 1, 0, "BonusDetailEx", "BonusDetailEx.sql", "", "", none);
    AddTable(0, 1, 1, 1, 0, "TmpBonusDetailEx", "TmpBonusDetailEx.sql", "", "", none);
    // The wipe flag is 0 here, as for Settings and CryptoStorage, which marks the rows to be kept
    // on a reset.
    AddTable(1, 0, 0, 0, 0, "ParserSchemes", "ParserSchemes.sql", "", "", none);
    AddTable(1, 0, 0, 1, 0, "ParserParams", "ParserParams.sql", "", "", none);
    AddTable(1, 0, 0, 0, 0, "SettingGoodsMovementUpload", "SettingGoodsMovementUpload.sql", "", "", none);
    AddTable(1, 0, 0, 1, 0, "CompanyListEx", "CompanyListEx.sql", "", "", none);
    AddTable(1, 0, 0, 0, 0, "NetServer", "NetServer.sql", "", "", none);
    AddTable(1, 0, 0, 0, 0, "NetClient", "NetClient.sql", "", "", none);
    AddTable(1, 0, 0, 0, 0, "DataGap", "DataGap.sql", "", "", none);
    AddTable(1, 0, 0, 0, 0, "DataQuery", "DataQuery.sql", "", "", none);
    // The scratch copies have the wipe flag set although DataGap and DataQuery themselves do not.
    AddTable(0, 1, 1, 1, 0, "TmpDataGap", "TmpDataGap.sql", "", "", none);
    AddTable(0, 1, 1, 1, 0, "TmpDataQuery", "TmpDataQuery.sql", "", "", none);
    // clang-format on
    FindTable("COMPANY_TAXTYPES")->m_RerunOnOpen = true;
}

CKVTablesList::~CKVTablesList()
{
    Clear();
}

// Script arguments are bare file names and the folder is added here: "BANNER.SQL" becomes
// "/Sql/CreateTables/BANNER.SQL", and "InitBannersOnCreate.sql" becomes
// "/Sql/Updates/InitBannersOnCreate.sql". Names are not checked for duplicates; FindTable would
// return the earlier record.
void CKVTablesList::AddTable(unsigned char open, unsigned char tmp, unsigned char collect, unsigned char wipe,
                             unsigned char lan, const std::string& name, const std::string& createFile,
                             const std::string& updateFile, const std::string& description, std::function<void()> action)
{
    auto* rec = new _TableRec;
    rec->m_Name = name;
    rec->m_CreateScript = "/Sql/CreateTables/" + createFile;
    rec->m_CreateOnOpen = open;
    // An empty name stays empty instead of becoming a bare folder, because CreateTables tests for
    // emptiness to see whether there is a fill script.
    rec->m_UpdateScript = updateFile.empty() ? std::string() : "/Sql/Updates/" + updateFile;
    rec->m_IsTemporary = tmp;
    rec->m_DropOnCollect = collect;
    rec->m_WipeOnReset = wipe;
    rec->m_SyncOverLan = lan;
    rec->m_Description = description;
    if (action)
        rec->m_OnCreate = std::move(action);
    m_Tables.push_back(rec);
}

// May be repeated on each opening: a table that exists is skipped unless its record asks for a
// rerun. An exception from a script or an action leaves the loop, so the tables after it are not
// reached.
void CKVTablesList::CreateTables()
{
    for (_TableRec* rec : m_Tables) {
        if (!rec->m_CreateOnOpen)
            continue;
        const bool exists = m_db->IsTableExist(rec->m_Name);
        if (exists && !rec->m_RerunOnOpen)
            continue;
        std::string text;
        // A script that cannot be read skips this table without an error, and the loop goes on
        // with the next one.
        if (!m_resources || !m_resources->GetText(text, rec->m_CreateScript))
            continue;
        // On an existing table only the create script runs again. The fill script and the action
        // are left out, so they cannot overwrite rows the user has changed since.
        if (exists) {
            m_db->ExecScript(false, AnsiToWide(text));
            continue;
        }
        const int ran = m_db->ExecScript(false, AnsiToWide(text));
        // A record without a fill script ends here, so an action passed to AddTable needs an
        // update file as well to be run.
        if (ran < 1 || rec->m_UpdateScript.empty())
            continue;
        std::string update;
        if (m_resources->GetText(update, rec->m_UpdateScript))
            m_db->ExecScript(false, AnsiToWide(update));
        // Comes after the fill script, so the action finds the initial rows in place. It runs even
        // when the fill script could not be read.
        if (rec->m_OnCreate)
            rec->m_OnCreate();
    }
}

// Ignores the case of ASCII letters, so "GuidProdAction" finds "guidProdAction". Gives null for an
// unknown name; the record stays owned by the list and is valid until Clear.
CKVTablesList::_TableRec* CKVTablesList::FindTable(const std::string& name) const
{
    for (_TableRec* rec : m_Tables) {
        if (strcasecmp(rec->m_Name.c_str(), name.c_str()) == 0)
            return rec;
    }
    return nullptr;
}

// The records come in list order and are borrowed, not copied: the vector must not outlive the
// list or a call to Clear.
std::vector<CKVTablesList::_TableRec*> CKVTablesList::GetSyncTables() const
{
    std::vector<_TableRec*> out;
    for (_TableRec* rec : m_Tables) {
        if (rec->m_SyncOverLan)
            out.push_back(rec);
    }
    return out;
}

// Emptying the vector after the deletes lets the destructor call this again without freeing a
// record twice.
void CKVTablesList::Clear()
{
    for (_TableRec* rec : m_Tables)
        delete rec;
    m_Tables.clear();
}

void CKVTablesList::InitSettingsOnCreate()
{
    // CreateTables takes an existing table as done, so the drop must come before the raise: the
    // next opening then finds no Settings table and tries the whole creation again.
    if (!m_paths) {
        // The secret store's key comes from the executable's path: without it
        // the EDI defaults cannot be stored, and a settings row marked as
        // current would never receive them. Leave no half-made table behind.
        m_db->exec("drop table if exists Settings;");
        SQLite::Raise("InitSettingsOnCreate: no program paths, the settings table is not created.");
    }
    CKVSecretStore* store = nullptr;
    CCryptoStorage* holder = nullptr;
    CreateSecretStore(m_paths->GetExePath(), store, holder);
    // Both raw pointers get an owner right after the call, so an exception in the steps below
    // still frees them.
    const std::unique_ptr<CKVSecretStore> ownedStore(store);
    const std::unique_ptr<CCryptoStorage> ownedHolder(holder);
    holder->LoadFromDB();
    // What the settings object's EDI setters write, under the same names.
    const KVEdoDefaults defaults = GetEdoDefaults();
    store->SetWString(SecretSettingName(eSecretSetting::EdoServer), esapi::SecureStringW(defaults.server.c_str()));
    store->SetWString(SecretSettingName(eSecretSetting::EdoAuthServer), esapi::SecureStringW(defaults.authServer.c_str()));
    // The two addresses reach the database only with this save, after both have been set.
    holder->SaveToDB();
    // The version is written last, so an error while storing the addresses leaves the row not yet
    // marked as current.
    UpdSettingsDBVersion(kCurrentDBVersion, m_resources);
}
