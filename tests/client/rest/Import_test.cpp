// The import orchestration end to end: upload sources of the settings,
// loader schemes in the database, real delimited-text, dBase and ODBC
// (SQLite ODBC driver) sources, the fake portal over TLS.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <dlfcn.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <future>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <utility>

#include "GoodsMovementUploadList.h"
#include "KVConnection.h"
#include "client/StoreTestSupport.h"
#include "client/rest/PortalTestSupport.h"
#include "client/rest/UploadTestSupport.h"
#include "parser/ParsersList.h"
#include "parser/csv/CSVReader.h"
#include "parser/csv/ParserCSV.h"
#include "parser/dbf/ParserDBF.h"
#include "parser/odbc/ParserODBC.h"
#include "rest/KVWebServiceImport.h"
#include "shared/DateTime.h"
#include "shared/FilePathSplitter.h"
#include "support/ChildProcess.h"
#include "support/FileModes.h"
#include "support/TimeZoneScope.h"

// Hooks on the removal and the renaming of files, so that a test can change
// an export at the very moment the upload removes it or moves it aside. They
// are set for one call and taken away before they run; without one the
// calls go to the system as they are.
namespace {
std::function<void(const char*)> g_beforeUnlink;
std::function<void(const char*)> g_beforeRenameat2;
// The fake portal's thread sets a hook; the thread that uploads takes it.
std::mutex g_hookLock;
void SetHook(std::function<void(const char*)>& place, std::function<void(const char*)> hook)
{
    std::lock_guard<std::mutex> lock(g_hookLock);
    place = std::move(hook);
}
std::function<void(const char*)> TakeHook(std::function<void(const char*)>& place)
{
    std::lock_guard<std::mutex> lock(g_hookLock);
    return std::exchange(place, nullptr);
}
// The file system of the upload folder as a test makes it: the room its
// statvfs tells (-1: as it is), the writes into it refused for want of room,
// and a hook run once while an export is copied there (after the copy's
// first call, so that what it writes lands in the middle of the copying).
std::atomic<int64_t> g_uploadFolderFree{-1};
std::atomic<bool> g_uploadFolderFull{false};
std::function<void(const char*)> g_duringCopy;
// Whether the descriptor is a file in an "Upload" folder (a spool file
// removed from its folder too).
bool InUploadFolder(int fd)
{
    char link[4096];
    const ssize_t n = ::readlink(("/proc/self/fd/" + std::to_string(fd)).c_str(), link, sizeof link - 1);
    return n > 0 && std::string(link, static_cast<size_t>(n)).find("/Upload/") != std::string::npos;
}
// Set: the system refuses renaming without replacing with this error, as a
// file system that cannot do it or a system filter on the call does.
int g_renameWithoutReplacingRefusal = 0;
// The system clock as one thread of a test sees it: set ahead, as if the
// clock had been set back after that thread read it.
thread_local int64_t t_systemClockAheadSeconds = 0;
}  // namespace

extern "C" int clock_gettime(clockid_t clock, struct timespec* time) noexcept
{
    const int result = static_cast<int>(::syscall(SYS_clock_gettime, clock, time));
    if (result == 0 && clock == CLOCK_REALTIME)
        time->tv_sec += t_systemClockAheadSeconds;
    return result;
}

extern "C" int statvfs(const char* path, struct statvfs* st) noexcept
{
    using Real = int (*)(const char*, struct statvfs*);
    static const auto real = reinterpret_cast<Real>(::dlsym(RTLD_NEXT, "statvfs"));
    const int result = real(path, st);
    const int64_t free = g_uploadFolderFree.load();
    if (result == 0 && free >= 0 && std::string(path).find("/Upload") != std::string::npos) {
        st->f_bavail = static_cast<fsblkcnt_t>(free) / st->f_frsize;
        st->f_bfree = std::max(st->f_bfree, st->f_bavail);
    }
    return result;
}

extern "C" ssize_t write(int fd, const void* bytes, size_t size)
{
    if (g_uploadFolderFull.load() && InUploadFolder(fd)) {
        errno = ENOSPC;
        return -1;
    }
    return ::syscall(SYS_write, fd, bytes, size);
}

extern "C" ssize_t copy_file_range(int from, loff_t* fromAt, int to, loff_t* toAt, size_t size,
                                   unsigned flags)
{
    if (g_uploadFolderFull.load() && InUploadFolder(to)) {
        errno = ENOSPC;
        return -1;
    }
    const auto result = static_cast<ssize_t>(::syscall(SYS_copy_file_range, from, fromAt, to, toAt, size, flags));
    if (auto hook = TakeHook(g_duringCopy))
        hook(nullptr);
    return result;
}

extern "C" int unlink(const char* path) noexcept
{
    if (auto hook = TakeHook(g_beforeUnlink))
        hook(path);
    return ::unlinkat(AT_FDCWD, path, 0);
}

extern "C" int renameat2(int fromFolder, const char* from, int toFolder, const char* to, unsigned flags) noexcept
{
    if (auto hook = TakeHook(g_beforeRenameat2))
        hook(from);
    if (g_renameWithoutReplacingRefusal != 0 && (flags & RENAME_NOREPLACE) != 0) {
        errno = g_renameWithoutReplacingRefusal;
        return -1;
    }
    return static_cast<int>(::syscall(SYS_renameat2, fromFolder, from, toFolder, to, flags));
}

namespace {

using kv::test::SourceRow;

constexpr int64_t kNow = 1718020800;          // 2024-06-10 12:00:00 UTC
constexpr int64_t kToday = 1717977600;        // 2024-06-10 00:00:00
constexpr int64_t kEndOfToday = 1718063999;   // 2024-06-10 23:59:59
constexpr int64_t kJune1 = 1717200000;        // 2024-06-01 00:00:00
constexpr int64_t kMarch1 = 1709251200;       // 2024-03-01 00:00:00
constexpr int64_t kEndOfMarch = 1711929599;   // 2024-03-31 23:59:59
constexpr int64_t kMay30End = 1717113599;     // 2024-05-30 23:59:59
constexpr int64_t kMay31 = 1717113600;        // 2024-05-31 00:00:00
constexpr int64_t kJuly1 = 1719792000;        // 2024-07-01 00:00:00

const char* const kResources[] = {"Sale", "Purchase", "GoodsList", "SupplierList", "StockBalance", "DepartmentList"};

enum class Source { Csv, Dbf, Odbc };

// A path as the program keeps it (UTF-8 on disk, wide in memory).
std::wstring W(const std::filesystem::path& path)
{
    return Utf8ToWide(path.string());
}

class RecordingWindow : public IKVImportWindow {
public:
    void SetProgressMessage(const std::wstring& text) override
    {
        progress.push_back(text);
        if (onProgress)
            onProgress(text);
    }
    std::wstring GetImportResult() const override { return result; }
    void SetImportResult(const std::wstring& text) override { result = text; }

    std::vector<std::wstring> progress;
    std::wstring result;
    std::function<void(const std::wstring&)> onProgress;
};

class ImportTest : public kv::test::PortalTest {
protected:
    void SetUp() override
    {
        PortalTest::SetUp();
        g_pResourceData = store.resources();
        for (const char* table : {"ParserSchemes", "ParserParams", "DataGap", "DataQuery", "SettingGoodsMovementUpload"})
            store.Create(table);
        std::filesystem::create_directories(m_dir.path() / "odbc");
        std::filesystem::create_directories(m_dir.path() / "export");
        odbc = std::make_unique<kv::test::OdbcSource>(m_dir.path() / "odbc");
    }

    void TearDown() override
    {
        g_pResourceData = nullptr;
        PortalTest::TearDown();
    }

    std::unique_ptr<CKVWebServiceImport> NewImport(IKVImportWindow* target = nullptr)
    {
        auto import = std::make_unique<CKVWebServiceImport>(service.get(), &uploads, settings.userCode,
                                                            target ? target : &window);
        import->Now = [] { return kNow; };
        return import;
    }

    // A loader scheme of the kind and the kind's upload source.
    void AddScheme(int64_t id, int32_t kind, const GUID& parser, const std::string& json, const std::wstring& file,
                   const std::wstring& name = L"Загрузчик")
    {
        CParserSchemesStore schemes;
        schemes.Load();
        auto* item = new CParserSchemesItem;
        item->ID = id;
        item->Name = name;
        item->Type = kind;
        item->ParserGUID = GuidToBracedUpperString(parser);
        item->SetData(json);
        schemes.Items.push_back(item);
        schemes.Save();
        CSettingsGoodsMoveItem* source = uploads.GetByType(kind);
        source->IdScheme = static_cast<int32_t>(id);
        source->FileName = file;
    }

    // The kind reads the rows from a new source of the given type; returns
    // the file (empty for ODBC).
    std::filesystem::path UseSource(int32_t kind, Source type, const std::vector<SourceRow>& rows, int64_t schemeId,
                                    const std::string& name = "")
    {
        const std::string base = name.empty() ? "kind" + std::to_string(kind) : name;
        switch (type) {
        case Source::Csv: {
            const auto file = m_dir.path() / "export" / (base + ".csv");
            AddScheme(schemeId, kind, CParserCSV::Guid, kv::test::WriteCsvSource(file, rows), W(file));
            return file;
        }
        case Source::Dbf: {
            const auto file = m_dir.path() / "export" / (base + ".dbf");
            AddScheme(schemeId, kind, CParserDBF::Guid, kv::test::WriteDbfSource(file, rows), W(file));
            return file;
        }
        case Source::Odbc: {
            const std::string table = "t_" + base;
            EXPECT_TRUE(odbc->Fill(rows, table));
            AddScheme(schemeId, kind, CParserODBC::Guid,
                      odbc->Scheme("select code, name, qty, day from " + table +
                                   " where day between '%%datefrom' and '%%dateto' order by code"),
                      L"", L"Учёт аптеки");
            return {};
        }
        }
        return {};
    }

    void AddGap(int32_t id, const char* dataType, int64_t from, int64_t to, int32_t installPoint = -2)
    {
        store.db().exec("insert into DataGap (ID, IdInstallPoint, DateFrom, DateTo, DataType, isExecuted) values (" +
                        std::to_string(id) + ", " +
                        std::to_string(installPoint == -2 ? settings.userCode : installPoint) + ", " +
                        std::to_string(from) + ", " + std::to_string(to) + ", '" + dataType + "', 0);");
    }
    void AddQuery(int32_t id, const char* dataType, const std::string& sql)
    {
        SQLite::Statement insert(store.db(), "insert into DataQuery (ID, IdInstallPoint, Query, DataType, isExecuted) "
                                             "values (:ID, :IP, :Q, :T, 0);");
        insert.bind(":ID", id);
        insert.bind(":IP", settings.userCode);
        insert.bind(":Q", sql);
        insert.bind(":T", dataType);
        insert.exec();
    }
    int64_t Executed(const std::string& table, int32_t id)
    {
        return store.db().execAndGet("select isExecuted from " + table + " where ID = " + std::to_string(id) + ";").getInt64();
    }
    // The stored last upload date of a scheme (0 when none).
    int64_t StoredDate(const GUID& parser, int64_t scheme)
    {
        CParserParamsStore params;
        params.Load();
        return params.GetDateForParserAndScheme(GuidToBracedUpperString(parser), static_cast<int>(scheme));
    }

    std::multiset<std::string> Received(const std::string& resource)
    {
        std::multiset<std::string> out;
        for (const auto& row : portal->Uploads().Rows(resource))
            out.insert(kv::test::Canonical(row.json));
        return out;
    }
    static std::multiset<std::string> Expected(const std::vector<SourceRow>& rows)
    {
        std::multiset<std::string> out;
        for (const auto& r : rows)
            out.insert(kv::test::Canonical(kv::test::ExpectedRowJson(r)));
        return out;
    }
    static std::filesystem::path ArchiveOf(const std::filesystem::path& file)
    {
        return file.parent_path() / (file.stem().string() + "_обработан_2024-06-10.zip");
    }
    // One run of the kind; the kind's result.
    bool RunKind(int32_t kind)
    {
        auto import = NewImport();
        bool done = false;
        const bool succeeded = import->ImportSchemeIfValid(kind, UploadFormFlag(kind), done);
        EXPECT_TRUE(done);
        EXPECT_TRUE(import->SaveAndFreeParserParams());
        return succeeded;
    }
    // The private folder of the uploads' copies and spool files.
    std::filesystem::path UploadFolder() const { return store.dir().path() / "Upload"; }
    // What a folder holds; nothing when it is not there.
    static std::vector<std::filesystem::path> FilesIn(const std::filesystem::path& folder)
    {
        std::vector<std::filesystem::path> files;
        std::error_code error;
        for (std::filesystem::directory_iterator it(folder, error), end; !error && it != end; it.increment(error))
            files.push_back(it->path());
        return files;
    }
    std::string Unzip(const std::filesystem::path& archive)
    {
        const auto to = m_dir.path() / "unzipped";
        const std::string command = "LC_ALL=C unzip -p '" + archive.string() + "' > '" + to.string() + "'";
        EXPECT_EQ(std::system(command.c_str()), 0);
        return kv::test::ReadFileBytes(to);
    }
    bool Run(int32_t kind, bool flag = false)
    {
        auto import = NewImport();
        bool done = false;
        import->ImportSchemeIfValid(kind, flag, done);
        EXPECT_TRUE(import->SaveAndFreeParserParams());
        return done;
    }
    std::vector<kv::fakes::FakePortalUploads::Edit> ClientErrors()
    {
        std::vector<kv::fakes::FakePortalUploads::Edit> out;
        for (const auto& e : portal->Uploads().Edits())
            if (e.resource == "ClientError")
                out.push_back(e);
        return out;
    }

