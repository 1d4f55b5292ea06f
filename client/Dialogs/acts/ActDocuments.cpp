/*
 * Reads the documents stored for an act out of the database, writes them or a small XML built from
 * the act to disk, and stamps the act's print and sign times. Each database call uses the caller's
 * connection, or the program's global one when none is given, so the functions can run against
 * another database. The two stamps share one helper that takes its SQL from the resource archive.
 * The universal XML needs the counterparty list for the recipient's tax numbers, so the export
 * loads that list itself.
 */
#include "Dialogs/acts/ActDocuments.h"

#include <pugixml.hpp>

#include <sstream>

#include "Dialogs/model/KVCompanyList.h"
#include "Dialogs/model/MoneyText.h"
#include "Dialogs/model/PdfViewRules.h"
#include "KVConnection.h"
#include "KVResourceDataWorker.h"
#include "SQLiteCpp/SQLiteCpp.h"
#include "rest/KVRefreshRetries.h"
#include "shared/DateTime.h"
#include "shared/FileUtils.h"
#include "shared/ResString.h"
#include "shared/TextConv.h"

namespace {

SQLite::Database& Db(SQLite::Database* db)
{
    return db ? *db : *g_pDataBase;
}

// Runs one archived update script with the act's Gid and a time. The script must name exactly the
// parameters bound here, since binding an unknown name throws. A script that cannot be got throws
// the same exception type as a database error, so a caller has one kind of failure to catch.
void RunStamp(const char* entry, const char* timeName, const CKVActRecord& act, int64_t time, SQLite::Database* db,
              CKVResourceDataWorker* resources)
{
    if (act.Gid.empty())
        return;
    CKVResourceDataWorker* archive = resources ? resources : g_pResourceData;
    std::string script;
    if (!archive || !archive->GetText(script, entry))
        throw SQLite::ExceptionThrow(std::string("The archive has no entry ") + entry);
    SQLite::Statement statement(Db(db), AnsiToUtf8(script));
    statement.bind(timeName, time);
    statement.bind(":GuidProdAct", WideToUtf8(act.Gid));
    statement.exec();
}

// Rounds to whole cents before making the text, so binary fractions of the double do not reach the
// XML.
std::string MoneyAttribute(double amount)
{
    return AnsiToUtf8(CentsToText(RoundToCents(amount)));
}

}  // namespace

bool ReadActDocument(const char* table, const std::wstring& gid, std::vector<uint8_t>& bytes, SQLite::Database* db)
{
    bytes.clear();
    SQLite::Statement statement(Db(db), std::string("select Data from ") + table +
                                            " where guidProdAct = :Gid order by ID limit 1");
    statement.bind(":Gid", WideToUtf8(gid));
    if (!statement.executeStep())
        return false;
    const SQLite::Column data = statement.getColumn(0);
    const int size = data.getBytes();
    if (data.isNull() || size <= 0)
        return false;
    const auto* begin = static_cast<const uint8_t*>(data.getBlob());
    // The blob pointer belongs to the statement and dies with it, so the bytes are copied out
    // before returning.
    bytes.assign(begin, begin + size);
    return true;
}

std::wstring MakeActFileName(const CKVActRecord& act)
{
    std::wstring name = L"_№";
    name += act.DocNum;
    name += L"_от_";
    name += FormatDateIso(&act.DocDate);
    name += L"_";
    name += act.CompanyName;
    // The name is cleaned before the extension is added, so characters from the number or the
    // company name cannot spoil ".pdf".
    name = MakeValidFileName(name);
    name += L".pdf";
    return name;
}

std::wstring MakeActTitle(const CKVActRecord& act)
{
    std::wstring title = L"№";
    title += act.DocNum;
    title += L" от ";
    title += FormatDateIso(&act.DocDate);
    title += L" ";
    title += act.CompanyName;
    return title;
}

void SetActPrintDate(const CKVActRecord& act, int64_t time, SQLite::Database* db, CKVResourceDataWorker* resources)
{
    RunStamp("/Sql/Updates/SetActPrintDate.sql", ":PrintedDate", act, time, db, resources);
}

