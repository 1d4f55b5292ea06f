// libFuzzer target for what the portal answers: the JSON reader with its
// depth limit (ParseJson), then the answer written into a scratch table by
// the JSON-to-table converter over the program's own schemes, as a refresh
// does. The first byte chooses the scheme; the rest is the answer.
//
// The resource archive is read from the source tree's resources/ folder by a
// small stand-in of the archive reader below, so the target needs no packed
// Resources.dat. The database is an in-memory SQLCipher one.
//
// Build and run: fuzz/build.sh, then
//   build/fuzz/json_answer_fuzz -max_total_time=60 build/fuzz/json_corpus fuzz/seeds/json
#include <easylogging++.h>
#include <rapidjson/document.h>

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <sstream>
#include <string>

#include "KVResourceDataWorker.h"
#include "SQLiteCpp/SQLiteCpp.h"
#include "rest/JsonToSQLiteConverter.h"
#include "shared/JsonXmlHelpers.h"
#include "shared/TextConv.h"

#ifndef KV_SOURCE_DIR
#error "KV_SOURCE_DIR names the source tree (fuzz/build.sh sets it)"
#endif

namespace {

// Schemes the portal's answers are written with: paged arrays, rows by GUID
// with an inner array, and a binary (Base64 document) one.
const char* const kSchemes[] = {
    "CompanyListScheme.json", "ProdActListScheme.json", "BonusDetailScheme.json", "guidProdActScheme.json",
    "DepartmentListScheme.json", "BankDetailsScheme.json", "ProdActPdfScheme.json", "DataGapScheme.json",
};

std::string ReadSourceFile(const std::string& name)
{
    std::string path = KV_SOURCE_DIR "/resources/";
    path += name[0] == '/' ? name.substr(1) : name;
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return {};
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::map<std::string, std::string>& Files()
{
    static std::map<std::string, std::string> files;
    return files;
}

// An entry of resources/ by the name the converter asks for; schemes are
// asked for by their file name alone.
bool FindEntry(const std::string& name, std::string& text)
{
    std::map<std::string, std::string>& files = Files();
    auto it = files.find(name);
    if (it == files.end()) {
        std::string content = ReadSourceFile(name);
        if (content.empty())
            content = ReadSourceFile("Json/Schemes/" + name);
        it = files.emplace(name, std::move(content)).first;
    }
    if (it->second.empty())
        return false;
    text = it->second;
    return true;
}

SQLite::Database* g_db = nullptr;
CKVResourceDataWorker* g_resources = nullptr;

}  // namespace

// The stand-in of the archive reader: the source tree's files, UTF-8 as the
// repository keeps them.
CKVResourceDataWorker::CKVResourceDataWorker(const std::string& password, const std::wstring&) : m_password(password) {}
CKVResourceDataWorker::~CKVResourceDataWorker() = default;
std::string CKVResourceDataWorker::DefaultPassword() { return {}; }
bool CKVResourceDataWorker::GetText(std::string& text, const std::string& name) { return FindEntry(name, text); }
bool CKVResourceDataWorker::GetWText(std::wstring& text, const std::wstring& name)
{
    std::string bytes;
    if (!FindEntry(WideToAnsi(name), bytes))
        return false;
    text = Utf8ToWide(bytes);
    return true;
}

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    // Refused answers are logged; the fuzzer's output stays readable.
    el::Loggers::reconfigureAllLoggers(el::ConfigurationType::ToStandardOutput, "false");
    el::Loggers::reconfigureAllLoggers(el::ConfigurationType::ToFile, "false");
    g_db = new SQLite::Database(":memory:", SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE);
    g_resources = new CKVResourceDataWorker();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1)
        return 0;
    const std::string scheme = kSchemes[data[0] % std::size(kSchemes)];
    const std::string answer(reinterpret_cast<const char*>(data + 1), size - 1);

    // The reader alone: an error leaves a null document, never a partial one.
    rapidjson::Document document;
    const std::string error = ParseJson(document, answer);
    if (!error.empty() && !document.IsNull())
        std::abort();

    // The converter reads the answer its own way (streaming arrays); it may
    // refuse the answer, but must not crash, and a refusal says why.
    CJsonToSQLiteConverter converter(g_resources, g_db);
    // Schemes written per GUID carry the GUID beside the rows, as a refresh
    // gives it.
    CJsonToSQLiteConverter::_SchemeDataRecord* record = nullptr;
    if (!converter.ProcessJsonDataToSchemeRecord(scheme, record) || record == nullptr)
        std::abort();  // the program's own schemes always read
    CJsonToSQLiteConverter::_DataRecord index;
    const bool byGuid = !record->m_IndexField.empty();
    if (byGuid) {
        index.m_Type = eValueType::String;
        index.m_Key = record->m_IndexField;
        index.m_Field = record->m_IndexField;
        index.m_Value = MakeStringBuffer("00000000-0000-0000-0000-000000000001");
    }
    CJsonToSQLiteConverter::FreeSchemeRecord(record);
    bool empty = false;
    try {
        converter.ProcessJsonToDB(scheme, answer, empty, byGuid ? &index : nullptr);
    } catch (SQLite::ExceptionThrow&) {
    }
    if (byGuid)
        FreeValuePayload(index.m_Value, index.m_Type);
    if (converter.IsFailed() && converter.GetLastError().empty())
        std::abort();
    return 0;
}