    kv::test::TimeZoneScope zone{"UTC"};
    kv::test::StoreDatabase store;
    std::unique_ptr<kv::test::OdbcSource> odbc;
    CGoodsMovementUploadList uploads;
    RecordingWindow window;
};

// --- each kind from each source -------------------------------------------------

TEST_F(ImportTest, EveryKindFromEverySourceReachesThePortalRowForRow)
{
    int64_t scheme = 1;
    for (int32_t kind = 0; kind < 6; ++kind) {
        for (Source type : {Source::Csv, Source::Dbf, Source::Odbc}) {
            char prefix[32];
            std::snprintf(prefix, sizeof prefix, "K%dS%lld-", kind, static_cast<long long>(scheme));
            char day[16];
            std::snprintf(day, sizeof day, "2024-06-0%d", static_cast<int>(1 + scheme % 9));
            SCOPED_TRACE(std::string("source ") + prefix);
            portal->Uploads().Clear();
            const auto rows = kv::test::MakeRows(7, prefix, day);
            const auto file = UseSource(kind, type, rows, scheme);
            ASSERT_TRUE(Run(kind, kind == 2 || kind == 3));
            EXPECT_EQ(Received(kResources[kind]), Expected(rows));
            if (type == Source::Odbc) {
                // The period ran to the end of today and is remembered.
                EXPECT_EQ(StoredDate(CParserODBC::Guid, scheme), kEndOfToday);
            } else {
                // The processed file went into its archive.
                EXPECT_FALSE(std::filesystem::exists(file));
                EXPECT_GT(std::filesystem::file_size(ArchiveOf(file)), 0u);
            }
            ++scheme;
        }
    }
    EXPECT_TRUE(ClientErrors().empty());
}

TEST_F(ImportTest, TheResultTextKeepsEarlierTextAndAddsABlockPerKind)
{
    window.result = L"Раньше";
    const auto goods = UseSource(2, Source::Csv, kv::test::MakeRows(3), 1, "товары");
    UseSource(4, Source::Odbc, kv::test::MakeRows(2, "S", "2024-06-05"), 2);
    portal->Uploads().SetRowErrors("StockBalance", R"([{"RowNum":2,"Message":"Нет такого товара"}])");
    Run(2, true);
    Run(4, false);
    EXPECT_EQ(window.progress, (std::vector<std::wstring>{L"Выгрузка справочника товаров ...", L"Выгрузка остатки ..."}));
    EXPECT_EQ(window.result, L"Раньше\r\n"
                             L"Импорт файла справочника товаров: " + W(goods) + L"\r\n"
                             L"Парсер: ParserCSV\r\n"
                             L"На сервер отправлено строк: 3\r\n"
                             L"Сервер загрузил строк: 3\r\n"
                             L"Ошибок нет\r\n"
                             L"\r\n"
                             L"Импорт остатки: из источника Учёт аптеки\r\n"
                             L"Парсер: ParserODBC\r\n"
                             L"На сервер отправлено строк: 2\r\n"
                             L"Сервер загрузил строк: 1\r\n"
                             L"Список ошибок:\r\n"
                             L" Строка:2\r\n"
                             L" Ошибка:Нет такого товара\r\n");
    // The log holds each kind's block once, not the window's text so far.
    EXPECT_EQ(CountInLog("Импорт файла справочника товаров: "), 1u);
    EXPECT_EQ(CountInLog("Импорт остатки: из источника Учёт аптеки"), 1u);
    EXPECT_EQ(CountInLog("Ошибок нет"), 1u);
    EXPECT_EQ(CountInLog("Раньше"), 0u);
}

TEST_F(ImportTest, ASourceThatIsNotReadyIsNotImported)
{
    const auto file = UseSource(0, Source::Csv, kv::test::MakeRows(3), 1);
    std::filesystem::remove(file);
    EXPECT_FALSE(Run(0));
    EXPECT_FALSE(Run(1));  // no scheme chosen
    EXPECT_TRUE(portal->Requests().empty());
    EXPECT_TRUE(window.progress.empty());
}

TEST_F(ImportTest, DraftsThatAKilledArchivingLeftGoAtTheNextRun)
{
    const auto file = UseSource(0, Source::Csv, kv::test::MakeRows(3), 1, "продажи");
    const auto folder = file.parent_path();
    // A process id no process has now.
    const pid_t ended = ::fork();
    if (ended == 0)
        ::_exit(0);
    ::waitpid(ended, nullptr, 0);
    const std::string prefix = "продажи_обработан_2024-06-09.zip.tmp-";
    const std::string stale[] = {prefix + std::to_string(ended) + "-1", prefix + std::to_string(ended) + "-1.Ab12Cd"};
    // A packing of another process that still runs.
    const std::string running = prefix + std::to_string(::getppid()) + "-1";
    for (const auto& name : stale)
        kv::test::WriteFileBytes(folder / name, "draft");
    kv::test::WriteFileBytes(folder / running, "draft");

    EXPECT_TRUE(Run(0));
    EXPECT_TRUE(std::filesystem::exists(ArchiveOf(file)));
    for (const auto& name : stale)
        EXPECT_FALSE(std::filesystem::exists(folder / name)) << name;
    EXPECT_TRUE(std::filesystem::exists(folder / running));

    // Also when the run finds nothing to upload.
    kv::test::WriteFileBytes(folder / stale[0], "draft");
    EXPECT_FALSE(Run(0));
    EXPECT_FALSE(std::filesystem::exists(folder / stale[0]));
}

TEST_F(ImportTest, AFileWithoutRowsIsNotArchived)
{
    const auto file = UseSource(0, Source::Csv, {}, 1);
    EXPECT_TRUE(Run(0));
    EXPECT_TRUE(std::filesystem::exists(file));
    EXPECT_FALSE(std::filesystem::exists(ArchiveOf(file)));
    EXPECT_NE(window.result.find(L"Ошибок нет"), std::wstring::npos);
}

// A file whose lines end in CR alone uploads its rows; a file from which no
// row can be read (it ends before the line its loader's data start at, or
// holds a line longer than the limit) fails its kind with the file's name,
// and the other kinds go on.
TEST_F(ImportTest, ACarriageReturnFileUploadsAndAFileReadAsNothingFailsItsKind)
{
    const auto sales = kv::test::MakeRows(5, "CR", "2024-06-04");
    const auto crFile = UseSource(0, Source::Csv, sales, 1, "продажи");
    std::string text = kv::test::ReadFileBytes(crFile);
    for (size_t at = text.find("\r\n"); at != std::string::npos; at = text.find("\r\n", at))
        text.erase(at + 1, 1);
    kv::test::WriteFileBytes(crFile, text);

    // Data from line 5 on in a file of three lines.
    const auto purchases = kv::test::MakeRows(2, "P", "2024-06-04");
    const auto shortFile = m_dir.path() / "export" / "закупки.csv";
    std::string json = kv::test::WriteCsvSource(shortFile, purchases);
    const size_t first = json.find("\"FirstDataLine\":1");
    ASSERT_NE(first, std::string::npos) << json;
    json.replace(first, 17, "\"FirstDataLine\":5");
    AddScheme(2, 1, CParserCSV::Guid, json, W(shortFile));

    const auto longFile = UseSource(2, Source::Csv, kv::test::MakeRows(2, "G"), 3, "товары");
    kv::test::WriteFileBytes(longFile, kv::test::ReadFileBytes(longFile) + std::string(kCSVMaxLineBytes + 1, 'x'));

    auto import = NewImport();
    const CKVWebServiceImport::RunResult run = import->ImportAll();
    EXPECT_TRUE(import->SaveAndFreeParserParams());
    EXPECT_EQ(run.failed, (std::vector<int32_t>{1, 2}));
    EXPECT_EQ(Received("Sale"), Expected(sales));
    EXPECT_TRUE(std::filesystem::exists(ArchiveOf(crFile)));
    EXPECT_EQ(portal->Uploads().RowCount("Purchase") + portal->Uploads().RowCount("GoodsList"), 0u);
    EXPECT_TRUE(std::filesystem::exists(shortFile));
    EXPECT_TRUE(std::filesystem::exists(longFile));
    const std::wstring& result = window.result;
    EXPECT_NE(result.find(L"Ошибка чтения источника: Файл " + W(shortFile) +
                          L": не прочитано ни одной строки данных (строк в файле: 3, строк перед данными по "
                          L"настройкам загрузчика: 5)"),
              std::wstring::npos)
        << WideToUtf8(result);
    const size_t longAt =
        result.find(L"Ошибка чтения источника: Файл " + W(longFile) + L": строка 4 длиннее 4194304 байт");
    EXPECT_NE(longAt, std::wstring::npos) << WideToUtf8(result);
    // Every run fails so until the line is mended: the result says what to
    // mend and promises no rows at the next run as it stands.
    EXPECT_NE(result.find(L"каждая строка файла должна кончаться концом строки (CR LF, LF или CR) и быть не длиннее "
                          L"4194304 байт. Выгрузка прервана: исправьте источник в названном месте",
                          longAt),
              std::wstring::npos)
        << WideToUtf8(result);
    EXPECT_EQ(result.find(L"строки будут отправлены при следующем запуске"), std::wstring::npos)
        << WideToUtf8(result);
    // "Ошибок нет" only in the block of the sales.
    const size_t clean = result.find(L"Ошибок нет");
    EXPECT_NE(clean, std::wstring::npos);
    EXPECT_EQ(result.find(L"Ошибок нет", clean + 1), std::wstring::npos);
    EXPECT_GT(clean, result.find(L"Импорт файла продаж: " + W(crFile)));
}

// A value that cannot be read as its column's kind (here a quantity "abc" in
// the third row) fails the kind's upload at its row, from each kind of
// source: nothing of the source is sent, the result names the place, the
// column and the text, the file is kept and not archived, the period's end is
// not stored, and the kinds after it go on.
TEST_F(ImportTest, AnUnreadableValueFailsItsKindAtItsRowFromEverySource)
{
    int64_t scheme = 1;
    for (Source type : {Source::Csv, Source::Dbf, Source::Odbc}) {
        SCOPED_TRACE(static_cast<int>(type));
        portal->Uploads().Clear();
        window.result.clear();
        const std::string name = "sales" + std::to_string(scheme);
        const auto rows = kv::test::MakeRows(6, "V" + std::to_string(scheme) + "-", "2024-06-04");
        const auto file = UseSource(0, type, rows, scheme, name);
        std::wstring place;
        switch (type) {
        case Source::Csv: {
            // Line 4: the header, then the rows.
            std::string text = kv::test::ReadFileBytes(file);
            const std::string good = rows[2].code + ";" + Utf8ToAnsi(rows[2].nameUtf8) + ";3;";
            const size_t at = text.find(good);
            ASSERT_NE(at, std::string::npos);
            text.replace(at + good.size() - 2, 1, "abc");
            kv::test::WriteFileBytes(file, text);
            place = L"Файл " + W(file) + L", строка 4, столбец 3 «Количество»";
            break;
        }
        case Source::Dbf: {
            std::string bytes = kv::test::ReadFileBytes(file);
            const size_t at = bytes.find(rows[2].code);
            ASSERT_NE(at, std::string::npos);
            bytes.replace(at + 12 + 30, 8, "     abc");  // after CODE and NAME
            kv::test::WriteFileBytes(file, bytes);
            place = L"Файл " + W(file) + L", запись 3, столбец 3 «QTY»";
            break;
        }
        case Source::Odbc:
            ASSERT_TRUE(odbc->Sql("update t_" + name + " set qty = 'abc' where code = '" + rows[2].code + "';"));
            place = L"Запрос загрузчика, строка 3, столбец 3 «qty»";
            break;
        }
        const auto goods = UseSource(2, Source::Csv, kv::test::MakeRows(2, "G"), 100 + scheme, "goods" + name);

        auto import = NewImport();
        const CKVWebServiceImport::RunResult run = import->ImportAll();
        EXPECT_TRUE(import->SaveAndFreeParserParams());
        EXPECT_EQ(run.failed, (std::vector<int32_t>{0}));
        EXPECT_EQ(portal->Uploads().RowCount("Sale"), 0u);
        EXPECT_EQ(portal->Uploads().RowCount("GoodsList"), 2u);
        const std::wstring expected = L"Ошибка чтения источника: " + place +
                                      L" (поле Quantity): значение «abc» не читается как целое число. Выгрузка "
                                      L"прервана: исправьте источник в названном месте, и при следующем запуске его "
                                      L"строки будут отправлены.";
        EXPECT_NE(window.result.find(expected), std::wstring::npos) << WideToUtf8(window.result) << Log();
        const size_t sales = window.result.find(L"Импорт");
        const size_t next = window.result.find(L"Импорт", sales + 1);
        EXPECT_EQ(window.result.substr(sales, next - sales).find(L"Ошибок нет"), std::wstring::npos)
            << WideToUtf8(window.result);
        if (type == Source::Odbc) {
            EXPECT_EQ(StoredDate(CParserODBC::Guid, scheme), 0);
        } else {
            EXPECT_TRUE(std::filesystem::exists(file));
            EXPECT_FALSE(std::filesystem::exists(ArchiveOf(file)));
        }
        EXPECT_FALSE(std::filesystem::exists(goods));  // archived
        ++scheme;
    }
}

// A date that names no real day fails the kind's upload at its row as any
// unreadable value does, from a text file and from a dBase date field alike:
// it is neither carried into another day nor sent as an empty date.
TEST_F(ImportTest, ADateThatNamesNoDayFailsItsKindAtItsRow)
{
    const struct {
        Source type;
        const char* date;
    } cases[] = {{Source::Csv, "31.02.2024"}, {Source::Dbf, "20261302"}, {Source::Dbf, "2026ab01"}};
    int64_t scheme = 1;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.date);
        portal->Uploads().Clear();
        window.result.clear();
        const std::string name = "sales" + std::to_string(scheme);
        const auto rows = kv::test::MakeRows(6, "D" + std::to_string(scheme) + "-", "2024-06-04");
        const auto file = UseSource(0, c.type, rows, scheme, name);
        std::string bytes = kv::test::ReadFileBytes(file);
        std::wstring place;
        if (c.type == Source::Csv) {
            const std::string good =
                rows[2].code + ";" + Utf8ToAnsi(rows[2].nameUtf8) + ";" + std::to_string(rows[2].quantity) + ";";
            const size_t at = bytes.find(good);
            ASSERT_NE(at, std::string::npos);
            bytes.replace(at + good.size(), 10, c.date);
            place = L"Файл " + W(file) + L", строка 4, столбец 4 «Дата»";
        } else {
            const size_t at = bytes.find(rows[2].code);
            ASSERT_NE(at, std::string::npos);
            bytes.replace(at + 12 + 30 + 8, 8, c.date);  // after CODE, NAME and QTY
            place = L"Файл " + W(file) + L", запись 3, столбец 4 «DT»";
        }
        kv::test::WriteFileBytes(file, bytes);

        auto import = NewImport();
        const CKVWebServiceImport::RunResult run = import->ImportAll();
        EXPECT_TRUE(import->SaveAndFreeParserParams());
        EXPECT_EQ(run.failed, (std::vector<int32_t>{0}));
        EXPECT_EQ(portal->Uploads().RowCount("Sale"), 0u);
        const std::wstring expected = L"Ошибка чтения источника: " + place + L" (поле DocDate): значение «" +
                                      AnsiToWide(c.date) + L"» не читается как дата и время";
        EXPECT_NE(window.result.find(expected), std::wstring::npos) << WideToUtf8(window.result) << Log();
        EXPECT_TRUE(std::filesystem::exists(file));
        EXPECT_FALSE(std::filesystem::exists(ArchiveOf(file)));
        ++scheme;
    }
}

// A blank number or date the kind requires (the catalogue's flag, as the
// mapping dialogs check it) fails the kind at its row from every source,
// with the place as for an unreadable value: nothing of the kind is posted,
// the file is kept. A blank text is sent empty, required (the goods code) or
// not; a blank optional date is left out of its row (never a made-up
// 1970-01-01). A comma-separated file read with ";" fails at its first row,
// whose required quantity is blank.
TEST_F(ImportTest, ABlankRequiredValueFailsItsKindAtItsRowAndABlankOptionalDateIsLeftOut)
{
    enum Field { Code, Name, Qty, Day, CommaFile };
    struct Case {
        Source type;
        Field field;
        bool requiredDate;  // the day bound as SalesDocDate (required), else as DocDate
        const wchar_t* column;  // the failing column's place; null: the rows arrive
    };
    // A blank day leaves an ODBC row out of the script's period: no case.
    const Case cases[] = {
        {Source::Csv, Qty, false, L"столбец 3 «Количество» (поле Quantity)"},
        {Source::Dbf, Qty, false, L"столбец 3 «QTY» (поле Quantity)"},
        {Source::Odbc, Qty, false, L"столбец 3 «qty» (поле Quantity)"},
        {Source::Csv, Code, false, nullptr},
        {Source::Dbf, Code, false, nullptr},
        {Source::Odbc, Code, false, nullptr},
        {Source::Csv, Day, true, L"столбец 4 «Дата» (поле SalesDocDate)"},
        {Source::Dbf, Day, true, L"столбец 4 «DT» (поле SalesDocDate)"},
        {Source::Csv, Day, false, nullptr},
        {Source::Dbf, Day, false, nullptr},
        {Source::Csv, Name, false, nullptr},
        {Source::Dbf, Name, false, nullptr},
        {Source::Odbc, Name, false, nullptr},
        {Source::Csv, CommaFile, false, L"столбец 3 «Количество» (поле Quantity)"},
    };
    int64_t scheme = 1;
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(static_cast<int>(c.type)) + " field " + std::to_string(c.field));
        portal->Uploads().Clear();
        window.result.clear();
        const std::string name = "blank" + std::to_string(scheme);
        const auto rows = kv::test::MakeRows(6, "B" + std::to_string(scheme) + "-", "2024-06-04");
        const auto file = UseSource(0, c.type, rows, scheme, name);
        if (c.requiredDate) {
            CParserSchemesStore schemes;
            schemes.Load();
            CParserSchemesItem* item = schemes.FindById(scheme);
            ASSERT_NE(item, nullptr);
            const std::vector<uint8_t> data = item->GetData();
            std::string json(data.begin(), data.end());
            for (size_t at; (at = json.find("\"DocDate\"")) != std::string::npos;)
                json.replace(at, 9, "\"SalesDocDate\"");
            item->SetData(json);
            schemes.Save();
        }
        const SourceRow& blank = rows[c.field == CommaFile ? 0 : 2];
        std::wstring place;
        switch (c.type) {
        case Source::Csv: {
            std::string text = kv::test::ReadFileBytes(file);
            if (c.field == CommaFile) {
                for (char& ch : text)
                    if (ch == ';')
                        ch = ',';
                place = L"Файл " + W(file) + L", строка 2, ";
            } else {
                // Line 4: the header, then the rows; the fields end with ";".
                const size_t line = text.find(blank.code + ";");
                ASSERT_NE(line, std::string::npos);
                size_t start = line;
                for (int i = 0; i < c.field; ++i)
                    start = text.find(';', start) + 1;
                const size_t end = text.find_first_of(";\r", start);
                text.erase(start, end - start);
                place = L"Файл " + W(file) + L", строка 4, ";
            }
            kv::test::WriteFileBytes(file, text);
            break;
        }
        case Source::Dbf: {
            std::string bytes = kv::test::ReadFileBytes(file);
            const size_t at = bytes.find(blank.code);
            ASSERT_NE(at, std::string::npos);
            const size_t offsets[] = {0, 12, 42, 50, 58};  // CODE, NAME, QTY, DT
            bytes.replace(at + offsets[c.field], offsets[c.field + 1] - offsets[c.field],
                          offsets[c.field + 1] - offsets[c.field], ' ');
            kv::test::WriteFileBytes(file, bytes);
            place = L"Файл " + W(file) + L", запись 3, ";
            break;
        }
        case Source::Odbc: {
            const char* const columns[] = {"code", "name", "qty", "day"};
            ASSERT_TRUE(odbc->Sql(std::string("update t_") + name + " set " + columns[c.field] +
                                  " = NULL where code = '" + blank.code + "';"));
            // The script orders by code: a NULL code comes first.
            place = c.field == Code ? L"Запрос загрузчика, строка 1, " : L"Запрос загрузчика, строка 3, ";
            break;
        }
        }

        auto import = NewImport();
        const CKVWebServiceImport::RunResult run = import->ImportAll();
        EXPECT_TRUE(import->SaveAndFreeParserParams());
        if (c.column) {
            EXPECT_EQ(run.failed, (std::vector<int32_t>{0}));
            EXPECT_EQ(portal->Uploads().Posts("Sale"), 0);
            const std::wstring expected = L"Ошибка чтения источника: " + place + c.column +
                                          L": обязательное значение не заполнено. Выгрузка прервана";
            EXPECT_NE(window.result.find(expected), std::wstring::npos) << WideToUtf8(window.result) << Log();
            EXPECT_EQ(window.result.find(L"Ошибок нет"), std::wstring::npos) << WideToUtf8(window.result);
            if (c.type != Source::Odbc) {
                EXPECT_TRUE(std::filesystem::exists(file));
                EXPECT_FALSE(std::filesystem::exists(ArchiveOf(file)));
            }
        } else {
            EXPECT_TRUE(run.failed.empty()) << WideToUtf8(window.result);
            std::multiset<std::string> expected;
            for (const SourceRow& r : rows) {
                std::string json = kv::test::ExpectedRowJson(r);
                if (&r == &blank && c.field == Day)
                    json = "{\"GoodsCode\":\"" + r.code + "\",\"Name\":\"" + r.nameUtf8 +
                           "\",\"Quantity\":" + std::to_string(r.quantity) + "}";
                if (&r == &blank && c.field == Name)
                    json.replace(json.find(r.nameUtf8), r.nameUtf8.size(), "");
                if (&r == &blank && c.field == Code)
                    json.replace(json.find(r.code), r.code.size(), "");
                expected.insert(kv::test::Canonical(json));
            }
            EXPECT_EQ(Received("Sale"), expected);
        }
        ++scheme;
    }
}

// --- blank values, line ends and dates through the delimited-text loader ---------

// A loader over a delimited-text file of the kind: the columns named in the
// header line, each bound to its portal field with its kind; `text` is the
// whole file (UTF-8 here, Windows-1251 on disk) with its header.
struct CsvColumn {
    const char* source;  // the header's name
    const char* field;
    eValueType type;
};

class ImportCsvTest : public ImportTest {
protected:
    std::filesystem::path UseCsv(int32_t kind, int64_t scheme, const std::vector<CsvColumn>& columns,
                                 const std::string& textUtf8, bool quoted = false)
    {
        const auto file = m_dir.path() / "export" / ("csv" + std::to_string(scheme) + ".csv");
        kv::test::WriteFileBytes(file, Utf8ToAnsi(textUtf8));
        CParserCSVBinder binder;
        binder.SetTextDelimiter(";");
        if (quoted)
            binder.SetTextQuote("\"");
        binder.HeaderLine = 0;
        binder.FirstDataLine = 1;
        binder.SetSourceEncodeCode(1251);
        int number = 0;
        for (const CsvColumn& c : columns) {
            auto* column = new CParserCSVBinderOneColumn;
            kv::test::AddBinding(column, c.field, Utf8ToAnsi(c.source), number++, c.type);
            binder.AppendColumn(column);
        }
        AddScheme(scheme, kind, CParserCSV::Guid, binder.SaveToJson(), W(file));
        return file;
    }

    CKVWebServiceImport::RunResult RunKind(int32_t kind)
    {
        portal->Uploads().Clear();
        window.result.clear();
        auto import = NewImport();
        const CKVWebServiceImport::RunResult run = import->ImportAll([kind](int32_t k) { return k == kind; });
        EXPECT_TRUE(import->SaveAndFreeParserParams());
        return run;
    }

    // The rows the portal received for the resource, in arrival order.
    std::vector<std::string> Arrived(const std::string& resource)
    {
        std::vector<std::string> out;
        for (const auto& row : portal->Uploads().Rows(resource))
            out.push_back(row.json);
        return out;
    }

    // The kind failed at the file's line with `fault` and posted nothing; the
    // file is kept, and the result says what to mend, not that the same rows
    // will go again.
    void ExpectFailedAt(const CKVWebServiceImport::RunResult& run, int32_t kind, const std::filesystem::path& file,
                        int line, const std::wstring& fault)
    {
        EXPECT_EQ(run.failed, (std::vector<int32_t>{kind}));
        EXPECT_EQ(portal->Uploads().Posts(kResources[kind]), 0);
        const std::wstring expected =
            L"Ошибка чтения источника: Файл " + W(file) + L", строка " + std::to_wstring(line) + fault;
        const size_t at = window.result.find(expected);
        EXPECT_NE(at, std::wstring::npos) << WideToUtf8(window.result) << Log();
        EXPECT_NE(window.result.find(L". Выгрузка прервана: исправьте источник в названном месте, и при следующем "
                                     L"запуске его строки будут отправлены.",
                                     at),
                  std::wstring::npos)
            << WideToUtf8(window.result);
        EXPECT_EQ(window.result.find(L"повторно"), std::wstring::npos) << WideToUtf8(window.result);
        EXPECT_TRUE(std::filesystem::exists(file));
        EXPECT_FALSE(std::filesystem::exists(ArchiveOf(file)));
    }
};

