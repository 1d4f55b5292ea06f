// The selected act as the acts window's document commands see it, and the
// documents the portal attached to it: the act and invoice as PDF for the
// viewer, the act's FNS-format XML for the EDI service, and the small
// universal XML of the program's own; the names built from an act and the
// two date stamps (printed, signed).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

class CKVCompanyItem;
class CKVResourceDataWorker;
namespace SQLite {
class Database;
}

struct CKVActRecord {
    std::wstring Gid;
    std::wstring DocNum;
    int64_t DocDate = 0;
    std::wstring CompanyName;
    int IdCompany = 0;
    double TotalSum = 0;
    double TotalSumVat = 0;
    int Signed = 0;
    int Printed = 0;
    std::wstring StateText;
    int IdState = 0;
};

// The document tables.
inline constexpr const char* kActPdfTable = "ProdActPdf";
inline constexpr const char* kInvoicePdfTable = "ProdInvoicePdf";
inline constexpr const char* kActXmlTable = "ProdActXml";
inline constexpr const char* kInvoiceXmlTable = "ProdInvoiceXml";

// The Data of the first row of the table whose guidProdAct is the act's Gid;
// false when there is no row, or its Data is NULL or empty. Database errors
// pass on (SQLite::ExceptionThrow). The program's database when null.
bool ReadActDocument(const char* table, const std::wstring& gid, std::vector<uint8_t>& bytes,
                     SQLite::Database* db = nullptr);

// Whether the refresh still waits for the act's documents (the act is among
// the pending items of the act list): it asks for them again by itself. A
// database error counts as not waiting (logged by the wrapper).
bool ActDocumentsAwaited(const std::wstring& gid, SQLite::Database* db = nullptr);

// "_№<DocNum>_от_<local date %Y-%m-%d>_<CompanyName>" made a valid file name,
// then ".pdf".
std::wstring MakeActFileName(const CKVActRecord& act);
// "№<DocNum> от <local date> <CompanyName>".
std::wstring MakeActTitle(const CKVActRecord& act);

// The stamps: nothing for an empty Gid. Database errors pass on.
void SetActPrintDate(const CKVActRecord& act, int64_t time, SQLite::Database* db = nullptr,
                     CKVResourceDataWorker* resources = nullptr);
void SetActSignDate(const CKVActRecord& act, int64_t time, SQLite::Database* db = nullptr,
                    CKVResourceDataWorker* resources = nullptr);

// Writes the act's FNS XML unchanged to the path. False without a document
// (error empty: nothing to say) or when the file could not be written (error
// holds why; an existing file stays until the new one is complete).
bool ExportActEdiXml(const CKVActRecord& act, const std::wstring& path, std::wstring& error,
                     SQLite::Database* db = nullptr);

// The universal XML of an act: Document with Act, Payer and, when the act's
// company is known, Recipient; UTF-8 with tab indents, as pugixml writes it.
std::string BuildUniversalActXml(const CKVActRecord& act, const CKVCompanyItem* company);
// Writes it to the path with the extension ".xml"; the company is looked up
// in a freshly loaded counterparty list. False with a text when the file
// could not be written (an existing file stays until the new one is
// complete). `written` receives the path used.
bool ExportActUniversalXml(const std::wstring& path, const CKVActRecord& act, std::wstring& error,
                           std::wstring* written = nullptr, SQLite::Database* db = nullptr,
                           CKVResourceDataWorker* resources = nullptr);
// The path with its extension replaced by ".xml" (added when it has none).
std::wstring WithXmlExtension(const std::wstring& path);
