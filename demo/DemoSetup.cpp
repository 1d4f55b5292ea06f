// kv_demo_setup: prepares a demo installation of the client for a windowless
// exchange with the demo portal (kv_fake_portal).
//
//   kv_demo_setup <demo folder> <portal URL> <CA file> [samples folder]
//   kv_demo_setup --report <demo folder>
//
// In the demo folder it makes
//   program/  a copy of kolvane and Resources.dat (from this tool's folder)
//             with a Kolvane.ini naming the data folder and the portal's CA;
//   data/     the data folder: the encrypted database with the exchange
//             server, client code and password, six loaders and their
//             upload sources, and two banners for the main window;
//   exports/  the pharmacy's exports the loaders read: delimited text, a
//             dBase table and an SQLite database reached through ODBC.
// The database is keyed for the copied program, exactly as the program opens
// it. The client code is 1001 unless KV_DEMO_CODE says otherwise; the password
// is "demo" unless KV_DEMO_PASSWORD says otherwise (the demo portal's defaults).
// With --report it prints the row counts of the tables the refresh fills.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <algorithm>
#include <exception>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <system_error>
#include <vector>

#include "AppPaths.h"
#include "GoodsMovementUploadList.h"
#include "KVConnection.h"
#include "KVCryptKey.h"
#include "KVCryptoStorage.h"
#include "KVDataBaseService.h"
#include "KVResourceDataWorker.h"
#include "KVSecretStore.h"
#include "KVSettings.h"
#include "KVStoreHelpers.h"
#include "LogSetup.h"
#include "SQLiteCpp/SQLiteCpp.h"
#include "demo/DemoFiles.h"
#include "parser/ParserSchemesStore.h"
#include "parser/ParserTargetFields.h"
#include "parser/csv/ParserCSV.h"
#include "parser/csv/ParserCSVBinder.h"
#include "parser/dbf/ParserDBF.h"
#include "parser/dbf/ParserDBFBinder.h"
#include "parser/odbc/ParserODBC.h"
#include "parser/odbc/ParserODBCBinder.h"
#include "shared/FilePathSplitter.h"
#include "shared/PrivateFiles.h"
#include "shared/TextConv.h"

namespace fs = std::filesystem;