// A blank text in a field the kind requires (the loader must bind a column
// to it; a value may still be empty) is sent as the empty text, as an unset
// text always was: one bag without a producer, one sale without a supplier
// code, a purchase without a document number, a supplier without a code no
// longer stop the kind. A blank required number or date fails the kind at its
// row with nothing posted. A line shorter than the header lacks its last
// fields: they are blank by the same rule.
TEST_F(ImportCsvTest, ABlankRequiredTextIsSentEmptyAndABlankRequiredNumberOrDateFailsAtTheRow)
{
    constexpr eValueType S = eValueType::String;
    constexpr eValueType D = eValueType::Date;
    constexpr eValueType I = eValueType::Integer;
    constexpr eValueType R = eValueType::Double;
    const std::vector<CsvColumn> goods = {{"Код", "Code", S}, {"Имя", "Name", S}, {"Произв", "Producer", S}};
    const std::vector<CsvColumn> sales = {{"Подр", "DepartmentCode", S}, {"Товар", "GoodsCode", S},
                                          {"Пост", "SupplierCode", S},   {"Тип", "SalesDocType", S},
                                          {"Дата", "SalesDocDate", D},   {"Кол", "Quantity", I},
                                          {"Цена", "PriceRetail", R}};
    const std::vector<CsvColumn> purchases = {{"Подр", "DepartmentCode", S}, {"Товар", "GoodsCode", S},
                                              {"Пост", "SupplierCode", S},   {"Номер", "PurchaseDocNum", S},
                                              {"Тип", "PurchaseDocType", S}, {"Дата", "PurchaseDocDate", D},
                                              {"Кол", "Quantity", I},        {"Цена", "PriceWholesale", R}};
    const std::vector<CsvColumn> suppliers = {{"Имя", "Name", S}, {"Код", "Code", S}};
    const std::string saleHead = "Подр;Товар;Пост;Тип;Дата;Кол;Цена\r\n";
    const std::string sale1 = "D1;G1;S1;Чек;15.03.2024;2;12.5\r\n";
    const std::string sale1Json = "{\"DepartmentCode\":\"D1\",\"GoodsCode\":\"G1\",\"SupplierCode\":\"S1\","
                                  "\"SalesDocType\":\"Чек\",\"SalesDocDate\":\"2024-03-15\",\"Quantity\":2,"
                                  "\"PriceRetail\":12.5}";
    struct Case {
        const char* name;
        int32_t kind;
        const std::vector<CsvColumn>* columns;
        std::string text;
        std::vector<std::string> rows;  // the rows posted; empty: the kind fails at line 3
        const wchar_t* fault = nullptr;
    };
    const Case cases[] = {
        {"a bag without a producer", 2, &goods, "Код;Имя;Произв\r\nG1;Бинт;Ф1\r\nG2;Пакет;\r\nG3;Вата;  \r\n",
         {"{\"Code\":\"G1\",\"Name\":\"Бинт\",\"Producer\":\"Ф1\"}", "{\"Code\":\"G2\",\"Name\":\"Пакет\",\"Producer\":\"\"}",
          "{\"Code\":\"G3\",\"Name\":\"Вата\",\"Producer\":\"  \"}"}},
        {"a sale without a supplier code", 0, &sales, saleHead + sale1 + "D1;G2;;Чек;15.03.2024;1;10\r\n",
         {sale1Json, "{\"DepartmentCode\":\"D1\",\"GoodsCode\":\"G2\",\"SupplierCode\":\"\",\"SalesDocType\":\"Чек\","
                     "\"SalesDocDate\":\"2024-03-15\",\"Quantity\":1,\"PriceRetail\":10.0}"}},
        {"a purchase without a document number", 1, &purchases,
         "Подр;Товар;Пост;Номер;Тип;Дата;Кол;Цена\r\nD1;G1;S1;N1;Накладная;15.03.2024;3;7.5\r\n"
         "D1;G2;S1;;Накладная;15.03.2024;4;8\r\n",
         {"{\"DepartmentCode\":\"D1\",\"GoodsCode\":\"G1\",\"SupplierCode\":\"S1\",\"PurchaseDocNum\":\"N1\","
          "\"PurchaseDocType\":\"Накладная\",\"PurchaseDocDate\":\"2024-03-15\",\"Quantity\":3,\"PriceWholesale\":7.5}",
          "{\"DepartmentCode\":\"D1\",\"GoodsCode\":\"G2\",\"SupplierCode\":\"S1\",\"PurchaseDocNum\":\"\","
          "\"PurchaseDocType\":\"Накладная\",\"PurchaseDocDate\":\"2024-03-15\",\"Quantity\":4,\"PriceWholesale\":8.0}"}},
        {"a supplier without a code", 3, &suppliers, "Имя;Код\r\nАльфа;A1\r\nБета;\r\n",
         {"{\"Name\":\"Альфа\",\"Code\":\"A1\"}", "{\"Name\":\"Бета\",\"Code\":\"\"}"}},
        {"a goods line without its producer's field", 2, &goods, "Код;Имя;Произв\r\nG1;Бинт;Ф1\r\nG2;Пакет\r\n",
         {"{\"Code\":\"G1\",\"Name\":\"Бинт\",\"Producer\":\"Ф1\"}", "{\"Code\":\"G2\",\"Name\":\"Пакет\",\"Producer\":\"\"}"}},
        {"a blank quantity", 0, &sales, saleHead + sale1 + "D1;G2;S1;Чек;15.03.2024;;10\r\n", {},
         L", столбец 6 «Кол» (поле Quantity): обязательное значение не заполнено"},
        {"a blank price", 0, &sales, saleHead + sale1 + "D1;G2;S1;Чек;15.03.2024;1; \r\n", {},
         L", столбец 7 «Цена» (поле PriceRetail): обязательное значение не заполнено"},
        {"a blank sale date", 0, &sales, saleHead + sale1 + "D1;G2;S1;Чек;;1;10\r\n", {},
         L", столбец 5 «Дата» (поле SalesDocDate): обязательное значение не заполнено"},
        {"a sale line without its price's field", 0, &sales, saleHead + sale1 + "D1;G2;S1;Чек;15.03.2024;1\r\n", {},
         L", столбец 7 «Цена» (поле PriceRetail): обязательное значение не заполнено"},
        {"a sale line without its date's field", 0, &sales, saleHead + sale1 + "D1;G2;S1;Чек\r\n", {},
         L", столбец 5 «Дата» (поле SalesDocDate): обязательное значение не заполнено"},
    };
    int64_t scheme = 1;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto file = UseCsv(c.kind, scheme++, *c.columns, c.text);
        const CKVWebServiceImport::RunResult run = RunKind(c.kind);
        if (c.rows.empty()) {
            ExpectFailedAt(run, c.kind, file, 3, c.fault);
            continue;
        }
        EXPECT_TRUE(run.failed.empty()) << WideToUtf8(window.result) << Log();
        EXPECT_EQ(Arrived(kResources[c.kind]), c.rows);
        EXPECT_TRUE(std::filesystem::exists(ArchiveOf(file)));
        EXPECT_NE(window.result.find(L"Ошибок нет"), std::wstring::npos) << WideToUtf8(window.result);
    }
}

// The line ends each producer writes: CR LF, LF and CR files, a CR LF file to
// which a tool added a final LF, a CR LF header over rows another tool wrote
// with LF, a spreadsheet's cell holding a line break (quoted, the loader
// naming the quote), a final line of blanks and the DOS end mark before a
// last CR LF all give the rows right. A file whose LF lines go on with lone
// CRs, or whose CR LF lines with lone CRs, and a line break inside a field
// that is not quoted fail the kind at the line: no row is made of part of a
// line and nothing is posted.
TEST_F(ImportCsvTest, TheLineEndsOfEveryProducerGiveTheRowsOrFailAtTheLine)
{
    const std::vector<CsvColumn> columns = {
        {"Код", "Code", eValueType::String}, {"Имя", "Name", eValueType::String}, {"Произв", "Producer", eValueType::String}};
    // The header and five rows, each followed by its line end from `ends`
    // (the last one repeated).
    auto lines = [](std::vector<std::string> ends, const std::string& tail = "") {
        std::string text;
        for (int i = 0; i <= 5; ++i) {
            text += i == 0 ? "Код;Имя;Произв" : "G" + std::to_string(i) + ";Товар " + std::to_string(i) + ";Ф" + std::to_string(i);
            text += ends[std::min<size_t>(static_cast<size_t>(i), ends.size() - 1)];
        }
        return text + tail;
    };
    std::vector<std::string> five;
    for (int i = 1; i <= 5; ++i)
        five.push_back("{\"Code\":\"G" + std::to_string(i) + "\",\"Name\":\"Товар " + std::to_string(i) +
                       "\",\"Producer\":\"Ф" + std::to_string(i) + "\"}");
    const std::string cell = "G1;\"Аптека\nномер 1\";Ф1";
    const std::string cellJson = "{\"Code\":\"G1\",\"Name\":\"Аптека\\nномер 1\",\"Producer\":\"Ф1\"}";
    const std::wstring stray = L": знак возврата каретки (CR) или перевода строки (LF) внутри строки, вне кавычек";
    // Line 5 "G4;Товар\n4;Ф\nx;Ф4\r\n": LFs alone in its second and third fields.
    std::string twoBreaks = lines({"\r\n"});
    const std::string g4 = "G4;Товар 4";
    twoBreaks.replace(twoBreaks.find(g4), g4.size(), "G4;Товар\n4;Ф\nx");
    struct Case {
        const char* name;
        std::string text;
        bool quoted;
        std::vector<std::string> rows;  // when the file reads whole
        int failedLine = 0;
    };
    const Case cases[] = {
        {"CR LF", lines({"\r\n"}), false, five},
        {"LF", lines({"\n"}), false, five},
        {"CR", lines({"\r"}), false, five},
        {"CR LF and a final LF", lines({"\r\n"}, "\n"), false, five},
        {"CR LF and final empty lines of LF", lines({"\r\n"}, "\n\n\r\n\n"), false, five},
        {"a CR LF header over LF rows", lines({"\r\n", "\n"}), false, five},
        {"a CR LF header over LF rows without a last line end", lines({"\r\n", "\n", "\n", "\n", "\n", ""}), false,
         five},
        {"an empty LF line among CR LF rows", lines({"\r\n", "\r\n", "\r\n\n"}), false, five},
        {"a final line of blanks", lines({"\r\n"}, "   \t "), false, five},
        {"a final line of blanks and CR LF", lines({"\r\n"}, "    \r\n"), false, five},
        {"a Ctrl-Z and CR LF after the rows", lines({"\r\n"}, "\x1A\r\n"), false, five},
        {"a spreadsheet cell with a line break, CR LF", "Код;Имя;Произв\r\n" + cell + "\r\n", true, {cellJson}},
        {"a spreadsheet cell with a line break, LF", "Код;Имя;Произв\n" + cell + "\n", true, {cellJson}},
        {"a spreadsheet cell with a line break, CR", "Код;Имя;Произв\r" + cell + "\r", true, {cellJson}},
        {"LF, then lone-CR rows", lines({"\n", "\n", "\r"}), false, {}, 3},
        {"CR LF, then lone-CR rows", lines({"\r\n", "\r\n", "\r"}), false, {}, 3},
        {"CR LF with a line break in a field not quoted", "Код;Имя;Произв\r\nG1;Аптека\nномер 1;Ф1\r\nG2;Б;Ф2\r\n", false,
         {}, 2},
        {"CR LF with a line break in a field not quoted in the last line, without its line end",
         "Код;Имя;Произв\r\nG2;Б;Ф2\r\nG1;Аптека\nномер 1;Ф1", false, {}, 3},
        {"CR LF rows and a last row ending at LF alone", lines({"\r\n", "\r\n", "\r\n", "\r\n", "\r\n", "\n"}), false,
         five},
        {"CR LF with a quoted line break, the loader naming no quote",
         "Код;Имя;Произв\r\nG2;Б;Ф2\r\n" + cell + "\r\n", false, {}, 3},
        // A line break in a field that is not quoted makes up no row, however
        // the lines around it end: an empty line in the field (mid-file, in
        // the last line with and without its end), the only row without its
        // end, a CR LF in a field of an LF file, and LFs alone in two fields
        // of one line, which fails at the line where it starts.
        {"CR LF with an empty line in a field not quoted",
         "Код;Имя;Произв\r\nG1;Т1;Ф1\r\nG2;Т2;Ф2\r\nG3;Бахилы\n\nодноразовые;Фармстандарт;Россия\r\nG4;Т4;Ф4\r\n"
         "G5;Т5;Ф5\r\n",
         false, {}, 4},
        {"CR LF with an empty line in a field not quoted in the last line",
         "Код;Имя;Произв\r\nG1;Т1;Ф1\r\nG3;Бахилы\n\nодноразовые;Фармстандарт;Россия\r\n", false, {}, 3},
        {"CR LF with an empty line in a field not quoted in the last line, without its line end",
         "Код;Имя;Произв\r\nG1;Т1;Ф1\r\nG3;Бахилы\n\nодноразовые;Фармстандарт;Россия", false, {}, 3},
        {"CR LF whose only row has no line end and a line break in a field not quoted",
         "Код;Имя;Произв\r\nG1;Аптека\nномер 1;Ф1", false, {}, 2},
        {"LF with a CR LF in a field not quoted", "Код;Имя;Произв\nG1;Т1;Ф1\nG2;Аптека\r\nномер 2;Ф2\nG3;Т3;Ф3\n",
         false, {}, 3},
        {"CR LF with LFs alone in two fields of one line",
         twoBreaks, false, {}, 5},
        {"CR LF rows each followed by an empty LF line", lines({"\r\n\n"}), false, five},
        {"a line of blanks ending at LF among CR LF rows", lines({"\r\n", "\r\n", "\r\n \t \n"}), false, five},
        {"a Ctrl-Z line ending at LF after the rows", lines({"\r\n"}, "\x1A\n"), false, five},
        // Files that mix LF and CR LF rows, each row whole (as many fields
        // as the first line): a line end of either kind ends a row there.
        // The older readings are noted where they differ.
        {"LF rows, one ending CR LF", lines({"\n", "\n", "\r\n", "\n"}), false, five},
        {"LF, CR LF, then LF rows (three writers)", lines({"\n", "\n", "\r\n", "\r\n", "\n"}), false, five},
        {"an LF header over CR LF rows and a final LF", lines({"\n", "\r\n"}, "\n"), false, five},
        {"an LF header over CR LF rows with an empty LF line among them",
         lines({"\n", "\r\n", "\r\n\n", "\r\n"}), false, five},
        {"an LF header over CR LF rows, a quoted cell with an LF after the first row",
         "Код;Имя;Произв\nG2;Б;Ф2\r\n" + cell + "\r\nG3;В;Ф3\r\n", true,
         {"{\"Code\":\"G2\",\"Name\":\"Б\",\"Producer\":\"Ф2\"}", cellJson,
          "{\"Code\":\"G3\",\"Name\":\"В\",\"Producer\":\"Ф3\"}"}},
        // Before: not read (no reading of such files was made).
        {"a CR LF header over two LF rows, the last without a line end",
         "Код;Имя;Произв\r\nG1;Товар 1;Ф1\nG2;Товар 2;Ф2", false, {five[0], five[1]}},
        {"an LF header over two CR LF rows, the last without a line end",
         "Код;Имя;Произв\nG1;Товар 1;Ф1\r\nG2;Товар 2;Ф2", false, {five[0], five[1]}},
        // Before: refused when a CR LF header stood over LF rows or rows
        // ended "\r\n\n", or with blank lines or a Ctrl-Z among them.
        {"a CR LF header over LF rows, blank lines and a Ctrl-Z",
         lines({"\r\n", "\n", "\n \t\n", "\n"}, "\x1A"), false, five},
        // CR LF rows, then LF rows, then the DOS end mark with its CR LF.
        {"CR LF rows, LF rows and a Ctrl-Z line", lines({"\r\n", "\r\n", "\r\n", "\n"}, "\x1A\r\n"), false,
         five},
        // Before: 8 goods made up of 6, posted, the file archived.
        {"a CR LF goods file whose last line, without its end, holds two LFs alone in a field",
         "Код;Имя;Произв;Страна;ШК;Прим\r\nG1;Т1;Ф1;Россия;4600000000001;\r\nG2;Т2;Ф2;Россия;4600000000002;\r\n"
         "G3;Т3;Ф3;Россия;4600000000003;\r\nG4;Т4;Ф4;Россия;4600000000004;\r\n"
         "G6;Т6;Ф6;Россия;4600000000006;\r\n"
         "G5;Бахилы\nодноразовые\nстерильные;Фармстандарт;Россия;4600000000005;",
         false, {}, 7},
        // A line end of the other kind splitting a row or the header into
        // pieces shorter than the first line. Before: made-up rows, or the
        // header's tail read as a row.
        {"an LF file with a CR LF splitting a row", "Код;Имя;Произв\nG1;Т1;Ф1\nG2;Апт\r\nека;Ф2\nG3;Т3;Ф3\n",
         false, {}, 3},
        {"a CR LF file with an LF alone splitting a row", "Код;Имя;Произв\r\nG1;Т1\n;Ф1\r\nG2;Т2;Ф2\r\n", false,
         {}, 2},
        {"an LF alone in the header of a CR LF file", "Код;Имя;Пр\nоизв\r\nG1;Т1;Ф1\r\nG2;Т2;Ф2\r\n", false, {},
         2},
        {"a CR LF in the header of an LF file", "Код;Имя;Пр\r\nоизв\nG1;Т1;Ф1\nG2;Т2;Ф2\n", false, {}, 2},
    };
    int64_t scheme = 1;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto file = UseCsv(2, scheme++, columns, c.text, c.quoted);
        const CKVWebServiceImport::RunResult run = RunKind(2);
        if (c.failedLine) {
            ExpectFailedAt(run, 2, file, c.failedLine, stray);
            continue;
        }
        EXPECT_TRUE(run.failed.empty()) << WideToUtf8(window.result) << Log();
        EXPECT_EQ(Arrived("GoodsList"), c.rows);
        EXPECT_TRUE(std::filesystem::exists(ArchiveOf(file)));
    }
}

// The spellings exporters give a date they do not have ("00.00.0000", the
// DOS-era "  .  .    ", "01.01.0001", all zeros) are a blank date: left out
// of the row where the date is optional, the kind failing at the row where
// it is required. A date of a shape that is read but outside 1970-3000 is
// told by that range; a two-digit year ("15-Mar-24") is no shape the loaders
// read and is not named as one.
TEST_F(ImportCsvTest, NoDateSpellingsAreABlankDateAndRefusedDatesNameWhatIsRead)
{
    const std::vector<CsvColumn> columns = {{"Товар", "GoodsCode", eValueType::String},
                                            {"Дата", "SalesDocDate", eValueType::Date},
                                            {"Дата прихода", "PurchaseInvoiceDate", eValueType::Date}};
    const std::wstring shapes = L"; читаются даты вида ГГГГММДД, ГГГГ/ММ/ДД, ДД/ММ/ГГГГ, ГГГГ-ММ-ДД, ДД-ММ-ГГГГ, "
                                L"ДД.ММ.ГГГГ, ДД-Мес-ГГГГ, Д-Мес-ГГГГ (с временем:";
    const std::wstring range = L": читаются даты с 01.01.1970 по 31.12.3000";
    struct Case {
        std::string date;
        bool required;           // in the sale's date, else in the optional invoice date
        const wchar_t* message;  // null: the row arrives without the date
        bool shapesNamed = false;  // the message goes on with the shapes read, else with the range
    };
    const Case cases[] = {
        {"00.00.0000", false, nullptr},
        {"  .  .    ", false, nullptr},
        {"01.01.0001", false, nullptr},
        {"00000000", false, nullptr},
        {"0000-00-00 00:00:00", false, nullptr},
        // 1C's empty date, its hour in one digit or two.
        {"01.01.0001 0:00:00", false, nullptr},
        {"01.01.0001 00:00:00", false, nullptr},
        {"00.00.0000", true, L"обязательное значение не заполнено"},
        {"  .  .    ", true, L"обязательное значение не заполнено"},
        {"01.01.0001", true, L"обязательное значение не заполнено"},
        {"01.01.0001 0:00:00", true, L"обязательное значение не заполнено"},
        {"01.01.0001 00:00:00", true, L"обязательное значение не заполнено"},
        {"15-Mar-24", false, L"значение «15-Mar-24» не читается как дата", true},
        {"01.01.1900", false, L"значение «01.01.1900» не читается как дата"},
        {"18991230", true, L"значение «18991230» не читается как дата"},
        {"01.01.0002", false, L"значение «01.01.0002» не читается как дата"},
        // A real day with its hour in one digit is no shape that is read,
        // and neither is another time of the first day of year 1.
        {"15.03.2024 0:00:00", true, L"значение «15.03.2024 0:00:00» не читается как дата", true},
        {"01.01.0001 1:00:00", false, L"значение «01.01.0001 1:00:00» не читается как дата", true},
    };
    const std::string head = "Товар;Дата;Дата прихода\r\nG1;15.03.2024;01.03.2024\r\n";
    const std::string first = "{\"GoodsCode\":\"G1\",\"SalesDocDate\":\"2024-03-15\",\"PurchaseInvoiceDate\":\"2024-03-01\"}";
    int64_t scheme = 1;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.date + (c.required ? " (required)" : ""));
        const std::string row = c.required ? "G2;" + c.date + ";01.03.2024\r\n" : "G2;15.03.2024;" + c.date + "\r\n";
        const auto file = UseCsv(0, scheme++, columns, head + row);
        const CKVWebServiceImport::RunResult run = RunKind(0);
        if (c.message) {
            const std::wstring column = c.required ? L", столбец 2 «Дата» (поле SalesDocDate): "
                                                   : L", столбец 3 «Дата прихода» (поле PurchaseInvoiceDate): ";
            const std::wstring message(c.message);
            const bool read = message.find(L"не читается") != std::wstring::npos;
            ExpectFailedAt(run, 0, file, 3, column + message + (!read ? L"" : c.shapesNamed ? shapes : range));
            continue;
        }
        EXPECT_TRUE(run.failed.empty()) << WideToUtf8(window.result) << Log();
        EXPECT_EQ(Arrived("Sale"),
                  (std::vector<std::string>{first, "{\"GoodsCode\":\"G2\",\"SalesDocDate\":\"2024-03-15\"}"}));
    }
}

