// The portal client's answer writer: 100,000 companies of one realistic
// answer written into their scratch table by the JSON scheme and merged into
// CompanyList by the scheme's script, beside Debian's sqlite3 command-line
// tool importing the same rows from CSV into a plain table.
//
// Besides, the peak memory of one answer by its size (25 to 200 MiB) and
// shape: one long member, a document (a Base64 string), many rows, and an
// object holding its rows. Counters: "extra_MB", the most memory in use
// beyond the answer itself, and "peak_x", the answer and that extra over
// the answer's size (an error is reported beyond 3).
//
// Run from the build's bin folder (Resources.dat beside the executable).
#include <benchmark/benchmark.h>
#include <malloc.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <utility>

#include "KVResourceDataWorker.h"
#include "SQLiteCpp/SQLiteCpp.h"
#include "rest/JsonToSQLiteConverter.h"
#include "rest/KVSchemes.h"
#include "shared/Base64.h"
#include "shared/TextConv.h"

namespace {

// Measures how fast the JSON converter gets an answer into SQLite, and how much memory it needs
// for that. GetData() generates the same companies once as a JSON answer and as a CSV file; the
// converter benchmark writes and merges the first, the sqlite3 tool imports the second. The memory
// benchmarks share PeakMemory(), which builds an answer with MakeAnswer(), notes the resident
// memory, runs the converter and reads the peak the kernel recorded. All of them put their
// databases into the scratch folder owned by Data and start each pass with a new file.
constexpr int kRows = 100000;
namespace fs = std::filesystem;

// Owns the scratch folder: the object whose dir isn't empty removes it when destroyed. It can be
// moved but not copied, since two owners would both remove the folder.
struct Data {
    Data() = default;
    // std::exchange leaves the source's dir empty for certain, which a plain move of a path
    // doesn't promise. The destructor of the moved-from object then leaves the folder alone.
    Data(Data&& other) noexcept : dir(std::exchange(other.dir, {})), json(std::move(other.json)), csv(std::move(other.csv)) {}
    Data(const Data&) = delete;
    Data& operator=(const Data&) = delete;
    // The scratch folder (about 200 MB) goes with the run.
    ~Data()
    {
        std::error_code error;
        if (!dir.empty())
            fs::remove_all(dir, error);
    }