namespace {

const char kUsage[] =
    "usage: kv_demo_setup <demo folder> <portal URL> <CA file> [samples folder]\n"
    "Prepares a copy of kolvane in <demo folder>/program with its data folder\n"
    "<demo folder>/data: the exchange server <portal URL> (https), the CA file\n"
    "the client trusts for it, the client code and password of the demo account\n"
    "(KV_DEMO_CODE, KV_DEMO_PASSWORD; default 1001 and \"demo\") and six loaders\n"
    "reading the sample exports copied to <demo folder>/exports.\n"
    "Then run: <demo folder>/program/kolvane -imp\n"
    "       kv_demo_setup --report <demo folder>\n"
    "prints the row counts of the tables the refresh fills.\n";

// Where a binding reads its value: the target field of the upload kind and
// the source column (header text, dBase field or ODBC column).
struct Binding {
    const char* target;
    const char* source;
};

enum class SourceType { Csv, Dbf, Odbc };

struct DemoLoader {
    int32_t kind;
    const wchar_t* name;
    SourceType type;
    const char* file;  // the sample export; for ODBC the SQL that fills the database
    std::vector<Binding> bindings;
};

// The ODBC loader's script and the database it reads.
const char kStockDatabase[] = "pharmacy.db";
const char kStockScript[] =
    "select date('now') as stockdate, dept, goods, qty, pricew, pricer from stock order by dept, goods";

const std::vector<DemoLoader>& DemoLoaders()
{
    static const std::vector<DemoLoader> loaders = {
        {0, L"Продажи (текст)", SourceType::Csv, "sales.csv",
         {{"DepartmentCode", "DepartmentCode"}, {"GoodsCode", "GoodsCode"}, {"SupplierCode", "SupplierCode"},
          {"Quantity", "Quantity"}, {"SalesDocDate", "SalesDocDate"}, {"SalesDocType", "SalesDocType"},
          {"PriceRetail", "PriceRetail"}, {"PurchaseInvoiceNum", "PurchaseInvoiceNum"},
          {"PurchaseInvoiceDate", "PurchaseInvoiceDate"}, {"PriceWholesale", "PriceWholesale"}}},
        {1, L"Закупки (dBase)", SourceType::Dbf, "purchases.dbf",
         {{"DepartmentCode", "DEPT"}, {"GoodsCode", "GOODS"}, {"SupplierCode", "SUPPL"}, {"Quantity", "QTY"},
          {"PurchaseDocDate", "DOCDATE"}, {"PurchaseDocNum", "DOCNUM"}, {"PurchaseDocType", "DOCTYPE"},
          {"PriceWholesale", "PRICEW"}, {"PriceRetail", "PRICER"}}},
        {2, L"Товары (текст)", SourceType::Csv, "goods.csv",
         {{"Code", "Code"}, {"Name", "Name"}, {"Producer", "Producer"}, {"Country", "Country"},
          {"Barcode1", "Barcode1"}}},
        {3, L"Поставщики (текст)", SourceType::Csv, "suppliers.csv",
         {{"Name", "Name"}, {"Code", "Code"}, {"Address", "Address"}, {"Phone", "Phone"}}},
        {4, L"Остатки (ODBC)", SourceType::Odbc, "stock.sql",
         {{"StockBalanceDate", "stockdate"}, {"DepartmentCode", "dept"}, {"GoodsCode", "goods"},
          {"Quantity", "qty"}, {"PriceWholesale", "pricew"}, {"PriceRetail", "pricer"}}},
        {5, L"Подразделения (текст)", SourceType::Csv, "departments.csv",
         {{"DepartmentName", "DepartmentName"}, {"DepartmentCode", "DepartmentCode"},
          {"DepartmentAddress", "DepartmentAddress"}, {"CompanyName", "CompanyName"}, {"Tin", "Tin"},
          {"Trrc", "Trrc"}, {"Phone", "Phone"}}},
    };
    return loaders;
}

[[noreturn]] void Fail(const std::string& text)
{
    throw std::runtime_error(text);
}

std::string ReadText(const fs::path& file)
{
    std::ifstream in(file, std::ios::binary);
    if (!in)
        Fail("cannot read " + file.string());
    std::ostringstream text;
    text << in.rdbuf();
    if (in.bad())
        Fail("cannot read " + file.string());
    return text.str();
}

void WriteText(const fs::path& file, const std::string& text)
{
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out << text;
    out.close();
    if (!out)
        Fail("cannot write " + file.string());
}

void CopyFile(const fs::path& from, const fs::path& to)
{
    std::error_code error;
    fs::copy_file(from, to, fs::copy_options::overwrite_existing, error);
    if (error)
        Fail("cannot copy " + from.string() + " to " + to.string() + ": " + error.message());
}

void MakeFolder(const fs::path& folder)
{
    std::string error;
    if (!CreatePrivateFolders(Utf8ToWide(folder.string()), error))
        Fail("cannot create " + folder.string() + ": " + error);
}

// The binding's target field as the loader editor sets it (name, kind and
// group), then its source column.
template <class Column>
Column* MakeColumn(int32_t kind, const Binding& binding, int number)
{
    for (const CParserTargetField& field : SelectTargetFields(MakeTargetFields(kind), kind)) {
        if (field.GetNameA() != binding.target)
            continue;
        auto* column = new Column;
        ApplyTargetField(field, *column);
        column->SourceName = binding.source;
        column->Number = number;
        return column;
    }
    Fail(std::string("no target field ") + binding.target + " for upload kind " + std::to_string(kind));
}

template <class Binder, class Column>
void AddColumns(Binder& binder, const DemoLoader& loader)
{
    int number = 0;
    for (const Binding& binding : loader.bindings)
        binder.AppendColumn(MakeColumn<Column>(loader.kind, binding, number++));
}

// The loader's settings (binder JSON) and its parser.
std::string LoaderJson(const DemoLoader& loader, const fs::path& exports, GUID& parser)
{
    switch (loader.type) {
    case SourceType::Csv: {
        CParserCSVBinder binder;
        binder.SetTextDelimiter(";");
        binder.HeaderLine = 0;
        binder.FirstDataLine = 1;
        binder.SetSourceEncodeCode(65001);
        AddColumns<CParserCSVBinder, CParserCSVBinderOneColumn>(binder, loader);
        parser = CParserCSV::Guid;
        return binder.SaveToJson();
    }
    case SourceType::Dbf: {
        CParserDBFBinder binder;
        binder.SetSourceEncodeCode(866);
        AddColumns<CParserDBFBinder, CParserDBFBinderOneColumn>(binder, loader);
        parser = CParserDBF::Guid;
        return binder.SaveToJson();
    }
    case SourceType::Odbc: {
        // The SQLite ODBC driver as the libsqliteodbc package registers it.
        CParserODBCBinder binder;
        binder.SetConnectionString("DRIVER=SQLite3;Database=" + (exports / kStockDatabase).string() + ";");
        binder.SetSqlScript(kStockScript);
        binder.SetDateFormat("%Y-%m-%d");
        AddColumns<CParserODBCBinder, CParserODBCBinderOneColumn>(binder, loader);
        parser = CParserODBC::Guid;
        return binder.SaveToJson();
    }
    }
    Fail("unknown loader type");
}

// Copies the sample exports; the ODBC source becomes an SQLite database.
void WriteExports(const fs::path& samples, const fs::path& exports)
{
    for (const DemoLoader& loader : DemoLoaders()) {
        const fs::path sample = samples / loader.file;
        if (loader.type != SourceType::Odbc) {
            CopyFile(sample, exports / loader.file);
            continue;
        }
        const fs::path database = exports / kStockDatabase;
        std::error_code ignored;
        fs::remove(database, ignored);
        SQLite::Database db(database.string(), SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE);
        db.exec(ReadText(sample));
    }
}

struct Options {
    fs::path demo;
    std::string url;
    fs::path ca;
    fs::path samples;
    int32_t code = 1001;
    std::wstring password = L"demo";
};

// The demo's banners. The portal's refresh brings none (a workstation gets
// them from its LAN server), so the demo puts two into the table the main
// window shows them from, one minute each.
void WriteBanners()
{
    static const char* const kLinks[] = {"https://example.org/kolvane/vitamins", "https://example.org/kolvane/requests"};
    const std::vector<std::string_view> pictures = kv::demo::BannerPngs();
    CStoreWrite write(*g_pDataBase);
    for (size_t i = 0; i < pictures.size() && i < std::size(kLinks); ++i) {
        SQLite::Statement insert(*g_pDataBase,
                                 "insert or replace into BANNER (GID, POSITION, URL_CLICK, DISPLAY_TIME, CONTENT) "
                                 "values (?, ?, ?, 1, ?)");
        insert.bind(1, "demo-banner-" + std::to_string(i + 1));
        insert.bind(2, std::to_string(i + 1));
        insert.bind(3, std::string(kLinks[i]));
        insert.bind(4, pictures[i].data(), static_cast<int>(pictures[i].size()));
        insert.exec();
    }
    write.commit();
}

// The copied program's start-up up to the open database, for the tool: the
// same INI file, keys and schema as the program itself.
class DemoInstallation {
public:
    explicit DemoInstallation(const fs::path& program)
        : m_programFolder(Utf8ToWide(program.string() + "/")), m_exePath(Utf8ToWide((program / "kolvane").string()))
    {
        m_ini.Load(m_programFolder);
        m_paths = std::make_unique<CAppPaths>(&m_ini);
        LoadKeySettings(m_ini);
        m_resources = std::make_unique<CKVResourceDataWorker>(CKVResourceDataWorker::DefaultPassword(), m_programFolder);
        const std::wstring exePath = m_exePath;
        m_connection = std::make_unique<CKVConnection>(m_paths.get(), m_resources.get(),
                                                       [exePath](int) { return exePath; });
        CKVDataBaseService service(g_pDataBase, m_connection->GetTablesList(), nullptr, m_resources.get());
        if (!service.UpdateDBStructure())
            Fail("the database's schema could not be brought up to date; see the log");
    }