// dBase dates: the first day of year 1 is a blank date as in a text file;
// a real day before 1970 names the range.
TEST_F(ImportTest, ADBaseNoDateIsLeftOutAndADayBefore1970NamesTheRange)
{
    const struct {
        const char* date;
        const wchar_t* message;  // null: the row arrives without its date
    } cases[] = {{"00010101", nullptr},
                 {"18991230", L"значение «18991230» не читается как дата и время: читаются даты с 01.01.1970 по "
                              L"31.12.3000. Выгрузка прервана"}};
    int64_t scheme = 1;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.date);
        portal->Uploads().Clear();
        window.result.clear();
        const auto rows = kv::test::MakeRows(3, "N" + std::to_string(scheme) + "-", "2024-06-04");
        const auto file = UseSource(0, Source::Dbf, rows, scheme, "dates" + std::to_string(scheme));
        std::string bytes = kv::test::ReadFileBytes(file);
        const size_t at = bytes.find(rows[1].code);
        ASSERT_NE(at, std::string::npos);
        bytes.replace(at + 12 + 30 + 8, 8, c.date);  // after CODE, NAME and QTY
        kv::test::WriteFileBytes(file, bytes);
        auto import = NewImport();
        const CKVWebServiceImport::RunResult run = import->ImportAll();
        EXPECT_TRUE(import->SaveAndFreeParserParams());
        if (c.message) {
            EXPECT_EQ(run.failed, (std::vector<int32_t>{0}));
            EXPECT_EQ(portal->Uploads().Posts("Sale"), 0);
            EXPECT_NE(window.result.find(L"запись 2, столбец 4 «DT» (поле DocDate): " + std::wstring(c.message)),
                      std::wstring::npos)
                << WideToUtf8(window.result);
        } else {
            EXPECT_TRUE(run.failed.empty()) << WideToUtf8(window.result);
            std::multiset<std::string> expected = Expected({rows[0], rows[2]});
            expected.insert(kv::test::Canonical("{\"GoodsCode\":\"" + rows[1].code + "\",\"Name\":\"" +
                                                rows[1].nameUtf8 + "\",\"Quantity\":" +
                                                std::to_string(rows[1].quantity) + "}"));
            EXPECT_EQ(Received("Sale"), expected);
        }
        ++scheme;
    }
}

// A blank optional price in a field the line holds is 0; one whose field
// the line lacks (an empty last field, quoted or not, or a line that ends
// before it) was never given and is left out of the row, so the portal
// tells a price not given from a price of 0. Sales (their wholesale price),
// purchases (their retail price) and stock (both).
TEST_F(ImportCsvTest, ABlankOptionalPriceIsZeroAndOneTheLineLacksIsLeftOut)
{
    constexpr eValueType S = eValueType::String;
    constexpr eValueType D = eValueType::Date;
    constexpr eValueType I = eValueType::Integer;
    constexpr eValueType R = eValueType::Double;
    // The optional price's column comes after the date, and a note column no
    // binding takes after it, so the price is the last field of a line only
    // when the line leaves the note out.
    struct Kind {
        int32_t kind;
        std::vector<CsvColumn> columns;
        std::string head;       // the header line, with its CR LF
        std::string lineStart;  // each row up to the date, its delimiter included
        std::string jsonStart;  // each row's JSON up to the optional price
        const char* price;      // the optional price's member
    };
    const Kind kinds[] = {
        {0,
         {{"Подр", "DepartmentCode", S}, {"Товар", "GoodsCode", S}, {"Пост", "SupplierCode", S}, {"Тип", "SalesDocType", S},
          {"Кол", "Quantity", I}, {"Цена", "PriceRetail", R}, {"Дата", "SalesDocDate", D}, {"Закуп", "PriceWholesale", R}},
         "Подр;Товар;Пост;Тип;Кол;Цена;Дата;Закуп;Прим\r\n", "D1;G1;S1;Чек;2;12.5;",
         "{\"DepartmentCode\":\"D1\",\"GoodsCode\":\"G1\",\"SupplierCode\":\"S1\",\"SalesDocType\":\"Чек\","
         "\"Quantity\":2,\"PriceRetail\":12.5,\"SalesDocDate\":\"2024-03-02\"",
         "PriceWholesale"},
        {1,
         {{"Подр", "DepartmentCode", S}, {"Товар", "GoodsCode", S}, {"Пост", "SupplierCode", S},
          {"Номер", "PurchaseDocNum", S}, {"Тип", "PurchaseDocType", S}, {"Кол", "Quantity", I},
          {"Закуп", "PriceWholesale", R}, {"Дата", "PurchaseDocDate", D}, {"Розн", "PriceRetail", R}},
         "Подр;Товар;Пост;Номер;Тип;Кол;Закуп;Дата;Розн;Прим\r\n", "D1;G1;S1;N1;Накладная;3;7.5;",
         "{\"DepartmentCode\":\"D1\",\"GoodsCode\":\"G1\",\"SupplierCode\":\"S1\",\"PurchaseDocNum\":\"N1\","
         "\"PurchaseDocType\":\"Накладная\",\"Quantity\":3,\"PriceWholesale\":7.5,\"PurchaseDocDate\":\"2024-03-02\"",
         "PriceRetail"},
        {4,
         {{"Подр", "DepartmentCode", S}, {"Товар", "GoodsCode", S}, {"Кол", "Quantity", I}, {"Закуп", "PriceWholesale", R},
          {"Дата", "StockBalanceDate", D}, {"Розн", "PriceRetail", R}},
         "Подр;Товар;Кол;Закуп;Дата;Розн;Прим\r\n", "D1;G1;5;;",
         "{\"DepartmentCode\":\"D1\",\"GoodsCode\":\"G1\",\"Quantity\":5,\"PriceWholesale\":0.0,"
         "\"StockBalanceDate\":\"2024-03-02\"",
         "PriceRetail"},
    };
    struct Case {
        const char* name;
        const char* rest;   // the line after the date
        const char* price;  // the JSON of the optional price; null: left out
    };
    const Case cases[] = {
        {"a price", "02.03.2024;3.5;примечание", "3.5"},
        {"a blank field mid-line", "02.03.2024;;примечание", "0.0"},
        {"a field of blanks mid-line", "02.03.2024;  ;примечание", "0.0"},
        {"a quoted blank field mid-line", "02.03.2024;\"\";примечание", "0.0"},
        {"an empty field before an empty last one", "02.03.2024;;", "0.0"},
        {"a quoted blank as the last field", "02.03.2024;\" \"", "0.0"},
        {"an empty last field", "02.03.2024;", nullptr},
        {"a quoted empty last field", "02.03.2024;\"\"", nullptr},
        {"the line ends before the field", "02.03.2024", nullptr},
    };
    int64_t scheme = 1;
    for (const Kind& k : kinds) {
        std::string text = k.head;
        std::vector<std::string> expected;
        for (const Case& c : cases) {
            text += k.lineStart + c.rest + "\r\n";
            expected.push_back(k.jsonStart + (c.price ? ",\"" + std::string(k.price) + "\":" + c.price : "") + "}");
        }
        SCOPED_TRACE(kResources[k.kind]);
        const auto file = UseCsv(k.kind, scheme++, k.columns, text, true);
        const CKVWebServiceImport::RunResult run = RunKind(k.kind);
        EXPECT_TRUE(run.failed.empty()) << WideToUtf8(window.result) << Log();
        const std::vector<std::string> arrived = Arrived(kResources[k.kind]);
        ASSERT_EQ(arrived.size(), expected.size());
        for (size_t i = 0; i < expected.size(); ++i)
            EXPECT_EQ(arrived[i], expected[i]) << cases[i].name;
        EXPECT_TRUE(std::filesystem::exists(ArchiveOf(file)));
    }
}

// A row that fails after the first portion (here the 1,800th of 2,500) fails
// the kind with nothing posted, from each kind of source: the whole source
// is read before the first post. Without such a row every portion arrives;
// the rows of a query are kept aside (not asked for again) in a spool file
// in the data folder's "Upload" (never $TMPDIR, which may be memory) that is
// gone afterwards. An upload folder that cannot be made (a file in its
// place) fails the kind with nothing posted: a query's spool and a file's
// copy need it.
TEST_F(ImportTest, ARowThatFailsAfterTheFirstPortionPostsNothingFromEverySource)
{
    const auto tmp = m_dir.path() / "tmp";
    std::filesystem::create_directories(tmp);
    // TMPDIR as it was, back at the end.
    struct TmpDirScope {
        TmpDirScope()
        {
            if (const char* old = std::getenv("TMPDIR"))
                value = old;
        }
        ~TmpDirScope()
        {
            if (value)
                setenv("TMPDIR", value->c_str(), 1);
            else
                unsetenv("TMPDIR");
        }
        std::optional<std::string> value;
    } tmpScope;
    struct Case {
        Source type;
        bool bad;
        const char* tmpdir;  // TMPDIR under the test's folder
        bool blocked;        // a file where the upload folder goes
    };
    const Case cases[] = {
        {Source::Csv, true, "tmp", false},      {Source::Dbf, true, "tmp", false},
        {Source::Odbc, true, "tmp", false},     {Source::Csv, false, "tmp", false},
        {Source::Dbf, false, "tmp", false},     {Source::Odbc, false, "tmp", false},
        {Source::Odbc, false, "missing", false}, {Source::Odbc, false, "tmp", true},
        {Source::Csv, false, "tmp", true},
    };
    int64_t scheme = 1;
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(static_cast<int>(c.type)) + (c.bad ? " bad" : " good") + " " + c.tmpdir +
                     (c.blocked ? " blocked" : ""));
        setenv("TMPDIR", (m_dir.path() / c.tmpdir).c_str(), 1);
        std::filesystem::remove_all(UploadFolder());
        if (c.blocked)
            kv::test::WriteFileBytes(UploadFolder(), "not a folder");
        portal->Uploads().Clear();
        window.result.clear();
        const std::string name = "long" + std::to_string(scheme);
        const auto rows = kv::test::MakeRows(2500, "L" + std::to_string(scheme) + "-", "2024-06-04");
        const auto file = UseSource(0, c.type, rows, scheme, name);
        const SourceRow& late = rows[1799];
        if (c.bad) {
            switch (c.type) {
            case Source::Csv: {
                std::string text = kv::test::ReadFileBytes(file);
                const std::string good = late.code + ";" + Utf8ToAnsi(late.nameUtf8) + ";";
                const size_t at = text.find(good);
                ASSERT_NE(at, std::string::npos);
                text.insert(at + good.size(), "x");
                kv::test::WriteFileBytes(file, text);
                break;
            }
            case Source::Dbf: {
                std::string bytes = kv::test::ReadFileBytes(file);
                const size_t at = bytes.find(late.code);
                ASSERT_NE(at, std::string::npos);
                bytes.replace(at + 12 + 30, 8, "     abc");
                kv::test::WriteFileBytes(file, bytes);
                break;
            }
            case Source::Odbc:
                ASSERT_TRUE(odbc->Sql("update t_" + name + " set qty = 'abc' where code = '" + late.code + "';"));
                break;
            }
        }
        auto import = NewImport();
        const CKVWebServiceImport::RunResult run = import->ImportAll();
        EXPECT_TRUE(import->SaveAndFreeParserParams());
        const bool fails = c.bad || c.blocked;
        if (fails) {
            EXPECT_EQ(run.failed, (std::vector<int32_t>{0}));
            EXPECT_EQ(portal->Uploads().Posts("Sale"), 0);
            const std::wstring reason = c.bad                      ? L"не читается как целое число"
                                        : c.type == Source::Odbc ? L"Ошибка временного файла выгрузки в " +
                                                                       W(UploadFolder()) + L"/"
                                                                 : L"Файл " + W(file) + L" не скопирован для выгрузки";
            EXPECT_NE(window.result.find(reason), std::wstring::npos) << WideToUtf8(window.result);
            // A value of the source is mended there; a failed read or write
            // of the upload is not the source's fault and goes again as it is.
            const bool toMend = window.result.find(L"исправьте источник в названном месте") != std::wstring::npos;
            EXPECT_EQ(toMend, c.bad) << WideToUtf8(window.result);
            if (c.blocked) {
                // A write of the upload, not a read of the source; the next
                // run finds the folder blocked the same way.
                EXPECT_EQ(window.result.find(L"Ошибка чтения источника"), std::wstring::npos)
                    << WideToUtf8(window.result);
                EXPECT_EQ(window.result.find(L"при следующем запуске"), std::wstring::npos)
                    << WideToUtf8(window.result);
            }
            if (c.bad) {
                EXPECT_NE(window.result.find(c.type == Source::Csv    ? L"строка 1801"
                                             : c.type == Source::Dbf  ? L"запись 1800"
                                                                      : L"строка 1800"),
                          std::wstring::npos)
                    << WideToUtf8(window.result);
            }
            if (c.type != Source::Odbc) {
                EXPECT_TRUE(std::filesystem::exists(file));
            }
        } else {
            EXPECT_TRUE(run.failed.empty()) << WideToUtf8(window.result);
            EXPECT_EQ(portal->Uploads().Posts("Sale"), 3);
            EXPECT_EQ(Received("Sale"), Expected(rows));
        }
        EXPECT_TRUE(std::filesystem::is_empty(tmp));
        if (!c.blocked) {
            EXPECT_EQ(kv::test::ModeOf(UploadFolder()), 0700);
            EXPECT_TRUE(FilesIn(UploadFolder()).empty());
        }
        ++scheme;
    }
}

// The upload folder is the program's own, private as the data folder's other
// folders: one left with wider modes (by an older build or a user) is made
// 0700 before a file's copy or a query's spool goes into it, and said so in
// the log. A symbolic link or a folder of another user in its place is
// refused with its reason and left as it is: the kind fails with nothing
// posted. A folder mounted in its place (here a folder of the user's bound
// there) is used with its mode as it is: it is not the program's to change.
TEST_F(ImportTest, AnUploadFolderIsMadePrivateAndOneNotTheProgramsIsRefused)
{
    enum class Place { Wide, Link, OtherUser, Mount };
    struct Case {
        const char* name;
        Source type;
        Place place;
    };
    const Case cases[] = {
        {"a folder of 0755, a file's copy", Source::Csv, Place::Wide},
        {"a folder of 0755, a query's spool", Source::Odbc, Place::Wide},
        {"a link, a file's copy", Source::Csv, Place::Link},
        {"a link, a query's spool", Source::Odbc, Place::Link},
        {"a folder of another user, a file's copy", Source::Csv, Place::OtherUser},
        {"a folder of 0755 mounted in its place, a file's copy", Source::Csv, Place::Mount},
    };
    const auto elsewhere = m_dir.path() / "elsewhere";
    const std::filesystem::path workingFolder = std::filesystem::current_path();
    int namespaceBefore = -1;
    int64_t scheme = 1;
    std::string notRun;  // the rows this machine does not let run
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove_all(UploadFolder());
        std::filesystem::remove_all(elsewhere);
        portal->Uploads().Clear();
        window.result.clear();
        switch (c.place) {
        case Place::Wide:
            std::filesystem::create_directories(UploadFolder());
            ASSERT_EQ(::chmod(UploadFolder().c_str(), 0755), 0);
            break;
        case Place::Link:
            std::filesystem::create_directories(elsewhere);
            ASSERT_EQ(::chmod(elsewhere.c_str(), 0755), 0);
            std::filesystem::create_directory_symlink(elsewhere, UploadFolder());
            break;
        case Place::OtherUser:
            std::filesystem::create_directories(UploadFolder());
            ASSERT_EQ(::chmod(UploadFolder().c_str(), 0755), 0);
            // nobody's, unless the tests run as nobody
            if (const uid_t other = ::geteuid() == 65534 ? 65533 : 65534;
                ::chown(UploadFolder().c_str(), other, other) != 0) {
                ++scheme;
                notRun += std::string(notRun.empty() ? "" : "; ") + c.name + ": only root gives a folder away";
                continue;
            }
            break;
        case Place::Mount:
            std::filesystem::create_directories(UploadFolder());
            std::filesystem::create_directories(elsewhere);
            ASSERT_EQ(::chmod(elsewhere.c_str(), 0755), 0);
            // In a mount namespace of this thread's own (the file's upload
            // runs on it), left again below.
            namespaceBefore = ::open("/proc/thread-self/ns/mnt", O_RDONLY | O_CLOEXEC);
            if (namespaceBefore < 0 || ::unshare(CLONE_NEWNS) != 0 ||
                ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
                ::mount(elsewhere.c_str(), UploadFolder().c_str(), nullptr, MS_BIND, nullptr) != 0) {
                if (namespaceBefore >= 0) {
                    ::setns(namespaceBefore, CLONE_NEWNS);
                    ::close(namespaceBefore);
                    namespaceBefore = -1;
                }
                ++scheme;
                notRun += std::string(notRun.empty() ? "" : "; ") + c.name + ": no right to make a mount";
                continue;
            }
            break;
        }
        const auto rows = kv::test::MakeRows(c.type == Source::Odbc ? 2500 : 5, "U" + std::to_string(scheme) + "-",
                                             "2024-06-04");
        const auto file = UseSource(0, c.type, rows, scheme, "private" + std::to_string(scheme));
        auto import = NewImport();
        const CKVWebServiceImport::RunResult run = import->ImportAll();
        EXPECT_TRUE(import->SaveAndFreeParserParams());
        if (c.place == Place::Wide) {
            EXPECT_TRUE(run.failed.empty()) << WideToUtf8(window.result);
            EXPECT_EQ(Received("Sale"), Expected(rows));
            EXPECT_EQ(kv::test::ModeOf(UploadFolder()), 0700);
            EXPECT_GT(CountInLog(WideToUtf8(L"Доступ других пользователей закрыт (права 0755 -> 0700): " +
                                            W(UploadFolder()) + L"/")),
                      0u)
                << Log();
        } else if (c.place == Place::Mount) {
            EXPECT_TRUE(run.failed.empty()) << WideToUtf8(window.result);
            EXPECT_EQ(Received("Sale"), Expected(rows));
            EXPECT_EQ(kv::test::ModeOf(UploadFolder()), 0755);
            EXPECT_TRUE(FilesIn(UploadFolder()).empty());
            // Told once, as a warning, however often the run finds it so.
            const auto again = kv::test::MakeRows(2500, "V" + std::to_string(scheme) + "-", "2024-06-04");
            UseSource(0, Source::Csv, again, scheme + 100, "again" + std::to_string(scheme));
            EXPECT_TRUE(RunKind(0)) << WideToUtf8(window.result);
            const std::string told = WideToUtf8(L"Права не изменены (в её месте смонтирована другая папка): " +
                                                W(UploadFolder()) + L"/");
            EXPECT_EQ(CountInLog(told), 1u) << Log();
            EXPECT_EQ(CountInLog("WARNING [default] " + told), 1u) << Log();
            ::umount2(UploadFolder().c_str(), MNT_DETACH);
            EXPECT_EQ(::setns(namespaceBefore, CLONE_NEWNS), 0);
            ::close(namespaceBefore);
            namespaceBefore = -1;
            // Entering a namespace moves the thread to its root folder.
            std::filesystem::current_path(workingFolder);
            EXPECT_EQ(kv::test::ModeOf(elsewhere), 0755);
        } else {
            EXPECT_EQ(run.failed, (std::vector<int32_t>{0}));
            EXPECT_EQ(portal->Uploads().Posts("Sale"), 0);
            const std::wstring reason =
                c.place == Place::Link ? L"символическая ссылка" : L"принадлежит другому пользователю";
            const std::wstring folder = W(UploadFolder()) + L"/";
            const std::wstring text = c.type == Source::Odbc
                                          ? L"Ошибка временного файла выгрузки в " + folder + L": " + reason
                                          : L"Файл " + W(file) + L" не скопирован для выгрузки: папка " + folder +
                                                L" недоступна: " + reason;
            EXPECT_NE(window.result.find(text), std::wstring::npos) << WideToUtf8(window.result);
            // Left as it is, and so is what a link leads to.
            const auto place = c.place == Place::Link ? elsewhere : UploadFolder();
            EXPECT_EQ(kv::test::ModeOf(place), 0755);
            EXPECT_TRUE(FilesIn(place).empty());
            if (c.type == Source::Csv) {
                EXPECT_TRUE(std::filesystem::exists(file));
            }
        }
        ++scheme;
    }
    std::filesystem::remove_all(UploadFolder());
    if (!notRun.empty())
        GTEST_SKIP() << "rows not run here: " << notRun;
}