void SetActSignDate(const CKVActRecord& act, int64_t time, SQLite::Database* db, CKVResourceDataWorker* resources)
{
    RunStamp("/Sql/Updates/SetActSignDate.sql", ":SignedDate", act, time, db, resources);
}

bool ExportActEdiXml(const CKVActRecord& act, const std::wstring& path, std::wstring& error, SQLite::Database* db)
{
    error.clear();
    std::vector<uint8_t> bytes;
    if (!ReadActDocument(kActXmlTable, act.Gid, bytes, db))
        return false;
    return WriteFileReplacing(path, bytes.data(), bytes.size(), error);
}

std::string BuildUniversalActXml(const CKVActRecord& act, const CKVCompanyItem* company)
{
    pugi::xml_document document;
    pugi::xml_node root = document.append_child("Document");
    pugi::xml_node node = root.append_child("Act");
    // pugixml copies the value it is given, so the temporary strings may end with the statement.
    node.append_attribute("Number") = WideToUtf8(act.DocNum).c_str();
    node.append_attribute("Date") = WideToUtf8(FormatTime(&act.DocDate, L"%Y-%m-%d", false)).c_str();
    node.append_attribute("Sum") = MoneyAttribute(act.TotalSum).c_str();
    node.append_attribute("SumVat") = MoneyAttribute(act.TotalSumVat).c_str();
    pugi::xml_node payer = root.append_child("Payer");
    payer.append_attribute("Name") = WideToUtf8(LoadResString(267)).c_str();
    payer.append_attribute("INN") = WideToUtf8(LoadResString(289)).c_str();
    payer.append_attribute("KPP") = WideToUtf8(LoadResString(239)).c_str();
    // The company supplies only the two tax codes; the recipient's name comes from the act itself.
    if (company) {
        pugi::xml_node recipient = root.append_child("Recipient");
        recipient.append_attribute("Name") = WideToUtf8(act.CompanyName).c_str();
        recipient.append_attribute("INN") = WideToUtf8(company->Tin).c_str();
        recipient.append_attribute("KPP") = WideToUtf8(company->Trrc).c_str();
    }
    std::ostringstream out;
    document.save(out);
    return out.str();
}

std::wstring WithXmlExtension(const std::wstring& path)
{
    const size_t slash = path.find_last_of(L'/');
    const size_t dot = path.rfind(L'.');
    // A dot counts as an extension only within the last path part and not as its first character
    // after a slash. "/tmp/act.pdf" becomes "/tmp/act.xml", "/a.b/act" becomes "/a.b/act.xml" and
    // "/a/.cfg" becomes "/a/.cfg.xml".
    if (dot != std::wstring::npos && (slash == std::wstring::npos || dot > slash + 1))
        return path.substr(0, dot) + L".xml";
    return path + L".xml";
}

bool ExportActUniversalXml(const std::wstring& path, const CKVActRecord& act, std::wstring& error,
                           std::wstring* written, SQLite::Database* db, CKVResourceDataWorker* resources)
{
    error.clear();
    const std::wstring target = WithXmlExtension(path);
    // Set before the writing, so the caller can name the file in a failure message too.
    if (written)
        *written = target;
    CKVCompanyList companies(db, resources);
    companies.Load();
    const std::string xml = BuildUniversalActXml(act, companies.FindById(act.IdCompany));
    // The found company is an entry of this list, so the XML is finished before the list is
    // emptied.
    companies.Clear();
    return WriteFileReplacing(target, xml.data(), xml.size(), error);
}

bool ActDocumentsAwaited(const std::wstring& gid, SQLite::Database* db)
{
    // Unlike Db(), this accepts that there is no database at all and answers false.
    SQLite::Database* database = db ? db : g_pDataBase;
    if (!database)
        return false;
    try {
        return CKVRefreshRetries::IsPending(*database, "ProdActList", WideToUtf8(gid));
    } catch (const SQLite::ExceptionThrow&) {
        return false;  // logged by the wrapper; the act is told as without the document
    }
}