    CKVResourceDataWorker* Resources() const { return m_resources.get(); }
    const std::wstring& ExePath() const { return m_exePath; }

private:
    std::wstring m_programFolder;
    std::wstring m_exePath;
    CIniSettings m_ini;
    std::unique_ptr<CAppPaths> m_paths;
    std::unique_ptr<CKVResourceDataWorker> m_resources;
    std::unique_ptr<CKVConnection> m_connection;
};

void Configure(const Options& options)
{
    const fs::path program = options.demo / "program";
    const fs::path data = options.demo / "data";
    const fs::path exports = options.demo / "exports";
    MakeFolder(program);
    MakeFolder(data);
    MakeFolder(exports);

    const fs::path tool = WideToUtf8(GetProgramFolder());
    CopyFile(tool / "kolvane", program / "kolvane");
    fs::permissions(program / "kolvane", fs::perms::owner_all, fs::perm_options::replace);
    CopyFile(tool / "Resources.dat", program / "Resources.dat");
    WriteText(program / "Kolvane.ini",
              "[Settings]\nDataFolder=" + data.string() + "/\nCaFile=" + options.ca.string() + "\n");
    WriteExports(options.samples, exports);

    kv::SetupLogging(data, "DemoSetup");
    DemoInstallation installation(program);

    CKVSecretStore* store = nullptr;
    CCryptoStorage* holder = nullptr;
    CreateSecretStore(installation.ExePath(), store, holder);
    const std::unique_ptr<CCryptoStorage> holderOwner(holder);
    const std::unique_ptr<CKVSecretStore> storeOwner(store);

    CKVSettings settings(nullptr, nullptr, nullptr, installation.Resources());
    settings.SetSecretStore(store, holder);
    settings.Load();
    settings.ExchangeServers = {Utf8ToWide(options.url)};
    settings.SetUserCode(options.code);
    settings.SetUserPassword(esapi::SecureStringW(options.password.c_str()));

    CParserSchemesStore schemes;
    schemes.Load();
    int64_t nextId = 1;
    for (const CParserSchemesItem* item : schemes.Items)
        nextId = std::max(nextId, item->ID + 1);
    for (const DemoLoader& loader : DemoLoaders()) {
        GUID parser{};
        const std::string json = LoaderJson(loader, exports, parser);
        auto* scheme = new CParserSchemesItem;
        scheme->ID = nextId++;
        scheme->Name = loader.name;
        scheme->Type = loader.kind;
        scheme->ParserGUID = GuidToBracedUpperString(parser);
        scheme->SetData(json);
        schemes.Items.push_back(scheme);
        CSettingsGoodsMoveItem* source = settings.UploadList.GetByType(loader.kind);
        source->IdScheme = static_cast<int32_t>(scheme->ID);
        source->FileName =
            loader.type == SourceType::Odbc ? std::wstring() : Utf8ToWide((exports / loader.file).string());
    }
    schemes.Save();
    WriteBanners();
    if (!settings.Save())
        Fail("the settings could not be saved; see the log under " + data.string());

    std::printf("Program:          %s\n", (program / "kolvane").c_str());
    std::printf("Data folder:      %s\n", data.c_str());
    std::printf("Exports:          %s\n", exports.c_str());
    std::printf("Exchange server:  %s\n", options.url.c_str());
    std::printf("Client code:      %d\n", options.code);
    std::printf("Loaders:          %zu (delimited text, dBase, ODBC)\n", DemoLoaders().size());
    std::printf("Banners:          %zu\n", kv::demo::BannerPngs().size());
}

// The tables the refresh fills from the portal, with their row counts in the
// demo installation's database.
void Report(const fs::path& demo)
{
    static const char* const kPortalTables[] = {
        "CompanyList",     "DepartmentList",   "DepartmentMap",   "BankDetails",    "ProdActionList",
        "guidProdAction",  "BonusTotal",       "BonusDetail",     "ProdActList",    "GuidProdAct",
        "ProdActXml",      "ProdActPdf",       "ProdInvoiceXml",  "ProdInvoicePdf", "ProdContractList",
        "guidProdContract", "ProdContractRtf", "ProdContractPdf", "DataQuery",      "DataGap"};
    kv::SetupLogging(demo / "data", "DemoSetup");
    DemoInstallation installation(demo / "program");
    std::printf("Rows of the tables the refresh fills:\n");
    for (const char* table : kPortalTables) {
        const int64_t rows = g_pDataBase->execAndGet(std::string("select count(*) from ") + table + ";").getInt64();
        std::printf("  %-18s %lld\n", table, static_cast<long long>(rows));
    }
    const int64_t banners = g_pDataBase->execAndGet("select count(*) from BANNER;").getInt64();
    std::printf("Banners of the main window (from the set-up):\n  %-18s %lld\n", "BANNER",
                static_cast<long long>(banners));
}

// Runs the work; 1 with its error on stderr when it fails.
template <class Work>
int Guarded(Work&& work)
{
    try {
        work();
        return 0;
    } catch (const SQLite::ExceptionThrow& e) {
        std::fprintf(stderr, "kv_demo_setup: database error: %s\n", e.what());
    } catch (const std::exception& e) {
        std::fprintf(stderr, "kv_demo_setup: %s\n", e.what());
    }
    return 1;
}

int UsageError(const std::string& what)
{
    std::fprintf(stderr, "kv_demo_setup: %s\n%s", what.c_str(), kUsage);
    return 2;
}

}  // namespace