// ODBC connections are made one at a time in a process. A loader that waits
// behind another loader's connecting (held here in the SQLite driver's
// connect by a database another program keeps locked) ends its wait with
// its run's stop, the loader dialog's interrupt or its cancel: it fails with
// its reason while the other still connects, and the other connects once
// the database is free.
TEST_F(ImportTest, ALoaderWaitingForAnotherLoadersConnectingStopsWithItsRun)
{
    enum class Stop { Run, Interrupt, Cancel };
    const struct {
        const char* name;
        Stop stop;
        bool clockSetBack = false;  // the system clock is set back an hour as the loader waits
    } cases[] = {{"the upload run's stop", Stop::Run},
                 {"the upload run's stop, the system clock set back", Stop::Run, true},
                 {"the loader's interrupt", Stop::Interrupt},
                 {"the loader's cancel", Stop::Cancel}};
    const auto folder = m_dir.path() / "locked";
    std::filesystem::create_directories(folder);
    kv::test::OdbcSource locked(folder);
    ASSERT_TRUE(locked.Fill(kv::test::MakeRows(2, "L", "2024-06-04"), "held"));
    const auto mark = folder / "locked.mark";
    const auto release = folder / "release.mark";
    const auto script = folder / "hold.sql";
    // Another program holds the database locked until it is told to let go.
    kv::test::WriteFileBytes(script, "BEGIN EXCLUSIVE;\n.system touch " + mark.string() + "; while [ ! -e " +
                                         release.string() + " ]; do sleep 0.05; done\nCOMMIT;\n");
    // The database is open in this process: the first loader's driver is
    // in its connect.
    auto openHere = [&] {
        std::error_code error;
        for (std::filesystem::directory_iterator it("/proc/self/fd", error), end; !error && it != end;
             it.increment(error)) {
            std::error_code linkError;
            if (std::filesystem::read_symlink(it->path(), linkError) == locked.Path())
                return true;
        }
        return false;
    };
    int64_t scheme = 1;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove(mark);
        std::filesystem::remove(release);
        portal->Uploads().Clear();
        window.result.clear();
        kv::test::Child holder;
        ASSERT_TRUE(holder.Start({"/usr/bin/sqlite3", locked.Path()}, {}, folder / "holder.out", -1, script));
        ASSERT_TRUE(kv::test::WaitUntil([&] { return std::filesystem::exists(mark); }, std::chrono::seconds(60)));

        CParserODBC first;
        first.GetODBCBinder()->SetConnectionString("DRIVER={SQLite3 Kv Test};Database=" + locked.Path() +
                                                   ";Timeout=600000;");
        first.GetODBCBinder()->SetSqlScript("select code from held");
        auto firstOpened = std::async(std::launch::async, [&] { return first.OpenSource(true); });
        // A row that ends early lets the holder go first, so that the first
        // loader's connecting ends before its future is waited for.
        struct LetGo {
            std::filesystem::path file;
            ~LetGo() { kv::test::WriteFileBytes(file, ""); }
        } letGo{release};
        ASSERT_TRUE(kv::test::WaitUntil(openHere, std::chrono::seconds(60)));

        // The second loader reads an unlocked database; it waits for the
        // first one's connecting and is stopped meanwhile.
        const auto rows = kv::test::MakeRows(3, "W" + std::to_string(scheme) + "-", "2024-06-04");
        CParserODBC second;
        std::future<std::wstring> stopped;
        if (c.stop == Stop::Run) {
            UseSource(0, Source::Odbc, rows, scheme, "waits" + std::to_string(scheme));
            stopped = std::async(std::launch::async, [&] {
                t_systemClockAheadSeconds = c.clockSetBack ? 3600 : 0;
                auto import = NewImport();
                // Raised once the walk has begun the kind: every later ask
                // finds it.
                int asked = 0;
                const CKVWebServiceImport::RunResult run =
                    import->ImportAll([](int32_t kind) { return kind == 0; }, [&] { return ++asked > 1; });
                EXPECT_TRUE(import->SaveAndFreeParserParams());
                // Not done, and stopped: the stop is no fault of the
                // source that the portal is told of.
                EXPECT_EQ(run.failed, (std::vector<int32_t>{0}));
                EXPECT_TRUE(run.stopped);
                EXPECT_FALSE(run.Succeeded());
                EXPECT_TRUE(ClientErrors().empty());
                return window.result;
            });
        } else {
            EXPECT_TRUE(odbc->Fill(rows, "waits"));
            second.GetODBCBinder()->SetConnectionString(odbc->ConnectionString());
            second.GetODBCBinder()->SetSqlScript("select code from waits");
            stopped = std::async(std::launch::async, [&] {
                EXPECT_FALSE(second.OpenSource(true));
                return second.GetLastErrorText();
            });
            if (c.stop == Stop::Interrupt)
                second.Interrupt();
            else
                second.Cancel();
        }
        const bool ended = stopped.wait_for(std::chrono::seconds(60)) == std::future_status::ready;
        EXPECT_TRUE(ended) << "the waiting loader was not stopped";
        EXPECT_NE(firstOpened.wait_for(std::chrono::seconds(0)), std::future_status::ready)
            << "the first loader connected before the database was free";
        kv::test::WriteFileBytes(release, "");
        const std::wstring text = stopped.get();
        EXPECT_NE(text.find(L"Подключение ODBC отменено: ждало, пока подключится другой загрузчик"), std::wstring::npos)
            << WideToUtf8(text);
        EXPECT_EQ(portal->Uploads().Posts("Sale"), 0);
        EXPECT_TRUE(firstOpened.get()) << WideToUtf8(first.GetLastErrorText());
        EXPECT_TRUE(holder.WaitForEnd(std::chrono::seconds(60)));
        ++scheme;
    }
}

// A stop that comes while the last kind runs to its end (the end signal of
// `kolvane -imp` as the upload finishes) leaves a run whose every kind was
// done: it is no stopped run.
TEST_F(ImportTest, AStopAsTheLastKindSucceedsLeavesTheRunDone)
{
    const auto rows = kv::test::MakeRows(3, "S", "2024-06-04");
    UseSource(0, Source::Csv, rows, 1, "last");
    auto import = NewImport();
    int asked = 0;
    const CKVWebServiceImport::RunResult run =
        import->ImportAll([](int32_t kind) { return kind == 0; }, [&] { return ++asked > 1; });
    EXPECT_TRUE(import->SaveAndFreeParserParams());
    EXPECT_EQ(Received("Sale"), Expected(rows));
    EXPECT_FALSE(run.stopped);
    EXPECT_TRUE(run.Succeeded()) << WideToUtf8(window.result);
}

// --- the archive holds what was read and posted -------------------------------------

// What is archived and removed is exactly what was read and posted: the
// upload reads a private copy of the export (0600 in the data folder's
// "Upload", 0700; gone afterwards), and an export that another program
// changes meanwhile (another file renamed over it, rows or dBase records
// appended with the header's count raised, a row rewritten in place with its
// size and time kept, rows cut) is neither archived nor removed: the posted
// rows are those of the copy, the result names the file, and the next run
// takes it whole. The change comes while a portion posts; a file of three
// portions is changed during its first post too, while the rows of its last
// portions are still to be read for the posts.
TEST_F(ImportTest, AnExportChangedDuringItsUploadIsNeitherArchivedNorRemovedAndTheNextRunTakesIt)
{
    enum class Change { None, RenameOver, Append, RewriteKeepingSizeAndTime, Cut };
    struct Case {
        const char* name;
        Source type;
        Change change;
        size_t rows;
        int32_t atPost;  // the post during which the export changes
    };
    const Case cases[] = {
        {"csv unchanged", Source::Csv, Change::None, 5, 1},
        {"csv of three portions unchanged", Source::Csv, Change::None, 2500, 2},
        {"dbf unchanged", Source::Dbf, Change::None, 5, 1},
        {"csv renamed over", Source::Csv, Change::RenameOver, 6, 1},
        {"dbf renamed over", Source::Dbf, Change::RenameOver, 6, 1},
        {"csv rows appended during the last post", Source::Csv, Change::Append, 2500, 3},
        {"csv rows appended during the first post", Source::Csv, Change::Append, 2500, 1},
        {"dbf records appended", Source::Dbf, Change::Append, 2500, 3},
        {"dbf records appended during the first post", Source::Dbf, Change::Append, 2500, 1},
        {"csv row rewritten, size and time kept", Source::Csv, Change::RewriteKeepingSizeAndTime, 2500, 1},
        {"csv rows cut", Source::Csv, Change::Cut, 2500, 1},
    };
    int64_t scheme = 1;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        portal->Uploads().Clear();
        window.result.clear();
        window.progress.clear();
        const std::string name = "export" + std::to_string(scheme);
        const std::string prefix = "E" + std::to_string(scheme) + "-";
        const auto rows = kv::test::MakeRows(c.rows, prefix, "2024-06-04");
        const auto file = UseSource(0, c.type, rows, scheme, name);
        const std::string readBytes = kv::test::ReadFileBytes(file);

        // What the export holds after the change, and its rows.
        std::vector<SourceRow> later = rows;
        const auto laterFile = m_dir.path() / ("later" + file.extension().string());
        switch (c.change) {
        case Change::None:
        case Change::RewriteKeepingSizeAndTime:
            break;
        case Change::RenameOver:
            later = kv::test::MakeRows(4, "N" + std::to_string(scheme) + "-", "2024-06-05");
            break;
        case Change::Append: {
            const auto more = kv::test::MakeRows(10, "A" + std::to_string(scheme) + "-", "2024-06-05");
            later.insert(later.end(), more.begin(), more.end());
            break;
        }
        case Change::Cut:
            later.resize(c.rows - 700);
            break;
        }
        if (c.type == Source::Csv)
            kv::test::WriteCsvSource(laterFile, later);
        else
            kv::test::WriteDbfSource(laterFile, later);
        std::string laterBytes = kv::test::ReadFileBytes(laterFile);
        if (c.change == Change::RewriteKeepingSizeAndTime) {
            const std::string code = rows[2400].code;
            const size_t at = laterBytes.find(code + ";");
            ASSERT_NE(at, std::string::npos);
            laterBytes[at + code.size() + 1] = 'Z';  // the name's first letter
            std::string renamed = Utf8ToAnsi(later[2400].nameUtf8);
            renamed[0] = 'Z';
            later[2400].nameUtf8 = AnsiToUtf8(renamed);
        }
        if (c.change == Change::Append && c.type == Source::Csv) {
            ASSERT_EQ(laterBytes.compare(0, readBytes.size(), readBytes), 0);  // lines added at the end
        }

        // Set on the fake portal's thread, read here once the run ended.
        std::atomic<bool> copySeen{false};
        portal->Uploads().OnPost("Sale", c.atPost, [&] {
            // The copy the upload reads is private and the only file there.
            EXPECT_EQ(kv::test::ModeOf(UploadFolder()), 0700);
            const auto copies = FilesIn(UploadFolder());
            for (const auto& copy : copies) {
                EXPECT_EQ(kv::test::ModeOf(copy), 0600);
                copySeen = kv::test::ReadFileBytes(copy) == readBytes;
            }
            EXPECT_EQ(copies.size(), 1u);
            switch (c.change) {
            case Change::None:
                break;
            case Change::RenameOver: {
                const auto next = file.parent_path() / "next.tmp";
                kv::test::WriteFileBytes(next, laterBytes);
                std::filesystem::rename(next, file);
                break;
            }
            case Change::Append:
            case Change::Cut:
            case Change::RewriteKeepingSizeAndTime: {
                // In place: the same file (device and inode).
                struct stat before {};
                ASSERT_EQ(::stat(file.c_str(), &before), 0);
                std::FILE* f = std::fopen(file.c_str(), "r+b");
                ASSERT_NE(f, nullptr);
                ASSERT_EQ(std::fwrite(laterBytes.data(), 1, laterBytes.size(), f), laterBytes.size());
                std::fclose(f);
                if (c.change == Change::Cut)
                    std::filesystem::resize_file(file, laterBytes.size());
                if (c.change == Change::RewriteKeepingSizeAndTime) {
                    const struct timespec times[2] = {before.st_atim, before.st_mtim};
                    ASSERT_EQ(::utimensat(AT_FDCWD, file.c_str(), times, 0), 0);
                }
                break;
            }
            }
        });
        EXPECT_TRUE(RunKind(0)) << WideToUtf8(window.result);
        EXPECT_TRUE(copySeen.load());
        // Exactly the rows read before the change arrived.
        EXPECT_EQ(Received("Sale"), Expected(rows));
        EXPECT_TRUE(FilesIn(UploadFolder()).empty());
        if (c.change == Change::None) {
            EXPECT_FALSE(std::filesystem::exists(file));
            EXPECT_EQ(Unzip(ArchiveOf(file)), readBytes);
            ++scheme;
            continue;
        }
        EXPECT_FALSE(std::filesystem::exists(ArchiveOf(file)));
        if (!std::filesystem::exists(file)) {
            ADD_FAILURE() << "the changed export was removed";
            ++scheme;
            continue;
        }
        EXPECT_EQ(kv::test::ReadFileBytes(file), laterBytes);
        EXPECT_NE(window.result.find(L"Файл " + W(file) + L" не архивирован и не удалён"), std::wstring::npos)
            << WideToUtf8(window.result);
        EXPECT_GT(CountInLog(WideToUtf8(L"не архивирован и не удалён")), 0u);

        // The next run sends the export as it is now and archives it.
        portal->Uploads().Clear();
        window.result.clear();
        EXPECT_TRUE(RunKind(0)) << WideToUtf8(window.result);
        EXPECT_EQ(Received("Sale"), Expected(later));
        EXPECT_FALSE(std::filesystem::exists(file));
        EXPECT_EQ(Unzip(ArchiveOf(file)), laterBytes);
        EXPECT_TRUE(FilesIn(UploadFolder()).empty());
        ++scheme;
    }
}

// The reading before the first post is shown on the window's progress line
// and in the log, with the rows checked.
TEST_F(ImportTest, TheCheckingOfALongExportIsShownAsProgress)
{
    const auto rows = kv::test::MakeRows(2500, "P", "2024-06-04");
    UseSource(0, Source::Csv, rows, 1, "progress");
    std::vector<size_t> postsWhenChecked;
    window.onProgress = [&](const std::wstring& text) {
        if (text.find(L"проверено строк") != std::wstring::npos)
            postsWhenChecked.push_back(static_cast<size_t>(portal->Uploads().Posts("Sale")));
    };
    EXPECT_TRUE(RunKind(0));
    EXPECT_NE(std::find(window.progress.begin(), window.progress.end(), L"Выгрузка продаж: проверено строк: 2500"),
              window.progress.end());
    EXPECT_EQ(postsWhenChecked, std::vector<size_t>{0});
    EXPECT_EQ(CountInLog(WideToUtf8(L"Выгрузка Sale: проверено строк: 2500")), 1u);
    EXPECT_EQ(Received("Sale"), Expected(rows));
}

// The upload's copy changed between its checking and its posting (a disk's
// fault, or tampering): no row past those checked is posted, and the kind
// fails naming the copy, never the export at a line where it is right. Rows
// added to the copy, and rows cut from it.
TEST_F(ImportTest, ACopyChangedAfterItsCheckingPostsNoRowPastThoseChecked)
{
    const auto rows = kv::test::MakeRows(2500, "P", "2024-06-04");
    struct Case {
        bool grows;
        const wchar_t* posting;
    } const cases[] = {{true, L"больше"}, {false, L"2300"}};
    int64_t scheme = 1;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.grows ? "rows added" : "rows cut");
        portal->Uploads().Clear();
        window.result.clear();
        const auto file = UseSource(0, Source::Csv, rows, scheme, "changed" + std::to_string(scheme));
        std::filesystem::path copy;
        window.onProgress = [&](const std::wstring& text) {
            if (text.find(L"проверено строк") == std::wstring::npos)
                return;
            const auto files = FilesIn(UploadFolder());
            ASSERT_EQ(files.size(), 1u);
            copy = files[0];
            if (c.grows) {
                std::FILE* f = std::fopen(copy.c_str(), "ab");
                ASSERT_NE(f, nullptr);
                // Past the next portion's end: none of it may go.
                for (int i = 0; i < 600; ++i)
                    std::fprintf(f, "X%d;x;1;04.06.2024\r\n", i);
                std::fclose(f);
            } else {
                // The last 200 rows (23 bytes and their line ends each).
                std::string text = kv::test::ReadFileBytes(copy);
                size_t cut = text.size();
                for (int i = 0; i < 201; ++i)
                    cut = text.rfind("\r\n", cut - 1);
                std::filesystem::resize_file(copy, cut + 2);
            }
        };
        EXPECT_FALSE(RunKind(0));
        window.onProgress = nullptr;
        EXPECT_NE(window.result.find(L"Копия для выгрузки " + W(copy) +
                                     L" изменилась после проверки: строк при проверке 2500, при отправке " + c.posting +
                                     L"; строки сверх проверенных не отправлены"),
                  std::wstring::npos)
            << WideToUtf8(window.result);
        EXPECT_EQ(window.result.find(L"Файл " + W(file) + L", строка"), std::wstring::npos) << WideToUtf8(window.result);
        // The portions before the first row past the checked ones (or, cut,
        // those the copy still held whole) went; none after.
        EXPECT_EQ(portal->Uploads().RowCount("Sale"), 2000u);
        EXPECT_TRUE(std::filesystem::exists(file));
        EXPECT_FALSE(std::filesystem::exists(ArchiveOf(file)));
        ++scheme;
    }
}

