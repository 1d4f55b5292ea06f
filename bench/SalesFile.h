// A Windows-1251 sales file as a pharmacy exports it (sorted by day, a few
// hundred sales a day, the incoming invoice of the goods sold some days
// earlier) and the delimited-text loader's bindings for it, for the
// benchmarks of the loader and of the upload.
#pragma once

#include <stdlib.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "parser/ParserTargetFields.h"
#include "parser/csv/ParserCSV.h"
#include "shared/TextConv.h"

namespace kv::bench {

inline const char* const kSalesHeader[] = {"Код подразделения", "Код товара",      "Код поставщика",
                                           "Количество",        "Дата документа",  "Тип документа",
                                           "Цена продажи",      "Номер документа прихода",
                                           "Дата документа прихода", "Цена прихода"};

class SalesFile {
public:
    // Rows until the file holds `bytes` bytes, or exactly `rows` rows when
    // that is not 0.
    SalesFile(size_t bytes, size_t rows = 0)
    {
        char templ[] = "/tmp/kv_bench_sales_XXXXXX";
        if (!mkdtemp(templ))
            std::abort();
        m_dir = templ;
        m_path = m_dir / "sales.csv";
        std::FILE* f = std::fopen(m_path.c_str(), "wb");
        if (!f)
            std::abort();
        std::string header;
        for (size_t i = 0; i < std::size(kSalesHeader); ++i) {
            if (i)
                header.push_back(';');
            header.append(WideToAnsi(Utf8ToWide(kSalesHeader[i])));
        }
        header += "\r\n";
        std::fwrite(header.data(), 1, header.size(), f);
        const std::string docTypes[] = {WideToAnsi(L"Чек"), WideToAnsi(L"Накладная")};
        const std::string dept = WideToAnsi(L"Аптека-");
        const std::string supplier = WideToAnsi(L"ПОСТ-");
        const std::string invoice = WideToAnsi(L"ПН-");
        size_t written = header.size();
        std::string line;
        for (unsigned i = 0; rows ? i < rows : written < bytes; ++i) {
            const unsigned day = i / 400;
            char date[16];
            std::snprintf(date, sizeof date, "%02u.%02u.2024", 10 + day % 18, 1 + day / 18 % 9);
            char numbers[160];
            std::snprintf(numbers, sizeof numbers, "%u;%llu;", 1 + i % 12, 4600000000000ULL + (i * 104729ULL) % 99999999ULL);
            line.assign(dept);
            line.append(numbers);
            line.append(supplier);
            std::snprintf(numbers, sizeof numbers, "%u;%u;%s;", 1 + i % 40, 1 + i % 9, date);
            line.append(numbers);
            line.append(docTypes[i % 2]);
            std::snprintf(numbers, sizeof numbers, ";%u,%u;", 10 + i % 2000, 10 + i % 90);
            line.append(numbers);
            line.append(invoice);
            const unsigned invoiceDay = day > 3 + i % 5 ? day - 3 - i % 5 : 0;
            std::snprintf(numbers, sizeof numbers, "%u;%02u.%02u.2024;%u,%u\r\n", i % 100000, 10 + invoiceDay % 18,
                          1 + invoiceDay / 18 % 9, 8 + i % 1500, 10 + i % 90);
            line.append(numbers);
            std::fwrite(line.data(), 1, line.size(), f);
            written += line.size();
            ++m_rows;
        }
        std::fclose(f);
    }
    ~SalesFile() { std::filesystem::remove_all(m_dir); }
    SalesFile(const SalesFile&) = delete;
    SalesFile& operator=(const SalesFile&) = delete;

    const std::filesystem::path& Path() const { return m_path; }
    size_t Rows() const { return m_rows; }

private:
    std::filesystem::path m_dir;
    std::filesystem::path m_path;
    size_t m_rows = 0;
};

// The sales bindings of the delimited-text loader for the file.
inline void BindSales(CParserCSVBinder& b)
{
    b.SetTextDelimiter(";");
    b.HeaderLine = 0;
    b.FirstDataLine = 1;
    b.SetSourceEncodeCode(1251);
    int number = 0;
    for (const auto& f : SelectTargetFields(MakeTargetFields(0), 0)) {
        auto* c = new CParserCSVBinderOneColumn;
        ApplyTargetField(f, *c);
        c->SourceName = WideToAnsi(f.Label);
        c->Number = number++;
        b.AppendColumn(c);
    }
    // Two labels read "Дата документа..." and "Цена ...": the header names
    // of the file decide.
    const auto& cols = b.Columns;
    for (size_t i = 0; i < cols.size() && i < std::size(kSalesHeader); ++i)
        cols[i]->SourceName = WideToAnsi(Utf8ToWide(kSalesHeader[i]));
}

}  // namespace kv::bench
