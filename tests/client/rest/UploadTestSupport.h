// Sources of parsed rows for the upload and import tests: the same rows as a
// delimited-text file, a dBase table and an SQLite database reached through
// ODBC, with the loader binder of each, and the row objects the portal is to
// receive for them.
#pragma once

#include <rapidjson/document.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "client/parser/DbfBuilder.h"
#include "parser/csv/ParserCSVBinder.h"
#include "parser/dbf/ParserDBFBinder.h"
#include "parser/odbc/ParserODBCBinder.h"
#include "shared/TextConv.h"
#include "support/OdbcTestDriver.h"
#include "support/TempDir.h"

namespace kv::test {

// One source row: a goods code, a name (Cyrillic), a quantity and a day.
struct SourceRow {
    std::string code;
    std::string nameUtf8;
    int quantity = 0;
    std::string day;  // "YYYY-MM-DD"
};

inline std::vector<SourceRow> MakeRows(size_t count, const std::string& prefix = "G", const std::string& day = "2024-05-03")
{
    std::vector<SourceRow> rows;
    for (size_t i = 1; i <= count; ++i) {
        char code[32];
        std::snprintf(code, sizeof code, "%s%06zu", prefix.c_str(), i);
        rows.push_back({code, "Аспирин №" + std::to_string(i % 97), static_cast<int>(i % 500), day});
    }
    return rows;
}

// The row object the upload sends for a source row, as the portal reads it.
inline std::string ExpectedRowJson(const SourceRow& row)
{
    return "{\"GoodsCode\":\"" + row.code + "\",\"Name\":\"" + row.nameUtf8 + "\",\"Quantity\":" +
           std::to_string(row.quantity) + ",\"DocDate\":\"" + row.day + " 00:00:00\"}";
}

// The members of the rows, as sorted texts, for comparing sets of rows
// whatever the member order.
inline std::string Canonical(const std::string& json)
{
    rapidjson::Document d;
    d.Parse(json.c_str(), json.size());
    if (d.HasParseError() || !d.IsObject())
        return "<not an object: " + json + ">";
    std::map<std::string, std::string> members;
    for (auto it = d.MemberBegin(); it != d.MemberEnd(); ++it) {
        std::string value;
        if (it->value.IsString())
            value = std::string("s:") + it->value.GetString();
        else if (it->value.IsInt64())
            value = "i:" + std::to_string(it->value.GetInt64());
        else
            value = "?";
        members[it->name.GetString()] = value;
    }
    std::string out;
    for (const auto& [name, value] : members)
        out += name + "=" + value + ";";
    return out;
}

inline void AddBinding(IParserBinderOneColumn* c, const std::string& target, const std::string& source, int number,
                       eValueType type)
{
    c->Key = target;
    c->TargetName = target;
    c->SourceName = source;
    c->Number = number;
    c->DataType = type;
}

template <class Binder, class Column>
void BindFourColumns(Binder& binder, const std::string& code, const std::string& name, const std::string& qty,
                     const std::string& date)
{
    const struct {
        const char* target;
        const std::string& source;
        eValueType type;
    } columns[] = {{"GoodsCode", code, eValueType::String},
                   {"Name", name, eValueType::String},
                   {"Quantity", qty, eValueType::Integer},
                   {"DocDate", date, eValueType::DateTime}};
    int number = 0;
    for (const auto& c : columns) {
        auto* column = new Column;
        AddBinding(column, c.target, c.source, number++, c.type);
        binder.AppendColumn(column);
    }
}

// A Windows-1251 file with a header line; the binder's JSON.
inline std::string WriteCsvSource(const std::filesystem::path& file, const std::vector<SourceRow>& rows)
{
    std::string text = WideToAnsi(L"Код;Наименование;Количество;Дата") + "\r\n";
    for (const auto& r : rows)
        text += r.code + ";" + Utf8ToAnsi(r.nameUtf8) + ";" + std::to_string(r.quantity) + ";" + r.day.substr(8, 2) +
                "." + r.day.substr(5, 2) + "." + r.day.substr(0, 4) + "\r\n";
    WriteFileBytes(file, text);
    CParserCSVBinder binder;
    binder.SetTextDelimiter(";");
    binder.HeaderLine = 0;
    binder.FirstDataLine = 1;
    binder.SetSourceEncodeCode(1251);
    BindFourColumns<CParserCSVBinder, CParserCSVBinderOneColumn>(
        binder, WideToAnsi(L"Код"), WideToAnsi(L"Наименование"), WideToAnsi(L"Количество"), WideToAnsi(L"Дата"));
    return binder.SaveToJson();
}

// A dBase III table in code page 866; the binder's JSON.
inline std::string WriteDbfSource(const std::filesystem::path& file, const std::vector<SourceRow>& rows)
{
    const std::vector<DbfFieldSpec> fields = {{"CODE", 'C', 12}, {"NAME", 'C', 30}, {"QTY", 'N', 8}, {"DT", 'D', 8}};
    DbfSpec spec;
    spec.fields = fields;
    for (const auto& r : rows) {
        std::string qty = std::to_string(r.quantity);
        qty.insert(0, 8 - qty.size(), ' ');
        const std::string date = r.day.substr(0, 4) + r.day.substr(5, 2) + r.day.substr(8, 2);
        spec.records.push_back(DbfRecord(fields, {r.code, AnsiToOem866(Utf8ToAnsi(r.nameUtf8)), qty, date}));
    }
    WriteFileBytes(file, BuildDbf(spec));
    CParserDBFBinder binder;
    binder.SetSourceEncodeCode(866);
    BindFourColumns<CParserDBFBinder, CParserDBFBinderOneColumn>(binder, "CODE", "NAME", "QTY", "DT");
    return binder.SaveToJson();
}

// An SQLite database reached through unixODBC and the SQLite ODBC driver
// (registered for the test process).
class OdbcSource {
public:
    explicit OdbcSource(const std::filesystem::path& folder) : m_folder(folder)
    {
        RegisterTestOdbcDriver();
        m_database = (folder / "source.db").string();
    }