// A reading whose rows are a whole number of progress steps (100,000 here)
// tells its last count once, in the log and on the progress line: the step's
// count is already the reading's end.
TEST_F(ImportTest, TheLastCountOfTheCheckingIsToldOnce)
{
    const auto rows = kv::test::MakeRows(100000, "P", "2024-06-04");
    UseSource(0, Source::Csv, rows, 1, "progress");
    EXPECT_TRUE(RunKind(0));
    EXPECT_EQ(std::count(window.progress.begin(), window.progress.end(), L"Выгрузка продаж: проверено строк: 100000"),
              1);
    EXPECT_EQ(CountInLog(WideToUtf8(L"Выгрузка Sale: проверено строк: 100000")), 1u);
    EXPECT_EQ(portal->Uploads().RowCount("Sale"), rows.size());
}

// A copy that a killed run left in the upload folder goes at the next copy;
// a copy of a process that still runs (this one) stays.
TEST_F(ImportTest, ACopyAKilledRunLeftGoesAtTheNextCopy)
{
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0)
        ::_exit(0);
    ASSERT_EQ(::waitpid(child, nullptr, 0), child);
    std::filesystem::create_directories(UploadFolder());
    const auto stale = UploadFolder() / ("export-" + std::to_string(child) + "-AbCdEf");
    const auto running = UploadFolder() / ("export-" + std::to_string(::getpid()) + "-AbCdEf");
    kv::test::WriteFileBytes(stale, "left");
    kv::test::WriteFileBytes(running, "kept");
    UseSource(0, Source::Csv, kv::test::MakeRows(3, "K", "2024-06-04"), 1, "left");
    EXPECT_TRUE(RunKind(0));
    EXPECT_EQ(FilesIn(UploadFolder()), std::vector<std::filesystem::path>{running});
}

// An export of the same name archived twice on one day: the first archive is
// kept as it was and the second file goes into an archive of its own.
// A copy that cannot be written whole (the disk full, a size limit) is an
// error of the copy: nothing of it stays in the upload folder and the export
// is as it was. (In a process of its own, where the size limit stays.)
TEST_F(ImportTest, ACopyThatCannotBeWrittenFailsAndLeavesNothing)
{
    const auto file = m_dir.path() / "export" / "big.csv";
    const std::string bytes(256 * 1024, 'x');
    kv::test::WriteFileBytes(file, bytes);
    std::filesystem::create_directories(UploadFolder());
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::signal(SIGXFSZ, SIG_IGN);
        const struct rlimit limit = {64 * 1024, 64 * 1024};
        if (::setrlimit(RLIMIT_FSIZE, &limit) != 0)
            ::_exit(10);
        int code = 0;
        {
            CUploadSnapshot copy;
            std::wstring error;
            if (copy.Take(W(file), W(UploadFolder()), error))
                code = 11;
            else if (error.find(L"не скопирован для выгрузки") == std::wstring::npos)
                code = 12;
        }
        if (code == 0 && !std::filesystem::is_empty(UploadFolder()))
            code = 13;
        ::_exit(code);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(kv::test::ReadFileBytes(file), bytes);
}

// An upload the data folder has no room for fails its kind before its first
// post, as a write of the upload folder (never a read error of the source):
// the text names the folder, the room needed and the room free. A file needs
// the room of its copy, told before anything is written (the room told
// short) or when the copy cannot be written (the disk full); a query needs
// at least what its spool had taken. Nothing is posted, the export stays as
// it was and nothing is left in the upload folder.
TEST_F(ImportTest, AnUploadWithoutRoomInTheDataFolderFailsBeforeItsFirstPostNamingTheRoom)
{
    enum class Room { ToldShort, Full };
    struct Case {
        const char* name;
        Source type;
        Room room;
    };
    const Case cases[] = {
        {"csv, less room told than its size", Source::Csv, Room::ToldShort},
        {"dbf, less room told than its size", Source::Dbf, Room::ToldShort},
        {"csv, the disk full as the copy is written", Source::Csv, Room::Full},
        {"dbf, the disk full as the copy is written", Source::Dbf, Room::Full},
        {"odbc, the disk full as the spool is written", Source::Odbc, Room::Full},
    };
    struct RoomScope {
        ~RoomScope()
        {
            g_uploadFolderFree = -1;
            g_uploadFolderFull = false;
        }
    } roomScope;
    // Megabytes with one decimal as the user reads them.
    auto megabytes = [](uint64_t bytes, bool up) {
        const uint64_t tenths = (bytes * 10 + (up ? (uint64_t(1) << 20) - 1 : 0)) >> 20;
        return std::to_wstring(tenths / 10) + L"," + std::to_wstring(tenths % 10) + L" МБ";
    };
    int64_t scheme = 1;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        portal->Uploads().Clear();
        window.result.clear();
        const std::string name = "room" + std::to_string(scheme);
        const auto rows = kv::test::MakeRows(2500, "R" + std::to_string(scheme) + "-", "2024-06-04");
        const auto file = UseSource(0, c.type, rows, scheme, name);
        const std::string bytes = c.type == Source::Odbc ? std::string() : kv::test::ReadFileBytes(file);
        const uint64_t free = bytes.size() - 1;
        if (c.room == Room::ToldShort)
            g_uploadFolderFree = static_cast<int64_t>(free);
        else
            g_uploadFolderFull = true;
        EXPECT_FALSE(RunKind(0));
        g_uploadFolderFree = -1;
        g_uploadFolderFull = false;

        EXPECT_EQ(portal->Uploads().Posts("Sale"), 0);
        const std::wstring result = window.result;
        EXPECT_NE(result.find(L"Недостаточно места на диске в папке " + W(UploadFolder())), std::wstring::npos)
            << WideToUtf8(result);
        if (c.type == Source::Odbc) {
            // The room the whole spool takes: its two full portions (the
            // last one stays in memory), each with a head of 16 bytes, as a
            // run with room posts them.
            portal->ClearRequests();
            portal->Uploads().Clear();
            EXPECT_TRUE(RunKind(0)) << WideToUtf8(window.result);
            uint64_t spool = 0;
            int portions = 0;
            for (const auto& request : portal->Requests())
                if (request.method == "POST" && request.path.find("Sale") != std::string::npos && portions++ < 2)
                    spool += 16 + request.body.size();
            EXPECT_EQ(portions, 3);
            EXPECT_NE(result.find(L"для выгрузки нужно " + megabytes(spool, true) + L", свободно "), std::wstring::npos)
                << WideToUtf8(result);
        } else {
            EXPECT_NE(result.find(L"Файл " + W(file) + L" не скопирован для выгрузки"), std::wstring::npos)
                << WideToUtf8(result);
            EXPECT_NE(result.find(L"для выгрузки нужно " + megabytes(bytes.size(), true) + L", свободно "),
                      std::wstring::npos)
                << WideToUtf8(result);
            if (c.room == Room::ToldShort) {
                EXPECT_NE(result.find(L"свободно " + megabytes(free, false) + L"."), std::wstring::npos)
                    << WideToUtf8(result);
            }
            EXPECT_EQ(kv::test::ReadFileBytes(file), bytes);
            EXPECT_FALSE(std::filesystem::exists(ArchiveOf(file)));
        }
        EXPECT_EQ(result.find(L"Ошибка чтения источника"), std::wstring::npos) << WideToUtf8(result);
        EXPECT_EQ(CountInLog(WideToUtf8(L"ошибка чтения источника")), 0u);
        EXPECT_TRUE(FilesIn(UploadFolder()).empty());
        ++scheme;
    }
}

// A file's upload takes no room in the data folder beyond its copy: while
// its portions are posted, the upload folder holds the copy and nothing
// else, open or not.
TEST_F(ImportTest, AFileUploadTakesNoRoomInTheDataFolderBeyondItsCopy)
{
    int64_t scheme = 1;
    for (const Source type : {Source::Csv, Source::Dbf}) {
        SCOPED_TRACE(static_cast<int>(type));
        portal->Uploads().Clear();
        const auto rows = kv::test::MakeRows(2500, "S" + std::to_string(scheme) + "-", "2024-06-04");
        const auto file = UseSource(0, type, rows, scheme, "spooled" + std::to_string(scheme));
        const auto size = static_cast<uintmax_t>(std::filesystem::file_size(file));
        // Each file of the upload folder once (by its inode) with its size:
        // those named there and those open without a name.
        std::map<ino_t, uintmax_t> taken;
        portal->Uploads().OnPost("Sale", 2, [&] {
            for (const auto& named : FilesIn(UploadFolder())) {
                struct stat st {};
                if (::stat(named.c_str(), &st) == 0)
                    taken[st.st_ino] = static_cast<uintmax_t>(st.st_size);
            }
            for (const auto& fd : std::filesystem::directory_iterator("/proc/self/fd")) {
                std::error_code error;
                const auto target = std::filesystem::read_symlink(fd.path(), error);
                struct stat st {};
                if (!error && target.string().find(UploadFolder().string() + "/") == 0 &&
                    ::stat(fd.path().c_str(), &st) == 0)
                    taken[st.st_ino] = static_cast<uintmax_t>(st.st_size);
            }
        });
        EXPECT_TRUE(RunKind(0)) << WideToUtf8(window.result);
        EXPECT_EQ(Received("Sale"), Expected(rows));
        ASSERT_EQ(taken.size(), 1u);
        EXPECT_EQ(taken.begin()->second, size);
        ++scheme;
    }
}

// The copy is taken whole or not at all: an export a producer writes to
// while it is being copied (rows appended, a row cut off in the middle)
// fails the kind with nothing posted, and the export stays for the next run,
// which takes it as it is then.
TEST_F(ImportTest, AnExportWrittenToWhileItIsCopiedFailsItsKindWithNothingPosted)
{
    struct Case {
        const char* name;
        Source type;
        bool torn;  // half a row appended
    };
    const Case cases[] = {
        {"csv rows appended", Source::Csv, false},
        {"csv half a row appended", Source::Csv, true},
        {"dbf records appended", Source::Dbf, false},
    };
    int64_t scheme = 1;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        portal->Uploads().Clear();
        window.result.clear();
        const std::string name = "copied" + std::to_string(scheme);
        const auto rows = kv::test::MakeRows(2500, "C" + std::to_string(scheme) + "-", "2024-06-04");
        const auto file = UseSource(0, c.type, rows, scheme, name);
        const std::string before = kv::test::ReadFileBytes(file);
        // What the producer appends: the lines of more rows (for dBase their
        // records, as bytes after the table's).
        auto more = kv::test::MakeRows(10, "M" + std::to_string(scheme) + "-", "2024-06-05");
        const auto moreFile = m_dir.path() / ("more" + file.extension().string());
        std::string appended;
        if (c.type == Source::Csv) {
            kv::test::WriteCsvSource(moreFile, more);
            const std::string text = kv::test::ReadFileBytes(moreFile);
            appended = text.substr(text.find('\n') + 1);
            if (c.torn)
                appended.resize(appended.find(';') + 3);
        } else {
            kv::test::WriteDbfSource(moreFile, more);
            const std::string table = kv::test::ReadFileBytes(moreFile);
            const size_t header = static_cast<unsigned char>(table[8]) | static_cast<unsigned char>(table[9]) << 8;
            appended = table.substr(header);
        }
        bool appendedDuringCopy = false;
        SetHook(g_duringCopy, [&](const char*) {
            std::FILE* f = std::fopen(file.c_str(), "ab");
            ASSERT_NE(f, nullptr);
            ASSERT_EQ(std::fwrite(appended.data(), 1, appended.size(), f), appended.size());
            std::fclose(f);
            appendedDuringCopy = true;
        });
        EXPECT_FALSE(RunKind(0));
        SetHook(g_duringCopy, nullptr);
        EXPECT_TRUE(appendedDuringCopy);
        EXPECT_EQ(portal->Uploads().Posts("Sale"), 0);
        EXPECT_NE(window.result.find(L"Файл " + W(file) + L" изменялся, пока его копировали для выгрузки"),
                  std::wstring::npos)
            << WideToUtf8(window.result);
        EXPECT_EQ(kv::test::ReadFileBytes(file), before + appended);
        EXPECT_FALSE(std::filesystem::exists(ArchiveOf(file)));
        EXPECT_TRUE(FilesIn(UploadFolder()).empty());
        if (c.type == Source::Csv && !c.torn) {
            // The next run takes the export as it is now.
            std::vector<SourceRow> all = rows;
            all.insert(all.end(), more.begin(), more.end());
            EXPECT_TRUE(RunKind(0)) << WideToUtf8(window.result);
            EXPECT_EQ(Received("Sale"), Expected(all));
            EXPECT_FALSE(std::filesystem::exists(file));
        }
        ++scheme;
    }
}

// An export that is no regular file (a pipe a producer never opens, a
// device) is refused at once with what it is: the run neither waits for a
// writer (holding the exchange lock meanwhile) nor reads without end.
TEST_F(ImportTest, AnExportThatIsNoRegularFileIsRefusedWithoutWaiting)
{
    const auto pipe = m_dir.path() / "export" / "pipe.csv";
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
    struct Case {
        std::filesystem::path export_;
        const wchar_t* what;
    };
    const auto folder = m_dir.path() / "export" / "folder.csv";
    std::filesystem::create_directories(folder);
    const Case cases[] = {{pipe, L"канал"}, {"/dev/zero", L"устройство"}, {folder, L"папка"}};
    int64_t scheme = 1;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.export_.string());
        portal->Uploads().Clear();
        window.result.clear();
        UseSource(0, Source::Csv, kv::test::MakeRows(3, "F", "2024-06-04"), scheme, "fifo" + std::to_string(scheme));
        uploads.GetByType(0)->FileName = W(c.export_);
        auto run = std::async(std::launch::async, [&] { return RunKind(0); });
        if (run.wait_for(std::chrono::seconds(60)) != std::future_status::ready) {
            ADD_FAILURE() << "the run waits on the export";
            // A writer that comes and goes lets the waiting opening end.
            const int fd = ::open(pipe.c_str(), O_WRONLY | O_NONBLOCK);
            if (fd >= 0)
                ::close(fd);
        }
        EXPECT_FALSE(run.get());
        EXPECT_NE(window.result.find(L"Файл " + W(c.export_) + L" не скопирован для выгрузки: это не обычный файл (" +
                                     c.what + L")"),
                  std::wstring::npos)
            << WideToUtf8(window.result);
        EXPECT_EQ(portal->Uploads().Posts("Sale"), 0);
        EXPECT_TRUE(FilesIn(UploadFolder()).empty());
        ++scheme;
    }
    struct stat st {};
    ASSERT_EQ(::lstat(pipe.c_str(), &st), 0);
    EXPECT_TRUE(S_ISFIFO(st.st_mode));
}

// An export that holds the bytes posted when the upload archives it is
// archived and removed whatever else happened to it meanwhile: only
// touched, replaced by a copy of the same bytes, or written over in place
// with the same bytes. It is not sent again at the next run.
TEST_F(ImportTest, AnExportOfTheBytesPostedIsArchivedHoweverItWasTouched)
{
    enum class Touch { Time, RenamedOverByACopy, WrittenOverInPlace };
    const Touch cases[] = {Touch::Time, Touch::RenamedOverByACopy, Touch::WrittenOverInPlace};
    int64_t scheme = 1;
    for (const Touch touch : cases) {
        SCOPED_TRACE(static_cast<int>(touch));
        portal->Uploads().Clear();
        window.result.clear();
        const auto rows = kv::test::MakeRows(2500, "T" + std::to_string(scheme) + "-", "2024-06-04");
        const auto file = UseSource(0, Source::Csv, rows, scheme, "touched" + std::to_string(scheme));
        const std::string bytes = kv::test::ReadFileBytes(file);
        portal->Uploads().OnPost("Sale", 2, [&] {
            switch (touch) {
            case Touch::Time: {
                const struct timespec times[2] = {{0, UTIME_NOW}, {kNow + 60, 0}};
                ASSERT_EQ(::utimensat(AT_FDCWD, file.c_str(), times, 0), 0);
                break;
            }
            case Touch::RenamedOverByACopy: {
                const auto next = file.parent_path() / "next.tmp";
                kv::test::WriteFileBytes(next, bytes);
                std::filesystem::rename(next, file);
                break;
            }
            case Touch::WrittenOverInPlace:
                kv::test::WriteFileBytes(file, bytes);
                break;
            }
        });
        EXPECT_TRUE(RunKind(0)) << WideToUtf8(window.result);
        EXPECT_EQ(Received("Sale"), Expected(rows));
        EXPECT_FALSE(std::filesystem::exists(file));
        EXPECT_EQ(Unzip(ArchiveOf(file)), bytes);
        EXPECT_EQ(window.result.find(L"не архивирован"), std::wstring::npos) << WideToUtf8(window.result);
        // Nothing is sent again.
        portal->Uploads().Clear();
        EXPECT_FALSE(Run(0));
        EXPECT_EQ(portal->Uploads().Posts("Sale"), 0);
        ++scheme;
    }
}

// What a stopped upload left is told in the log or removed at the next
// file's copy: a copy of a process id that now runs another program goes;
// a copy of a process of this program that still runs stays, and so does a
// spool file its stopped run did not take out of the upload folder and an
// export a stopped removal left aside in its folder, each told by name.
TEST_F(ImportTest, WhatAStoppedUploadLeftIsToldOrRemoved)
{
    // A process of another program and one of this program, both running.
    const pid_t other = ::fork();
    ASSERT_GE(other, 0);
    if (other == 0) {
        ::execl("/bin/sleep", "sleep", "60", static_cast<char*>(nullptr));
        ::_exit(127);
    }
    const pid_t same = ::fork();
    ASSERT_GE(same, 0);
    if (same == 0) {
        ::pause();
        ::_exit(0);
    }
    struct Children {
        pid_t a, b;
        ~Children()
        {
            for (const pid_t pid : {a, b}) {
                ::kill(pid, SIGKILL);
                ::waitpid(pid, nullptr, 0);
            }
        }
    } children{other, same};
    // The other program has started once its process shows it.
    for (int i = 0; i < 500 && std::filesystem::read_symlink("/proc/" + std::to_string(other) + "/exe").filename() != "sleep"; ++i)
        ::usleep(10000);

    std::filesystem::create_directories(UploadFolder());
    const auto reused = UploadFolder() / ("export-" + std::to_string(other) + "-AbCdEf");
    const auto running = UploadFolder() / ("export-" + std::to_string(same) + "-AbCdEf");
    const auto spool = UploadFolder() / "KolvaneUploadAbCdEf";
    for (const auto& left : {reused, running, spool})
        kv::test::WriteFileBytes(left, "left");
    const auto file = UseSource(0, Source::Csv, kv::test::MakeRows(3, "K", "2024-06-04"), 1, "left");
    const auto aside = file.parent_path() / ".left.csv.999999999.kv-removing";
    kv::test::WriteFileBytes(aside, "posted");
    UseSource(1, Source::Csv, kv::test::MakeRows(3, "L", "2024-06-04"), 2, "left-purchases");

    // Two kinds of one run look at the folder: what stays is told once, in
    // Russian.
    auto import = NewImport();
    for (const int32_t kind : {0, 1}) {
        bool done = false;
        EXPECT_TRUE(import->ImportSchemeIfValid(kind, UploadFormFlag(kind), done)) << WideToUtf8(window.result);
        EXPECT_TRUE(done);
    }
    EXPECT_TRUE(import->SaveAndFreeParserParams());
    std::vector<std::filesystem::path> stayed = FilesIn(UploadFolder());
    std::sort(stayed.begin(), stayed.end());
    std::vector<std::filesystem::path> expected = {running, spool};
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(stayed, expected);
    EXPECT_EQ(CountInLog(running.string()), 1u) << Log();
    EXPECT_EQ(CountInLog(spool.string()), 1u) << Log();
    EXPECT_EQ(CountInLog(WideToUtf8(L"В папке выгрузки оставлена копия выгрузки процесса " + std::to_wstring(same) +
                                    L", который ещё работает: " + W(running))),
              1u)
        << Log();
    EXPECT_EQ(CountInLog(WideToUtf8(L"В папке выгрузки остался файл очереди выгрузки (её выгрузку остановили раньше, "
                                    L"чем он был удалён): " + W(spool))),
              1u)
        << Log();
    EXPECT_EQ(CountInLog("removed the export copy of an interrupted upload: " + reused.string()), 1u) << Log();
    EXPECT_TRUE(std::filesystem::exists(aside));
    EXPECT_EQ(CountInLog(WideToUtf8(L"Файл " + W(aside) + L" оставлен прерванным удалением выгруженного файла " +
                                    W(file))),
              1u)
        << Log();
}

