// The portal client's answer writer: 100,000 companies of one realistic
// answer written into their scratch table by the JSON scheme and merged into
// CompanyList by the scheme's script, beside Debian's sqlite3 command-line
// tool importing the same rows from CSV into a plain table.
//
// Run from the build's bin folder (Resources.dat beside the executable).
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "KVResourceDataWorker.h"
#include "SQLiteCpp/SQLiteCpp.h"
#include "rest/JsonToSQLiteConverter.h"
#include "rest/KVSchemes.h"
#include "shared/TextConv.h"

namespace {

constexpr int kRows = 100000;
namespace fs = std::filesystem;

struct Data {
    fs::path dir;
    std::string json;
    fs::path csv;
};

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
    static Data data = [] {
        Data d;
        char pattern[] = "/tmp/kv_bench_json.XXXXXX";
        d.dir = mkdtemp(pattern);
        d.csv = d.dir / "rows.csv";
        std::ofstream csv(d.csv, std::ios::binary);
        d.json.reserve(kRows * 700);
        d.json = "[";
        for (int i = 1; i <= kRows; ++i) {
            const std::string n = std::to_string(i);
            const std::string name = "ООО \\\"Аптека №" + n + "\\\"";
            const std::string full = "Общество с ограниченной ответственностью \\\"Аптека №" + n + "\\\"";
            const std::string address = "г. Москва, ул. Лесная, д. " + std::to_string(i % 200 + 1) + ", пом. " + n;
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

const char* const kPlainTable =
    "create table Plain (IdCompany INTEGER, Name TEXT, FullName TEXT, AddressJur TEXT, AddressReal TEXT, IsEntity INTEGER,"
    " Phone TEXT, Fax TEXT, Tin TEXT, Trrc TEXT, Psrn TEXT, Email TEXT, ManagerName TEXT, TaxSystem TEXT, IdTaxSystem INTEGER,"
    " IndividualSurname TEXT, IndividualName TEXT, IndividualPatronymic TEXT, Comment TEXT, OperationDate INTEGER,"
    " IsDeleted INTEGER, RowVer INTEGER);";

void BM_ConverterWriteAndMerge(benchmark::State& state)
{
    const Data& data = GetData();
    static CKVResourceDataWorker resources;
    std::string create, merge;
    resources.GetText(create, "/Sql/CreateTables/CompanyList.sql");
    resources.GetText(merge, "/Sql/Updates/UpdCompanyList.sql");
    const fs::path file = data.dir / "converter.db3";
    int64_t rows = 0;
    for (auto _ : state) {
        state.PauseTiming();
        fs::remove(file);
        auto db = std::make_unique<SQLite::Database>(file.string(), SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE);
        db->exec(AnsiToUtf8(create));
        CJsonToSQLiteConverter converter(&resources, db.get());
        state.ResumeTiming();

        db->exec("begin immediate;");
        bool empty = false;
        converter.ProcessJsonToDB(CompanyListScheme(), data.json, empty, nullptr);
        db->exec(AnsiToUtf8(merge));
        db->exec("commit;");
        rows = db->execAndGet("select count(*) from CompanyList").getInt64();
    }
    if (rows != kRows)
        state.SkipWithError("not every row reached CompanyList");
    state.SetItemsProcessed(state.iterations() * kRows);
}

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

// Wall-clock time: the command-line tool works in a process of its own.
BENCHMARK(BM_ConverterWriteAndMerge)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3)->Repetitions(3);
BENCHMARK(BM_Sqlite3ShellCsvImport)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3)->Repetitions(3);

}  // namespace

BENCHMARK_MAIN();