int main(int argc, char** argv)
{
    SetPrivateCreationMask();
    for (int i = 1; i < argc; ++i)
        if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
            std::fputs(kUsage, stdout);
            return 0;
        }
    if (argc == 3 && std::strcmp(argv[1], "--report") == 0)
        return Guarded([&] { Report(fs::absolute(argv[2])); });
    if (argc < 4 || argc > 5)
        return UsageError("wrong number of arguments");

    Options options;
    std::error_code error;
    options.demo = fs::absolute(argv[1], error);
    options.url = argv[2];
    if (!error)
        options.ca = fs::absolute(argv[3], error);
    if (error)
        return UsageError(std::string("a path cannot be made absolute: ") + error.message());
    options.samples = argc > 4 ? fs::path(argv[4]) : fs::path(KV_DEMO_SAMPLES);
    if (options.url.rfind("https://", 0) != 0)
        return UsageError("the portal URL must be https");
    if (!fs::is_regular_file(options.ca))
        return UsageError("no CA file " + options.ca.string());
    if (const char* code = std::getenv("KV_DEMO_CODE")) {
        char* end = nullptr;
        errno = 0;
        const long value = std::strtol(code, &end, 10);
        if (end == code || *end != '\0' || errno != 0 || value <= 0 || value > INT32_MAX)
            return UsageError("KV_DEMO_CODE must be a positive number");
        options.code = static_cast<int32_t>(value);
    }
    if (const char* password = std::getenv("KV_DEMO_PASSWORD"))
        options.password = Utf8ToWide(password);

    return Guarded([&] { Configure(options); });
}