// What a producer writes by the export's name while the upload removes it
// is never lost: whether it renames a new export over it or appends rows by
// its name as the removal comes, the new file stays under the name (the
// archive holding what was posted) and the next run sends it. An export that
// changes just before it is moved aside for its removal (another renamed
// over it, rows appended in place) goes back under its name, archived but
// not removed, and the next run takes it whole.
TEST_F(ImportTest, WhatAProducerWritesAsTheExportIsRemovedStaysForTheNextRun)
{
    enum class At { Removal, MoveAside };
    enum class Change { RenameOver, AppendByName, AppendInPlace };
    struct Case {
        const char* name;
        At at;
        Change change;
    };
    const Case cases[] = {
        {"a new export renamed over it as it is removed", At::Removal, Change::RenameOver},
        {"rows appended by its name as it is removed", At::Removal, Change::AppendByName},
        {"a new export renamed over it before it is moved aside", At::MoveAside, Change::RenameOver},
        {"rows appended in place before it is moved aside", At::MoveAside, Change::AppendInPlace},
    };
    int64_t scheme = 1;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        portal->Uploads().Clear();
        window.result.clear();
        const std::string name = "removed" + std::to_string(scheme);
        const auto rows = kv::test::MakeRows(5, "R" + std::to_string(scheme) + "-", "2024-06-04");
        const auto file = UseSource(0, Source::Csv, rows, scheme, name);
        const std::string readBytes = kv::test::ReadFileBytes(file);
        std::vector<SourceRow> later = kv::test::MakeRows(3, "N" + std::to_string(scheme) + "-", "2024-06-05");
        const auto laterFile = m_dir.path() / "later.csv";
        kv::test::WriteCsvSource(laterFile, later);
        std::string laterBytes = kv::test::ReadFileBytes(laterFile);
        const std::string appended = "A;appended;1;05.06.2024\r\n";
        if (c.change == Change::AppendInPlace)
            laterBytes = readBytes + appended;
        if (c.change == Change::AppendByName)
            laterBytes = appended;

        bool changed = false;
        auto change = [&] {
            changed = true;
            switch (c.change) {
            case Change::RenameOver:
                std::filesystem::rename(laterFile, file);
                break;
            case Change::AppendByName:
            case Change::AppendInPlace: {
                // A producer that opens the export by its name and appends.
                const int fd = ::open(file.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
                ASSERT_GE(fd, 0);
                EXPECT_EQ(::write(fd, appended.data(), appended.size()), static_cast<ssize_t>(appended.size()));
                ::close(fd);
                break;
            }
            }
        };
        // The export itself, or the name it has while it is removed (in
        // its folder, beginning with its own name).
        const std::string leaf = file.filename().string();
        auto isExport = [&](const char* path) {
            const std::filesystem::path p(path);
            const std::string n = p.filename().string();
            return p.parent_path() == file.parent_path() && (n == leaf || n.rfind("." + leaf + ".", 0) == 0);
        };
        // Set again after the calls on other files.
        std::function<void(const char*)> hook = [&](const char* path) {
            if (isExport(path))
                change();
            else
                SetHook(c.at == At::Removal ? g_beforeUnlink : g_beforeRenameat2, hook);
        };
        portal->Uploads().OnPost("Sale", 1, [&] { SetHook(c.at == At::Removal ? g_beforeUnlink : g_beforeRenameat2, hook); });
        EXPECT_TRUE(RunKind(0)) << WideToUtf8(window.result);
        SetHook(g_beforeUnlink, nullptr);
        SetHook(g_beforeRenameat2, nullptr);
        EXPECT_TRUE(changed);
        EXPECT_EQ(Received("Sale"), Expected(rows));
        // The archive holds what was posted; what the producer wrote is
        // under the export's name, and nothing else is left beside it.
        EXPECT_EQ(Unzip(ArchiveOf(file)), readBytes);
        if (!std::filesystem::exists(file)) {
            ADD_FAILURE() << "what the producer wrote is lost";
            for (const auto& left : FilesIn(file.parent_path()))
                std::filesystem::remove(left);
            ++scheme;
            continue;
        }
        EXPECT_EQ(kv::test::ReadFileBytes(file), laterBytes);
        EXPECT_EQ(FilesIn(file.parent_path()).size(), 2u);
        if (c.at == At::MoveAside) {
            EXPECT_NE(window.result.find(L"Файл " + W(file) + L" архивирован, но не удалён (файл изменился после "
                                                              L"чтения): он будет выгружен при следующем запуске."),
                      std::wstring::npos)
                << WideToUtf8(window.result);
        }
        if (c.change != Change::AppendByName) {
            // The next run sends it whole (rows posted already arrive again).
            portal->Uploads().Clear();
            EXPECT_TRUE(RunKind(0)) << WideToUtf8(window.result);
            if (c.change == Change::AppendInPlace) {
                later = rows;
                later.push_back(SourceRow{"A", "appended", 1, "2024-06-05"});
            }
            EXPECT_EQ(Received("Sale"), Expected(later));
            EXPECT_FALSE(std::filesystem::exists(file));
        }
        for (const auto& left : FilesIn(file.parent_path()))
            std::filesystem::remove(left);
        ++scheme;
    }
}

// Where the system cannot rename without replacing (a file system without
// it, an older kernel, a filter on the call that refuses what it does not
// know), the export is moved aside after a look at the place, and it is
// archived and removed as elsewhere.
TEST_F(ImportTest, AnExportIsRemovedWhereRenamingWithoutReplacingIsRefused)
{
    const struct {
        const char* name;
        int error;
    } cases[] = {{"not on this file system", EINVAL}, {"no such call", ENOSYS}, {"refused by a filter", EPERM}};
    int64_t scheme = 1;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        portal->Uploads().Clear();
        window.result.clear();
        const auto rows = kv::test::MakeRows(3, "F" + std::to_string(scheme) + "-", "2024-06-04");
        const auto file = UseSource(0, Source::Csv, rows, scheme, "refused" + std::to_string(scheme));
        const std::string bytes = kv::test::ReadFileBytes(file);
        g_renameWithoutReplacingRefusal = c.error;
        const bool ran = RunKind(0);
        g_renameWithoutReplacingRefusal = 0;
        EXPECT_TRUE(ran) << WideToUtf8(window.result);
        EXPECT_EQ(Received("Sale"), Expected(rows));
        EXPECT_EQ(Unzip(ArchiveOf(file)), bytes);
        EXPECT_FALSE(std::filesystem::exists(file)) << WideToUtf8(window.result);
        EXPECT_EQ(FilesIn(file.parent_path()).size(), 1u);
        for (const auto& left : FilesIn(file.parent_path()))
            std::filesystem::remove(left);
        ++scheme;
    }
}

// A name aside that a killed run left (of the same process id: a process
// of a container or a service often gets the same one again) is no reason
// to keep the export: it is moved under another name aside and removed, and
// what the killed run left stays as it is.
TEST_F(ImportTest, AnExportIsRemovedBesideWhatAKilledRemovalLeft)
{
    const auto rows = kv::test::MakeRows(3, "K", "2024-06-04");
    const auto file = UseSource(0, Source::Csv, rows, 1, "killed");
    const std::string bytes = kv::test::ReadFileBytes(file);
    const auto leftover =
        file.parent_path() / ("." + file.filename().string() + "." + std::to_string(::getpid()) + ".kv-removing");
    kv::test::WriteFileBytes(leftover, "G;left;1;04.06.2024\r\n");
    EXPECT_TRUE(RunKind(0)) << WideToUtf8(window.result);
    EXPECT_EQ(Received("Sale"), Expected(rows));
    EXPECT_EQ(Unzip(ArchiveOf(file)), bytes);
    EXPECT_FALSE(std::filesystem::exists(file)) << WideToUtf8(window.result);
    EXPECT_EQ(kv::test::ReadFileBytes(leftover), "G;left;1;04.06.2024\r\n");
    EXPECT_EQ(FilesIn(file.parent_path()).size(), 2u);
}

TEST_F(ImportTest, TwoExportsOfOneNameOnOneDayAreBothArchived)
{
    const auto first = kv::test::MakeRows(3, "A", "2024-06-04");
    const auto file = UseSource(0, Source::Csv, first, 1, "продажи");
    const std::string firstBytes = kv::test::ReadFileBytes(file);
    EXPECT_TRUE(Run(0));
    ASSERT_FALSE(std::filesystem::exists(file));
    const std::string firstArchive = kv::test::ReadFileBytes(ArchiveOf(file));

    const auto second = kv::test::MakeRows(5, "B", "2024-06-04");
    UseSource(0, Source::Csv, second, 2, "продажи");
    const std::string secondBytes = kv::test::ReadFileBytes(file);
    ASSERT_NE(firstBytes, secondBytes);
    EXPECT_TRUE(Run(0));
    EXPECT_FALSE(std::filesystem::exists(file));
    EXPECT_EQ(kv::test::ReadFileBytes(ArchiveOf(file)), firstArchive);
    const auto secondArchive = file.parent_path() / "продажи_обработан_2024-06-10_2.zip";
    ASSERT_TRUE(std::filesystem::exists(secondArchive));

    // Each archive holds its own copy of the export.
    const auto unpack = [&](const std::filesystem::path& archive, const std::string& name) {
        const auto to = m_dir.path() / name;
        const std::string command = "LC_ALL=C unzip -p '" + archive.string() + "' > '" + to.string() + "'";
        EXPECT_EQ(std::system(command.c_str()), 0);
        return kv::test::ReadFileBytes(to);
    };
    EXPECT_EQ(unpack(ArchiveOf(file), "one.csv"), firstBytes);
    EXPECT_EQ(unpack(secondArchive, "two.csv"), secondBytes);

    // A third on the same day takes the next name.
    UseSource(0, Source::Csv, kv::test::MakeRows(2, "C", "2024-06-04"), 3, "продажи");
    EXPECT_TRUE(Run(0));
    EXPECT_TRUE(std::filesystem::exists(file.parent_path() / "продажи_обработан_2024-06-10_3.zip"));
    EXPECT_EQ(kv::test::ReadFileBytes(ArchiveOf(file)), firstArchive);
}

// --- a portion the portal refuses -------------------------------------------------

TEST_F(ImportTest, ARefusedPortionKeepsTheFileAndTheNextRunSendsEveryRow)
{
    const auto rows = kv::test::MakeRows(2500, "G", "2024-06-03");
    const auto file = UseSource(0, Source::Csv, rows, 1, "продажи");
    portal->Uploads().RefusePortion("Sale", 2);
    EXPECT_TRUE(Run(0));
    EXPECT_TRUE(std::filesystem::exists(file));
    EXPECT_FALSE(std::filesystem::exists(ArchiveOf(file)));
    EXPECT_EQ(portal->Uploads().Posts("Sale"), 2);
    EXPECT_NE(window.result.find(L"Порция 2 (строки 1001-2000) не принята сервером: Порция не принята."),
              std::wstring::npos)
        << WideToUtf8(window.result);
    EXPECT_EQ(window.result.find(L"Ошибок нет"), std::wstring::npos);

    // The next run sends the whole file; the portal then holds every row,
    // those of the first portion twice.
    EXPECT_TRUE(Run(0));
    EXPECT_FALSE(std::filesystem::exists(file));
    EXPECT_TRUE(std::filesystem::exists(ArchiveOf(file)));
    const auto received = Received("Sale");
    EXPECT_EQ(received.size(), 3500u);
    EXPECT_EQ(std::set<std::string>(received.begin(), received.end()).size(), 2500u);
    const auto expected = Expected(rows);
    EXPECT_EQ(std::set<std::string>(received.begin(), received.end()),
              std::set<std::string>(expected.begin(), expected.end()));
    EXPECT_EQ(portal->Uploads().Repeats("Sale").size(), 1000u);
}