    // Runs SQL on the database with the sqlite3 shell; false on failure.
    bool Sql(const std::string& sql) const
    {
        const auto script = m_folder / "setup.sql";
        std::ofstream(script) << sql;
        const std::string command = "sqlite3 '" + m_database + "' < '" + script.string() + "'";
        return std::system(command.c_str()) == 0;
    }

    // A table of the rows (the day as text "YYYY-MM-DD").
    bool Fill(const std::vector<SourceRow>& rows, const std::string& table = "goods") const
    {
        std::string sql = "create table if not exists " + table + " (code text, name text, qty integer, day text);\nbegin;\n";
        for (const auto& r : rows)
            sql += "insert into " + table + " values ('" + r.code + "', '" + r.nameUtf8 + "', " + std::to_string(r.quantity) +
                   ", '" + r.day + "');\n";
        sql += "commit;\n";
        return Sql(sql);
    }

    std::string ConnectionString() const { return "DRIVER={SQLite3 Kv Test};Database=" + m_database + ";Timeout=2000;"; }

    // The binder's JSON for a script (ANSI), with "%%datefrom" and
    // "%%dateto" written as "YYYY-MM-DD".
    std::string Scheme(const std::string& script) const
    {
        CParserODBCBinder binder;
        binder.SetConnectionString(ConnectionString());
        binder.SetSqlScript(script);
        binder.SetDateFormat("%Y-%m-%d");
        BindFourColumns<CParserODBCBinder, CParserODBCBinderOneColumn>(binder, "code", "name", "qty", "day");
        return binder.SaveToJson();
    }

    const std::string& Path() const { return m_database; }

private:
    std::filesystem::path m_folder;
    std::string m_database;
};

}  // namespace kv::test