    fs::path dir;
    std::string json;
    fs::path csv;
};

// Quotes a CSV field and doubles the quotes inside it: a"b becomes "a""b". Commas, as in the
// addresses, then stay part of the field.
std::string Csv(const std::string& s)
{
    std::string out = "\"";
    for (char c : s) {
        if (c == '"')
            out += '"';
        out += c;
    }
    return out + "\"";
}

const Data& GetData()
{
    // The static is filled by the first caller and lives until the program exits, when its
    // destructor removes the folder.
    static Data data = [] {
        Data d;
        // An array and not a pointer to a literal, because mkdtemp writes the final name over the
        // X characters.
        char pattern[] = "/tmp/kv_bench_json.XXXXXX";
        d.dir = mkdtemp(pattern);
        d.csv = d.dir / "rows.csv";
        // Local to the lambda, so the file is flushed and closed before GetData() returns and the
        // tool can read all of it.
        std::ofstream csv(d.csv, std::ios::binary);
        // Reserves 70,000,000 bytes at once, sparing the string the repeated copying of growing
        // from empty.
        d.json.reserve(kRows * 700);
        d.json = "[";
        for (int i = 1; i <= kRows; ++i) {
            const std::string n = std::to_string(i);
            // The C++ escapes leave a backslash before each quote in the JSON text, so the
            // converter has to unescape every name. The CSV gets the same names without
            // backslashes further down.
            const std::string name = "ООО \\\"Аптека №" + n + "\\\"";
            const std::string full = "Общество с ограниченной ответственностью \\\"Аптека №" + n + "\\\"";
            const std::string address = "г. Москва, ул. Лесная, д. " + std::to_string(i % 200 + 1) + ", пом. " + n;
            // Ten digits for each row, from 7700000001 to 7700100000.
            const std::string tin = std::to_string(7700000000LL + i);
            if (i > 1)
                d.json += ",";
            d.json += "{\"IdCompany\":" + n + ",\"Name\":\"" + name + "\",\"FullName\":\"" + full + "\",\"AddressJur\":\"" +
                      address + "\",\"AddressReal\":\"" + address + "\",\"IsEntity\":true,\"Phone\":\"+7 495 000-" + n +
                      "\",\"Fax\":null,\"Tin\":\"" + tin + "\",\"Trrc\":\"770101001\",\"Psrn\":\"10277" + tin +
                      "\",\"Email\":\"apteka" + n + "@example.ru\",\"ManagerName\":\"Иванова Мария Петровна\","
                      "\"TaxSystem\":\"ОСН\",\"IdTaxSystem\":1,\"Comment\":\"\",\"OperationDate\":\"2024-03-01T09:30:00\","
                      "\"IsDeleted\":false,\"RowVer\":" +
                      std::to_string(100000 + i) + "}";
            std::string unescName = "ООО \"Аптека №" + n + "\"";
            std::string unescFull = "Общество с ограниченной ответственностью \"Аптека №" + n + "\"";
            // The fields follow the 22 columns of kPlainTable in order, since the import goes by
            // position. Values are given as they would be stored: true as 1, false as 0, and the
            // date 2024-03-01T09:30:00, taken as UTC, as 1709285400. The run of commas after the
            // tax system leaves the three Individual columns empty.
            csv << n << ',' << Csv(unescName) << ',' << Csv(unescFull) << ',' << Csv(address) << ',' << Csv(address)
                << ",1," << Csv("+7 495 000-" + n) << ",," << Csv(tin) << ",\"770101001\"," << Csv("10277" + tin) << ','
                << Csv("apteka" + n + "@example.ru") << ',' << Csv("Иванова Мария Петровна") << ",\"ОСН\",1,,,,\"\","
                << 1709285400 << ",0," << (100000 + i) << "\n";
        }
        d.json += "]";
        return d;
    }();
    return data;
}

// Has to exist before the import: with no such table, the sqlite3 tool would take the first CSV
// line for column names and lose a row.
const char* const kPlainTable =
    "create table Plain (IdCompany INTEGER, Name TEXT, FullName TEXT, AddressJur TEXT, AddressReal TEXT, IsEntity INTEGER,"
    " Phone TEXT, Fax TEXT, Tin TEXT, Trrc TEXT, Psrn TEXT, Email TEXT, ManagerName TEXT, TaxSystem TEXT, IdTaxSystem INTEGER,"
    " IndividualSurname TEXT, IndividualName TEXT, IndividualPatronymic TEXT, Comment TEXT, OperationDate INTEGER,"
    " IsDeleted INTEGER, RowVer INTEGER);";

// Times writing the rows, the merge and the commit; opening the new database and creating its
// table are left out by pausing the clock.
void BM_ConverterWriteAndMerge(benchmark::State& state)
{
    const Data& data = GetData();
    // Static, so it is kept if the library calls this function more than once.
    static CKVResourceDataWorker resources;
    std::string create, merge;
    resources.GetText(create, "/Sql/CreateTables/CompanyList.sql");
    resources.GetText(merge, "/Sql/Updates/UpdCompanyList.sql");
    const fs::path file = data.dir / "converter.db3";
    int64_t rows = 0;
    for (auto _ : state) {
        state.PauseTiming();
        // The database of the previous pass was closed at the end of the loop body, so its file
        // can go and CompanyList starts empty again.
        fs::remove(file);
        auto db = std::make_unique<SQLite::Database>(file.string(), SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE);
        db->exec("PRAGMA temp_store=MEMORY;");  // as on the program's connection
        db->exec(AnsiToUtf8(create));
        CJsonToSQLiteConverter converter(&resources, db.get());
        state.ResumeTiming();

        // Rows and merge share one transaction, so the commit to disk is paid once.
        db->exec("begin immediate;");
        bool empty = false;
        converter.ProcessJsonToDB(CompanyListScheme(), data.json, empty, nullptr);
        db->exec(AnsiToUtf8(merge));
        db->exec("commit;");
        rows = db->execAndGet("select count(*) from CompanyList").getInt64();
    }
    // A converter failure is noticed here, through the row count of the last pass.
    if (rows != kRows)
        state.SkipWithError("not every row reached CompanyList");
    state.SetItemsProcessed(state.iterations() * kRows);
}

// The measured time includes starting the shell and the tool. Creating the table beforehand and
// counting the rows afterwards are left out.
void BM_Sqlite3ShellCsvImport(benchmark::State& state)
{
    const Data& data = GetData();
    const fs::path file = data.dir / "shell.db3";
    const std::string command = "sqlite3 '" + file.string() + "' '.mode csv' '.import " + data.csv.string() + " Plain'";
    int64_t rows = 0;
    for (auto _ : state) {
        state.PauseTiming();
        fs::remove(file);
        {
            // The inner block closes this connection before the tool opens the file.
            SQLite::Database db(file.string(), SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE);
            db.exec(kPlainTable);
        }
        state.ResumeTiming();
        if (std::system(command.c_str()) != 0)
            state.SkipWithError("sqlite3 failed");
        state.PauseTiming();
        {
            SQLite::Database db(file.string(), SQLite::OPEN_READONLY);
            rows = db.execAndGet("select count(*) from Plain").getInt64();
        }
        state.ResumeTiming();
    }
    if (rows != kRows)
        state.SkipWithError("not every row was imported");
    state.SetItemsProcessed(state.iterations() * kRows);
}

// A line of /proc/self/status in KiB ("VmRSS:", "VmHWM:").
size_t StatusKiB(const char* key)
{
    std::ifstream status("/proc/self/status");
    std::string line;
    // The key carries its colon and must stand at the start of the line. strtoull skips the blanks
    // and stops at the unit, so "VmRSS:   5120 kB" gives 5120.
    while (std::getline(status, line))
        if (line.rfind(key, 0) == 0)
            return static_cast<size_t>(std::strtoull(line.c_str() + std::strlen(key), nullptr, 10));
    return 0;
}

// Sets the peak to the memory in use now.
void ResetPeak()
{
    // Writing 5 makes Linux set VmHWM back to the present resident size. The temporary stream is
    // closed at the end of the statement, so the reset has taken effect before the caller reads
    // anything.
    std::ofstream("/proc/self/clear_refs") << "5";
}

// Each shape goes with a scheme chosen in MakeAnswer(): the company list for kLongString and
// kManyRows, the act's PDF for kDocument and the act with its items for kObjectRows.
enum class Shape { kLongString, kDocument, kManyRows, kObjectRows };

// An answer of about the given size in the shape, with its scheme.
std::string MakeAnswer(Shape shape, size_t size, std::string& scheme)
{
    const std::string text = "Лекарственный препарат, упаковка №10; lorem ipsum dolor sit amet. ";
    std::string answer;
    // The loops stop only after passing the size, by less than one text or row. The extra 1,024
    // bytes hold that and the closing brackets, so the string doesn't reallocate at the end.
    answer.reserve(size + 1024);
    switch (shape) {
    case Shape::kLongString:
        scheme = CompanyListScheme();
        answer = "[{\"IdCompany\":1,\"Name\":\"Аптека\",\"RowVer\":1,\"Comment\":\"";
        while (answer.size() < size)
            answer += text;
        answer += "\"}]";
        break;
    case Shape::kDocument: {
        scheme = ProdActPdfScheme();
        std::string bytes;
        // Base64 turns 3 bytes into 4 characters: for 25 MiB, 26,214,400 / 4 * 3 = 19,660,800
        // bytes are made, which encode to 26,214,400 characters.
        bytes.reserve(size / 4 * 3 + 3);
        for (size_t i = 0; bytes.size() < size / 4 * 3; ++i)
            bytes.push_back(static_cast<char>(i * 131 + (i >> 9)));
        // The whole answer is one JSON string, with no object or array around it.
        answer = "\"" + Base64EncodeString(bytes) + "\"";
        break;
    }
    case Shape::kManyRows:
    case Shape::kObjectRows:
        scheme = shape == Shape::kManyRows ? CompanyListScheme() : GuidProdActScheme();
        // Many rows form an array at the top level; object rows sit in the Items array of a single
        // object, which the closing "]}" ends.
        answer = shape == Shape::kManyRows ? "[" : "{\"GuidProdAct\":\"{5A0C7F3E-1B2D-4C8E-9F60-7D1A2B3C4D5E}\",\"Items\":[";
        for (int i = 1; answer.size() < size; ++i) {
            const std::string n = std::to_string(i);
            if (i > 1)
                answer += ",";
            if (shape == Shape::kManyRows)
                answer += "{\"IdCompany\":" + n + ",\"Name\":\"Аптека №" + n + "\",\"Comment\":\"" + text +
                          "\",\"RowVer\":" + n + "}";
            else
                answer += "{\"IdActItem\":" + n + ",\"Name\":\"" + text + "\",\"Quantity\":2,\"Price\":10.5,"
                          "\"Sum\":21,\"SumVat\":3.5,\"RowVer\":" + n + "}";
        }
        answer += shape == Shape::kManyRows ? "]" : "]}";
        break;
    }
    return answer;
}

// Finds the extra memory as the peak during conversion less the resident memory just before it.
// What is allocated earlier, such as the answer and the data of GetData(), is part of that base
// and so not of the extra.
void PeakMemory(benchmark::State& state, Shape shape)
{
    static CKVResourceDataWorker resources;
    std::string create;
    resources.GetText(create, "/Sql/CreateTables/CompanyList.sql");
    const size_t size = static_cast<size_t>(state.range(0)) << 20;
    std::string scheme;
    const std::string answer = MakeAnswer(shape, size, scheme);
    const fs::path file = GetData().dir / "peak.db3";
    // A key field with its value, handed to the converter in each pass whatever the shape. The
    // guid is the one the kObjectRows answer carries.
    CJsonToSQLiteConverter::_DataRecord index;
    index.m_Type = eValueType::String;
    index.m_Key = index.m_Field = "guidProdAct";
    index.m_Value = MakeStringBuffer("{5A0C7F3E-1B2D-4C8E-9F60-7D1A2B3C4D5E}");
    size_t extra = 0;
    for (auto _ : state) {
        state.PauseTiming();
        fs::remove(file);
        auto db = std::make_unique<SQLite::Database>(file.string(), SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE);
        db->exec(AnsiToUtf8(create));
        CJsonToSQLiteConverter converter(&resources, db.get());
        malloc_trim(0);  // freed memory kept by the heap would hide growth
        // The order matters: the peak is reset after the database is open and the heap trimmed,
        // and the base is read straight after, so both start from the same level.
        ResetPeak();
        const size_t base = StatusKiB("VmRSS:");
        state.ResumeTiming();

        db->exec("begin immediate;");
        bool empty = false;
        // A run that writes no rows would show a flatteringly small peak, so it is reported as an
        // error.
        if (!converter.ProcessJsonToDB(scheme, answer, empty, &index) || converter.GetRowsWritten() == 0)
            state.SkipWithError(("nothing written: " + converter.GetLastError()).c_str());
        db->exec("commit;");

        state.PauseTiming();
        // Read after the commit but before the converter and the connection are destroyed, so the
        // commit's memory counts too.
        const size_t peak = StatusKiB("VmHWM:");
        // Keeps the largest value of the passes. The comparison guards the unsigned subtraction,
        // which would wrap round if the peak were below the base; the shift turns KiB into bytes.
        extra = std::max(extra, peak > base ? (peak - base) << 10 : 0);
        state.ResumeTiming();
    }
    // Freed after the loop, because each pass uses the same value.
    FreeValuePayload(index.m_Value, index.m_Type);
    state.counters["input_MB"] = static_cast<double>(answer.size()) / (1 << 20);
    state.counters["extra_MB"] = static_cast<double>(extra) / (1 << 20);
    // An answer of 100 MiB with 150 MiB extra gives 2.5. With 200 MiB extra it gives exactly 3,
    // which still passes.
    const double times = static_cast<double>(answer.size() + extra) / static_cast<double>(answer.size());
    state.counters["peak_x"] = times;
    if (times > 3)
        state.SkipWithError("the peak is beyond three times the answer");
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * answer.size()));
}

