// 100,000 acts of an encrypted database loaded into the acts grid's row
// store and shown (the display texts of a screenful of rows), then an
// any-word search and a sort over them, beside Debian's sqlcipher command-line
// tool printing the same SELECT to /dev/null with the same raw key.
#include <benchmark/benchmark.h>

#include <malloc.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>

#include "Dialogs/grid/ConcreteGrids.h"
#include "Dialogs/grid/GridData.h"
#include "Dialogs/grid/GridInfo.h"
#include "SQLiteCpp/SQLiteCpp.h"
#include "shared/TextConv.h"

namespace {

// Measures the acts grid from SQL to screen: loading, showing, searching and sorting, with the
// sqlcipher tool as the yardstick for the load. Acts() builds one encrypted database on first use,
// and the benchmarks share it and its SELECT text. Each of the grid benchmarks makes its own
// ActsGrid, which takes its layout from the XML resource, and then fills it with LoadFromSql().
// Table scripts, the SELECT and the layout are read from the source tree, so KV_SOURCE_DIR must
// point to it.
constexpr int kActs = 100000;
// The x'...' form hands SQLCipher the 32 key bytes as 64 hex digits, so no key is derived from a
// passphrase on opening. The database and the command-line script must use the same text.
const char* const kKey = "x'2b7e151628aed2a6abf7158809cf4f3c762e7160f38b4da56a784d9045190cfe'";

// A file that can't be opened gives an empty text.
std::string ReadSource(const std::string& relative)
{
    std::ifstream in(std::string(KV_SOURCE_DIR) + "/" + relative, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Archive entries are in the ANSI code page.
std::string AsArchiveText(const std::string& utf8)
{
    return WideToAnsi(Utf8ToWide(utf8));
}

// Owns the scratch folder, the open connection and the SELECT text; the rows are generated by
// formula, so each run measures the same data.
class ActsDatabase {
public:
    ActsDatabase()
    {
        char templ[] = "/tmp/kv_bench_grid_XXXXXX";
        if (!mkdtemp(templ))
            std::abort();
        m_dir = templ;
        m_path = m_dir / "acts.db3";
        db = std::make_unique<SQLite::Database>(m_path.string(), SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE);
        // The key has to be set before the first statement that touches the file, here the table
        // scripts.
        db->exec(std::string("PRAGMA key = \"") + kKey + "\";");
        for (const char* table : {"ProdActList.sql", "CompanyList.sql", "PROD_ACT_STATUS.SQL"})
            db->exec(ReadSource(std::string("resources/Sql/CreateTables/") + table));
        // One transaction around all the inserts; otherwise each row would be committed to disk by
        // itself.
        db->exec("begin");
        for (int c = 1; c <= 50; ++c)
            db->exec("insert into CompanyList (IdCompany, Name) values (" + std::to_string(c) + ", 'ООО Аптека номер " +
                     std::to_string(c) + " Здоровье')");
        SQLite::Statement insert(*db, "insert into ProdActList (GuidProdAct, IdCompany, DocNum, DocDate, TotalSum,"
                                      " TotalSumVat, IdDocState, Signed, PRINTED) values (?, ?, ?, ?, ?, ?, ?, ?, ?)");
        for (int i = 0; i < kActs; ++i) {
            // The counter makes each act's guid distinct.
            std::string guid = "{";
            guid += std::to_string(100000000 + i);
            guid += "-4D7A-4E93-B5A0-9C3E71D2F846}";
            insert.bind(1, guid);
            // Spreads the acts over companies 1 to 50, the ids inserted above: act 0 gets 1, act
            // 49 gets 50, act 50 gets 1 again. Each company has 2,000 acts.
            insert.bind(2, int32_t{1 + i % 50});
            std::string number = "АКТ-";
            number += std::to_string(i);
            insert.bind(3, number);
            // Dates rise by 600 per act, so no two are equal and insertion order is date order.
            insert.bind(4, int64_t{1600000000} + i * 600);
            insert.bind(5, 100.0 + i % 997);
            insert.bind(6, (100.0 + i % 997) / 6);
            insert.bind(7, int32_t{i % 6});
            insert.bind(8, int32_t{i % 2});
            insert.bind(9, int32_t{i % 3 == 0});
            insert.exec();
            insert.reset();
        }
        db->exec("commit");
        select = AsArchiveText(ReadSource("resources/Sql/Selects/GetActs.sql"));
    }
    ~ActsDatabase()
    {
        // The connection is closed before its file is removed.
        db.reset();
        std::error_code ec;
        std::filesystem::remove_all(m_dir, ec);
    }
    const std::filesystem::path& Path() const { return m_path; }

    std::unique_ptr<SQLite::Database> db;
    std::string select;

private:
    std::filesystem::path m_dir;
    std::filesystem::path m_path;
};

ActsDatabase& Acts()
{
    // Built on the first call and destroyed at program exit, which removes the folder.
    static ActsDatabase acts;
    return acts;
}

// What the view asks for a screenful: the texts of 40 rows.
size_t ShowScreen(const CKVGridData& data)
{
    // The sum of the text lengths gives the caller a result that depends on each text fetched.
    size_t chars = 0;
    for (int32_t r = 0; r < 40 && r < data.viewRowCount; ++r)
        for (int32_t c = 0; c < data.columnCount; ++c)
            chars += data.GetCellText(r, c).size();
    return chars;
}

// The acts grid with its state texts.
class ActsGrid : public CKVGridModel {
public:
    ActsGrid() : CKVGridModel(eGridKind::ActsMain)
    {
        const std::string xml = AsArchiveText(ReadSource("resources/Xml/ActsMainGrid.xml"));
        info.LoadXmlBytes(xml.data(), xml.size());
        Bind(nullptr);
    }
};

void BM_LoadAndShow(benchmark::State& state)
{
    // Builds the database before the timed loop starts.
    Acts();
    for (auto _ : state) {
        ActsGrid grid;
        // Read after the grid is constructed, so the memory of its layout isn't counted in
        // bytes_per_row.
        const size_t before = mallinfo2().uordblks;
        grid.data.LoadFromSql(Acts().select, Acts().db.get());
        const size_t after = mallinfo2().uordblks;
        benchmark::DoNotOptimize(ShowScreen(grid.data));
        state.counters["rows"] = grid.data.totalRowCount;
        state.counters["bytes_per_row"] = static_cast<double>(after - before) / grid.data.totalRowCount;
    }
}
BENCHMARK(BM_LoadAndShow)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_SqlcipherCommandLine(benchmark::State& state)
{
    // Kept in the database's folder, so it is removed along with it.
    const std::string script = Acts().Path().parent_path() / "select.sql";
    {
        // The inner block closes the script, and so writes it out, before the shell reads it.
        std::ofstream out(script);
        // The SELECT is held in the ANSI code page, while the tool expects UTF-8.
        out << "PRAGMA key = \"" << kKey << "\";\n" << AnsiToUtf8(Acts().select) << "\n";
    }
    const std::string command = "sqlcipher '" + Acts().Path().string() + "' < '" + script + "' > /dev/null";
    // The tool's work is done in a child process, so it shows in the wall-clock time and not in
    // this process's CPU time.
    for (auto _ : state)
        if (std::system(command.c_str()) != 0)
            state.SkipWithError("sqlcipher failed");
}
BENCHMARK(BM_SqlcipherCommandLine)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_SearchAnyWord(benchmark::State& state)
{
    ActsGrid grid;
    grid.data.LoadFromSql(Acts().select, Acts().db.get());
    // Built before the loop, so the searches are timed without it.
    grid.data.BuildSearchIndex();
    const std::vector<int32_t> columns = {grid.data.GetColumnIndex(L"DocNum"), grid.data.GetColumnIndex(L"CompanyName")};
    for (auto _ : state) {
        // Case aside, 111 document numbers begin with this text: 999, 9990 to 9999 and 99900 to
        // 99999.
        grid.data.SearchAnyWord(columns, true, L"акт-999");
        benchmark::DoNotOptimize(grid.data.viewRowCount);
    }
    state.counters["found"] = grid.data.viewRowCount;
}
BENCHMARK(BM_SearchAnyWord)->Unit(benchmark::kMillisecond);

void BM_SortByCompany(benchmark::State& state)
{
    ActsGrid grid;
    grid.data.LoadFromSql(Acts().select, Acts().db.get());
    const int32_t company = grid.data.GetColumnIndex(L"CompanyName");
    bool ascending = true;
    for (auto _ : state) {
        grid.data.Sort(company, ascending, false);
        // Turning the direction round makes the next pass reorder the rows instead of meeting them
        // already in order.
        ascending = !ascending;
    }
}
BENCHMARK(BM_SortByCompany)->Unit(benchmark::kMillisecond);

// The first sort of the column after a load: its texts are lowered and put
// in order then, and later sorts reuse that.
void BM_SortByCompanyFirstTime(benchmark::State& state)
{
    ActsGrid grid;
    const int32_t company = grid.data.GetColumnIndex(L"CompanyName");
    for (auto _ : state) {
        state.PauseTiming();
        // Reloading in each pass brings back the unsorted state; the pause keeps the load out of
        // the result.
        grid.data.LoadFromSql(Acts().select, Acts().db.get());
        state.ResumeTiming();
        grid.data.Sort(company, true, false);
    }
}
// A fixed count, because the library would otherwise repeat until enough timed work adds up, with
// an untimed load of all the acts in each pass.
BENCHMARK(BM_SortByCompanyFirstTime)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_SortByDate(benchmark::State& state)
{
    ActsGrid grid;
    grid.data.LoadFromSql(Acts().select, Acts().db.get());
    // The dates are distinct, so unlike the company sort this one has no ties.
    const int32_t date = grid.data.GetColumnIndex(L"DocDate");
    bool ascending = true;
    for (auto _ : state) {
        grid.data.Sort(date, ascending, false);
        ascending = !ascending;
    }
}
BENCHMARK(BM_SortByDate)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