// A portion that fails is told in the words of every failed request (never
// the transfer library's); one whose answer is lost after the portal took it
// went out once, not again by the transfer library.
TEST_F(ImportTest, AFailedPortionIsToldAsEveryRequestIsAndALostAnswerIsNotSentAgain)
{
    using Fault = kv::fakes::FakePortal::Fault;
    const auto rows = kv::test::MakeRows(6, "L", "2024-06-03");
    const auto file = UseSource(0, Source::Csv, rows, 1, "продажи");
    const struct {
        const char* name;
        Fault fault;
        size_t taken;  // portions the portal carried out
        const wchar_t* told;
        bool unknown;  // no answer of the portal's own came
    } cases[] = {
        {"a lost answer", Fault::DropAnswer("POST"), 1, L"ответ на него потерян", true},
        {"a gateway's 504 after the portal took it", Fault::GatewayAnswer(504, "POST"), 1, L"ответил ошибкой 504",
         true},
        {"a gateway's page", Fault::Http(502, "<html>Bad Gateway</html>"), 0, L"ответил ошибкой 502", true},
        {"the portal's failure", Fault::Http(500, ""), 0, L"ответил ошибкой 500", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        portal->ClearFaults();
        portal->ClearRequests();
        portal->Uploads().Clear();
        portal->SetFault("Sale", c.fault);
        window.result.clear();
        EXPECT_TRUE(Run(0));
        EXPECT_EQ(portal->RequestCount("Sale"), 1u);
        EXPECT_EQ(static_cast<size_t>(portal->Uploads().Posts("Sale")), c.taken);
        EXPECT_EQ(portal->Uploads().Rows("Sale").size(), c.taken * rows.size());
        const std::wstring result = window.result;
        // One text: either the portal did not take the portion, or its
        // answer never came and the period goes again at the next run;
        // never both, never that the portal took it.
        const std::wstring lead = c.unknown ? L"Порция 1 (строки 1-6) отправлена, но ответ на неё потерян: "
                                            : L"Порция 1 (строки 1-6) не принята сервером: ";
        EXPECT_NE(result.find(lead + L"Сервер обмена данными https://127.0.0.1:"), std::wstring::npos)
            << WideToUtf8(result);
        EXPECT_EQ(result.find(L"период будет отправлен повторно при следующем запуске") != std::wstring::npos,
                  c.unknown)
            << WideToUtf8(result);
        if (c.unknown) {
            EXPECT_EQ(result.find(L"не принята"), std::wstring::npos) << WideToUtf8(result);
            EXPECT_EQ(result.find(L"принял"), std::wstring::npos) << WideToUtf8(result);
            EXPECT_EQ(result.find(L"проверьте"), std::wstring::npos) << WideToUtf8(result);
        }
        EXPECT_NE(result.find(c.told), std::wstring::npos) << WideToUtf8(result);
        EXPECT_EQ(result.find(L"HTTP error"), std::wstring::npos) << WideToUtf8(result);
        EXPECT_EQ(result.find(L"Ошибок нет"), std::wstring::npos) << WideToUtf8(result);
        EXPECT_TRUE(std::filesystem::exists(file));
    }
    portal->ClearFaults();
}

// The portal's own message about a refused portion reaches the result as it
// came: characters outside the ANSI code page kept, a long run without
// blanks with nothing invisible put into it.
TEST_F(ImportTest, ThePortalsMessageAboutAPortionReachesTheResultAsItCame)
{
    using Fault = kv::fakes::FakePortal::Fault;
    const auto rows = kv::test::MakeRows(6, "L", "2024-06-03");
    UseSource(0, Source::Csv, rows, 1, "продажи");
    const std::string run(90, 'x');
    const struct {
        const char* name;
        std::string message;  // UTF-8, as the portal sends it
        std::wstring told;
    } cases[] = {
        {"outside the code page", "Цена ≠ прайс ✓", L"Цена ≠ прайс ✓"},
        {"a long run", "Ключ " + run + " не найден", L"Ключ " + std::wstring(90, L'x') + L" не найден"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        portal->ClearFaults();
        portal->SetFault("Sale", Fault::Http(400, "{\"Message\":\"" + c.message + "\"}"));
        window.result.clear();
        EXPECT_TRUE(Run(0));
        const std::wstring result = window.result;
        EXPECT_NE(result.find(L"Порция 1 (строки 1-6) не принята сервером: " + c.told + L"."), std::wstring::npos)
            << WideToUtf8(result);
        EXPECT_EQ(result.find(L'\u200B'), std::wstring::npos) << WideToUtf8(result);
    }
    portal->ClearFaults();
}

TEST_F(ImportTest, TheResultIsFalseOnlyWhenAnUploadThatRanFailed)
{
    // The result of each call, and whether the kind ran.
    const auto run = [&](int32_t kind) {
        auto import = NewImport();
        bool done = false;
        const bool succeeded = import->ImportSchemeIfValid(kind, false, done);
        EXPECT_TRUE(import->SaveAndFreeParserParams());
        return std::make_pair(succeeded, done);
    };
    using Result = std::pair<bool, bool>;
    EXPECT_EQ(run(1), Result(true, false));  // no loader: nothing failed

    UseSource(1, Source::Csv, kv::test::MakeRows(3), 1);
    portal->Uploads().RefusePortion("Purchase", 1);
    EXPECT_EQ(run(1), Result(false, true));
    EXPECT_EQ(run(1), Result(true, true));

    // A data gap's period was taken but the regular period that follows it
    // was refused: the kind failed.
    auto rows = kv::test::MakeRows(2, "M", "2024-03-15");
    const auto june = kv::test::MakeRows(4, "J", "2024-06-05");
    rows.insert(rows.end(), june.begin(), june.end());
    UseSource(0, Source::Odbc, rows, 2);
    AddGap(9, "GoodsSale", kMarch1, kEndOfMarch);
    portal->Uploads().RefusePortion("Sale", 2);
    EXPECT_EQ(run(0), Result(false, true));
    EXPECT_EQ(Executed("DataGap", 9), 1);
    EXPECT_EQ(portal->Uploads().Posts("Sale"), 2);
    EXPECT_EQ(run(0), Result(true, true));
    EXPECT_EQ(Received("Sale"), Expected(rows));
}

TEST_F(ImportTest, ARunVisitsTheKindsInTheirOrderAndGoesOnPastAFailedOne)
{
    // Kinds 3 and 5 have no loader; the purchases are refused.
    UseSource(0, Source::Csv, kv::test::MakeRows(3), 1);
    UseSource(1, Source::Csv, kv::test::MakeRows(3), 2);
    UseSource(2, Source::Csv, kv::test::MakeRows(3), 3);
    UseSource(4, Source::Csv, kv::test::MakeRows(3), 4);
    portal->Uploads().RefusePortion("Purchase", 1);
    const auto progress = [](int32_t kind, bool flag) { return L"Выгрузка " + BinderTypeName(kind, flag) + L" ..."; };

    RecordingWindow all;
    auto import = NewImport(&all);
    const CKVWebServiceImport::RunResult run = import->ImportAll();
    EXPECT_TRUE(import->SaveAndFreeParserParams());
    EXPECT_TRUE(run.ran);
    EXPECT_EQ(run.failed, std::vector<int32_t>{1});
    // Purchases, sales, then goods in the directory form, then stock.
    EXPECT_EQ(all.progress, (std::vector<std::wstring>{progress(1, false), progress(0, false), progress(2, true),
                                                       progress(4, false)}));
    EXPECT_EQ(portal->Uploads().RowCount("Sale"), 3u);
    EXPECT_EQ(portal->Uploads().RowCount("GoodsList"), 3u);
    EXPECT_EQ(portal->Uploads().RowCount("StockBalance"), 3u);

    // Only the kinds the run wants; the refused purchases go this time.
    RecordingWindow some;
    import = NewImport(&some);
    std::vector<int32_t> asked;
    const auto onlyPurchases = import->ImportAll([&](int32_t kind) {
        asked.push_back(kind);
        return kind == 1;
    });
    EXPECT_TRUE(import->SaveAndFreeParserParams());
    EXPECT_EQ(asked, (std::vector<int32_t>{1, 0, 2, 3, 4, 5}));
    EXPECT_TRUE(onlyPurchases.ran);
    EXPECT_TRUE(onlyPurchases.failed.empty());
    EXPECT_EQ(some.progress, std::vector<std::wstring>{progress(1, false)});
    EXPECT_EQ(portal->Uploads().RowCount("Purchase"), 3u);

    // A run that wants no kind ran none.
    import = NewImport();
    const auto none = import->ImportAll([](int32_t) { return false; });
    EXPECT_TRUE(import->SaveAndFreeParserParams());
    EXPECT_FALSE(none.ran);
    EXPECT_TRUE(none.failed.empty());
}

TEST_F(ImportTest, ARefusedPortionKeepsTheStoredDateAndTheNextRunSendsThePeriodAgain)
{
    auto rows = kv::test::MakeRows(1800, "A", "2024-05-31");
    const auto june = kv::test::MakeRows(700, "B", "2024-06-04");
    rows.insert(rows.end(), june.begin(), june.end());
    UseSource(4, Source::Odbc, rows, 1);
    {
        auto import = NewImport();
        import->SetDateForParserAndScheme(GuidToBracedUpperString(CParserODBC::Guid), 1, kMay30End);
        ASSERT_TRUE(import->SaveAndFreeParserParams());
    }
    portal->Uploads().RefusePortion("StockBalance", 2);
    EXPECT_TRUE(Run(4));
    EXPECT_EQ(StoredDate(CParserODBC::Guid, 1), kMay30End);
    EXPECT_EQ(portal->Uploads().RowCount("StockBalance"), 1000u);

    EXPECT_TRUE(Run(4));
    EXPECT_EQ(StoredDate(CParserODBC::Guid, 1), kEndOfToday);
    const auto received = Received("StockBalance");
    const auto expected = Expected(rows);
    EXPECT_EQ(std::set<std::string>(received.begin(), received.end()),
              std::set<std::string>(expected.begin(), expected.end()));
    EXPECT_EQ(received.size(), 3500u);
    EXPECT_EQ(portal->Uploads().RowsInPeriod("StockBalance", "DocDate", "2024-05-31", "2024-05-31 23:59:59"), 2800u);
}

// --- the period ---------------------------------------------------------------------

TEST_F(ImportTest, ThePeriodFollowsTheLastUploadOrStartsWithTheMonth)
{
    struct Case {
        int64_t stored;
        int64_t from;
        const char* corrected;  // a correction line expected in the log, or null
    };
    const Case cases[] = {
        {kMay30End, kMay31, nullptr},       // the day after the last upload
        {0, kJune1, nullptr},               // nothing uploaded yet: the month
        {kJuly1, kToday, "Корректировка даты с 10.06.2024 00:00:00"},       // a date in the future
        {kEndOfToday, kToday, "Корректировка даты с 10.06.2024 00:00:00"},  // uploaded today already
    };
    for (const auto& c : cases) {
        auto import = NewImport();
        if (c.stored)
            import->SetDateForParserAndScheme(GuidToBracedUpperString(CParserODBC::Guid), 3, c.stored);
        CParserODBC parser;
        CParserSchemesStore schemes;
        CParserSchemesItem scheme;
        scheme.ParserGUID = GuidToBracedUpperString(CParserODBC::Guid);
        CSettingsGoodsMoveItem item;
        item.IdScheme = 3;
        const size_t corrections = CountInLog("Корректировка даты с ");
        EXPECT_FALSE(import->SetParserDates(schemes, &item, &scheme, 0, &parser));
        EXPECT_EQ(parser.DateFrom, c.from) << c.stored;
        EXPECT_EQ(parser.DateTo, kEndOfToday) << c.stored;
        EXPECT_EQ(CountInLog("Корректировка даты с ") - corrections, c.corrected ? 1u : 0u);
        if (c.corrected) {
            EXPECT_GT(CountInLog(c.corrected), 0u);
        }
    }
    EXPECT_GT(CountInLog("Time64AddDays LastDate=31.05.2024 23:59:59"), 0u);
    EXPECT_GT(CountInLog("GetFirstDateOfMonth LastDate=01.06.2024 00:00:00"), 0u);
    EXPECT_GT(CountInLog("DateTo=10.06.2024 23:59:59"), 0u);
}

TEST_F(ImportTest, DayAndMonthStartsAndKindTables)
{
    EXPECT_EQ(StartOfDay(kNow), kToday);
    EXPECT_EQ(StartOfMonth(kNow), kJune1);
    EXPECT_EQ(StartOfMonth(kEndOfMarch), kMarch1);
    EXPECT_EQ(StartOfDay(kToday), kToday);
    const int expected[] = {5, 4, 2, 7, 6, 1, 0, 0};
    for (int kind = 0; kind < 8; ++kind)
        EXPECT_EQ(DataKindOfBinderType(kind), expected[kind]) << kind;
    EXPECT_EQ(BinderTypeName(0, false), L"продаж");
    EXPECT_EQ(BinderTypeName(3, true), L"справочника поставщиков");
    EXPECT_EQ(BinderTypeName(4, false), L"остатки");
    EXPECT_EQ(BinderTypeName(6, true), L"");
}

// --- data gaps ------------------------------------------------------------------------

TEST_F(ImportTest, ADataGapGivesThePeriodAndIsDoneOnlyOnceItsRowsArrived)
{
    const auto march = kv::test::MakeRows(40, "M", "2024-03-15");
    const auto june = kv::test::MakeRows(30, "J", "2024-06-05");
    auto rows = march;
    rows.insert(rows.end(), june.begin(), june.end());
    UseSource(0, Source::Odbc, rows, 1);
    AddGap(7, "goodssale", kMarch1, kEndOfMarch);
    AddGap(8, "GoodsSale", kMarch1, kEndOfMarch, 999);  // another installation's
    EXPECT_TRUE(HasUnexecutedDataGaps());

    // Refused: the gap stays, nothing else runs, no date is stored.
    portal->Uploads().RefusePortion("Sale", 1);
    EXPECT_TRUE(Run(0));
    EXPECT_EQ(Executed("DataGap", 7), 0);
    EXPECT_EQ(portal->Uploads().Posts("Sale"), 1);
    EXPECT_EQ(StoredDate(CParserODBC::Guid, 1), 0);

    // Taken: the gap's period, then the regular one in a second run.
    EXPECT_TRUE(Run(0));
    EXPECT_EQ(Executed("DataGap", 7), 1);
    EXPECT_EQ(Executed("DataGap", 8), 0);
    EXPECT_EQ(portal->Uploads().Posts("Sale"), 3);
    EXPECT_EQ(portal->Uploads().RowsInPeriod("Sale", "DocDate", "2024-03-01", "2024-03-31 23:59:59"), 40u);
    EXPECT_EQ(portal->Uploads().RowsInPeriod("Sale", "DocDate", "2024-06-01", "2024-06-10 23:59:59"), 30u);
    EXPECT_EQ(Received("Sale"), Expected(rows));
    // The regular run stored its end; the gap's did not move the date.
    EXPECT_EQ(StoredDate(CParserODBC::Guid, 1), kEndOfToday);
    EXPECT_EQ(CountInLog("Установка дат полученных с сервера (DataGapList)"), 2u);
}

TEST_F(ImportTest, ADataGapForAFileLoaderIsAnsweredWithAClientErrorAndDone)
{
    const auto rows = kv::test::MakeRows(5);
    const auto file = UseSource(0, Source::Csv, rows, 1);
    AddGap(3, "GoodsSale", kMarch1, kEndOfMarch);
    EXPECT_TRUE(Run(0));
    EXPECT_EQ(Executed("DataGap", 3), 1);
    const auto errors = ClientErrors();
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0].body, "{\"Message\":\"Data gap doesn't support\",\"Details\":\"ParserCSV установка интервала дат "
                              "не поддерживается.\",\"DataType\":\"GoodsSale\"}");
    // The file went once, without a period, and was archived.
    EXPECT_EQ(Received("Sale"), Expected(rows));
    EXPECT_EQ(portal->Uploads().Posts("Sale"), 1);
    EXPECT_FALSE(std::filesystem::exists(file));
}

// --- data queries ------------------------------------------------------------------------

TEST_F(ImportTest, ADataQueryReplacesTheScriptOnceItsRowsArrived)
{
    UseSource(0, Source::Odbc, kv::test::MakeRows(4, "R", "2024-06-02"), 1);
    const auto special = kv::test::MakeRows(6, "Q", "2023-01-01");
    ASSERT_TRUE(odbc->Fill(special, "special"));
    const std::string query = "SELECT code, name, qty, day FROM special ORDER BY code";
    AddQuery(5, "GoodsSale", query);
    auto scriptOfScheme = [&] {
        CParserSchemesStore schemes;
        schemes.Load();
        CParserODBCBinder binder;
        const auto data = schemes.FindById(1)->GetData();
        EXPECT_TRUE(binder.LoadFromJson(reinterpret_cast<const char*>(data.data()), data.size()));
        return binder.GetSqlScript();
    };
    const std::string regular = scriptOfScheme();

    // Refused: the query stays pending and the loader keeps its script.
    portal->Uploads().RefusePortion("Sale", 1);
    EXPECT_TRUE(Run(0));
    EXPECT_EQ(Executed("DataQuery", 5), 0);
    EXPECT_EQ(scriptOfScheme(), regular);

    portal->Uploads().Clear();
    EXPECT_TRUE(Run(0));
    EXPECT_EQ(Executed("DataQuery", 5), 1);
    EXPECT_EQ(scriptOfScheme(), query);
    EXPECT_EQ(Received("Sale"), Expected(special));
    EXPECT_GT(CountInLog("с сервера заменяет сценарий загрузчика"), 0u);
}

TEST_F(ImportTest, AQueryThatIsNoSingleSelectIsRefusedAndTheRegularScriptRuns)
{
    // Rows of today: every run's period holds them.
    const auto rows = kv::test::MakeRows(4, "R", "2024-06-10");
    UseSource(0, Source::Odbc, rows, 1);
    AddQuery(6, "GoodsSale", "DELETE FROM t_kind0");
    AddQuery(7, "GoodsSale", "SELECT 1; DROP TABLE t_kind0");
    EXPECT_TRUE(Run(0));
    EXPECT_EQ(Executed("DataQuery", 6), 1);
    EXPECT_EQ(Received("Sale"), Expected(rows));
    EXPECT_TRUE(Run(0));
    EXPECT_EQ(Executed("DataQuery", 7), 1);
    const auto errors = ClientErrors();
    ASSERT_EQ(errors.size(), 2u);
    EXPECT_NE(errors[0].body.find("\"Message\":\"Data query rejected\""), std::string::npos);
    // The table is intact: the second run read its rows again.
    EXPECT_EQ(portal->Uploads().RowCount("Sale"), 8u);
}

TEST_F(ImportTest, AQueryForAFileLoaderStaysPending)
{
    const auto rows = kv::test::MakeRows(3);
    UseSource(0, Source::Csv, rows, 1);
    AddQuery(5, "GoodsSale", "SELECT 1");
    EXPECT_TRUE(Run(0));
    EXPECT_EQ(Executed("DataQuery", 5), 0);
    EXPECT_EQ(Received("Sale"), Expected(rows));
}

// --- failures -------------------------------------------------------------------------------

TEST_F(ImportTest, ASourceThatDoesNotOpenIsReportedAndChangesNothing)
{
    // An ODBC source whose driver is missing, and a damaged dBase table.
    CParserODBCBinder binder;
    binder.SetConnectionString("DRIVER={No Such Driver};Database=/nowhere.db;");
    binder.SetSqlScript("select 1");
    AddScheme(1, 4, CParserODBC::Guid, binder.SaveToJson(), L"");
    const auto dbf = m_dir.path() / "export" / "goods.dbf";
    kv::test::WriteFileBytes(dbf, "this is no dBase table");
    CParserDBFBinder dbfBinder;
    AddScheme(2, 2, CParserDBF::Guid, dbfBinder.SaveToJson(), W(dbf));

    EXPECT_TRUE(Run(4));
    EXPECT_TRUE(Run(2, true));
    // The stored period end did not move for the source that did not open.
    EXPECT_EQ(StoredDate(CParserODBC::Guid, 1), 0);
    EXPECT_TRUE(std::filesystem::exists(dbf));
    const auto errors = ClientErrors();
    ASSERT_EQ(errors.size(), 2u);
    EXPECT_NE(errors[0].body.find("\"Message\":\"ParserODBC open error\""), std::string::npos);
    EXPECT_NE(errors[0].body.find("\"DataType\":\"StockBalance\""), std::string::npos);
    EXPECT_NE(errors[1].body.find("\"Message\":\"ParserDBF open error\""), std::string::npos);
    EXPECT_NE(errors[1].body.find("\"DataType\":\"Goods\""), std::string::npos);
    EXPECT_EQ(window.result.find(L"Ошибок нет"), std::wstring::npos);
    EXPECT_NE(window.result.find(L"Ошибка открытия файла"), std::wstring::npos) << WideToUtf8(window.result);
    EXPECT_EQ(portal->Uploads().RowCount("StockBalance") + portal->Uploads().RowCount("GoodsList"), 0u);
}

// The database refuses the end of the uploaded period: the kind's upload
// fails with that error in place of "Ошибок нет", the stored date stays and
// the next run sends the period again. A kind without a period is not
// touched by it.
TEST_F(ImportTest, APeriodEndTheDatabaseRefusesFailsTheKind)
{
    const auto stock = kv::test::MakeRows(3, "S", "2024-06-05");
    UseSource(4, Source::Odbc, stock, 1);
    const auto goods = UseSource(2, Source::Csv, kv::test::MakeRows(2), 2);
    {
        auto import = NewImport();
        import->SetDateForParserAndScheme(GuidToBracedUpperString(CParserODBC::Guid), 1, kMay30End);
        ASSERT_TRUE(import->SaveAndFreeParserParams());
    }
    auto import = NewImport();
    store.db().exec("PRAGMA query_only = 1;");
    const CKVWebServiceImport::RunResult run = import->ImportAll();
    EXPECT_FALSE(import->SaveAndFreeParserParams());
    store.db().exec("PRAGMA query_only = 0;");

    EXPECT_EQ(run.failed, std::vector<int32_t>{4});
    EXPECT_EQ(portal->Uploads().RowCount("StockBalance"), 3u);
    EXPECT_TRUE(std::filesystem::exists(ArchiveOf(goods)));
    const std::wstring& result = window.result;
    const size_t block = result.find(L"Импорт остатки: из источника Учёт аптеки");
    ASSERT_NE(block, std::wstring::npos) << WideToUtf8(result);
    EXPECT_EQ(result.find(L"Ошибок нет", block), std::wstring::npos) << WideToUtf8(result);
    // In Russian; SQLite's text is in the log only.
    EXPECT_NE(result.find(L"Дата конца выгруженного периода не сохранена: база данных программы открыта только для "
                          L"чтения (нет права записи в папку данных программы или в её файл). Подробности записаны в "
                          L"журнал программы. Период будет отправлен повторно.",
                          block),
              std::wstring::npos)
        << WideToUtf8(result);
    EXPECT_EQ(result.find(L"readonly"), std::wstring::npos) << WideToUtf8(result);
    EXPECT_EQ(StoredDate(CParserODBC::Guid, 1), kMay30End);

    EXPECT_TRUE(Run(4));
    EXPECT_EQ(StoredDate(CParserODBC::Guid, 1), kEndOfToday);
    EXPECT_EQ(portal->Uploads().RowCount("StockBalance"), 6u);
}

TEST_F(ImportTest, AFailedLogInEndsTheImportWithoutUpload)
{
    const auto file = UseSource(1, Source::Csv, kv::test::MakeRows(3), 1);
    settings.password = L"неверный";
    EXPECT_TRUE(Run(1));
    EXPECT_EQ(CountInLog("Ошибка при попытке подключения к серверу."), 1u);
    EXPECT_EQ(portal->Uploads().Posts("Purchase"), 0);
    EXPECT_TRUE(std::filesystem::exists(file));
}

TEST_F(ImportTest, TheArchiveIsNamedAfterTheFileAndTheDay)
{
    const auto file = m_dir.path() / "export" / "Продажи май.csv";
    kv::test::WriteFileBytes(file, "a;b\r\n1;2\r\n");
    // The export's own time, which its archive's entry keeps.
    std::tm written{};
    written.tm_year = 2020 - 1900;
    written.tm_mon = 2;
    written.tm_mday = 4;
    written.tm_hour = 5;
    written.tm_min = 6;
    written.tm_sec = 8;
    written.tm_isdst = -1;
    const struct timespec times[2] = {{std::mktime(&written), 0}, {std::mktime(&written), 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, file.c_str(), times, 0), 0);
    auto import = NewImport();
    CUploadSnapshot copy;
    std::wstring error;
    ASSERT_TRUE(copy.Take(W(file), W(UploadFolder()), error)) << WideToUtf8(error);
    EXPECT_TRUE(import->SendFileToArchive(copy));
    EXPECT_FALSE(std::filesystem::exists(file));
    const auto archive = m_dir.path() / "export" / "Продажи май_обработан_2024-06-10.zip";
    EXPECT_TRUE(std::filesystem::exists(archive));
    EXPECT_GT(CountInLog("Архивация обработанного файла "), 0u);
    // The entry is named after the export, not its copy.
    const std::string list = "LC_ALL=C unzip -Z1 '" + archive.string() + "' > '" + (m_dir.path() / "list").string() + "'";
    EXPECT_EQ(std::system(list.c_str()), 0);
    const std::string entries = kv::test::ReadFileBytes(m_dir.path() / "list");
    EXPECT_NE(entries.find(AnsiToOem866(WideToAnsi(L"Продажи май.csv"))), std::string::npos) << entries;
    EXPECT_EQ(entries.find("export-"), std::string::npos) << entries;
    const std::string dated = "LC_ALL=C unzip -Z -T '" + archive.string() + "' > '" + (m_dir.path() / "list").string() + "'";
    EXPECT_EQ(std::system(dated.c_str()), 0);
    const std::string details = kv::test::ReadFileBytes(m_dir.path() / "list");
    EXPECT_NE(details.find("20200304.050608"), std::string::npos) << details;
    // A file that is gone cannot be packed and nothing is deleted.
    std::wstring warning;
    EXPECT_FALSE(import->SendFileToArchive(copy, &warning));
    EXPECT_NE(warning.find(L"не архивирован и не удалён"), std::wstring::npos);
}

}  // namespace