void BM_PeakMemoryLongString(benchmark::State& state) { PeakMemory(state, Shape::kLongString); }
void BM_PeakMemoryDocument(benchmark::State& state) { PeakMemory(state, Shape::kDocument); }
void BM_PeakMemoryManyRows(benchmark::State& state) { PeakMemory(state, Shape::kManyRows); }
void BM_PeakMemoryObjectRows(benchmark::State& state) { PeakMemory(state, Shape::kObjectRows); }

// Wall-clock time: the command-line tool works in a process of its own.
BENCHMARK(BM_ConverterWriteAndMerge)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
// The same clock and number of passes as the converter's run, so the two rows can be compared
// directly.
BENCHMARK(BM_Sqlite3ShellCsvImport)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
// Sizes in MiB.
BENCHMARK(BM_PeakMemoryLongString)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1)->Arg(25)->Arg(50)->Arg(100)->Arg(200);
// One pass per size, so each size reports a peak of its own and growth with the answer can be read
// down the rows.
BENCHMARK(BM_PeakMemoryDocument)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1)->Arg(25)->Arg(50)->Arg(100)->Arg(200);
BENCHMARK(BM_PeakMemoryManyRows)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1)->Arg(25)->Arg(50)->Arg(100)->Arg(200);
BENCHMARK(BM_PeakMemoryObjectRows)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1)->Arg(25)->Arg(50)->Arg(100)->Arg(200);

}  // namespace

BENCHMARK_MAIN();
