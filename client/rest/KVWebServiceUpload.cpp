// The upload of parsed rows: the rows of a loader go to the portal as JSON
// arrays of up to 1000 row objects, one post per portion.
#include <rapidjson/internal/dtoa.h>
#include <rapidjson/internal/itoa.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <optional>
#include <vector>

#include "Logger.h"
#include "parser/ParserRow.h"
#include "parser/ParserTargetFields.h"
#include "rest/KVWebService.h"
#include "rest/UploadBody.h"
#include "rest/UploadFolder.h"
#include "rest/UploadSpool.h"
#include "SQLiteCpp/SQLiteCpp.h"
#include "shared/FileUtils.h"
#include "shared/JsonXmlHelpers.h"
#include "shared/TextConv.h"

namespace {

// The first block of a portion's document: a portion of ordinary rows fits
// in it, so the portions reuse the same memory.
constexpr size_t kPortionBlockBytes = size_t(1) << 20;

void LogInfo(const std::wstring& text)
{
    CLogger::Info(WideToAnsi(text));
}

}  // namespace

namespace {

// How each byte of a single-byte ANSI code page is written into a JSON
// string in UTF-8, made once per thread and code page.
struct AnsiUtf8Table {
    enum Kind : uint8_t { kPlain, kMapped, kEscaped };
    unsigned codePage = ~0u;
    bool singleByte = false;
    Kind kind[256] = {};
    uint8_t size[256] = {};
    char bytes[256][4] = {};

    void Build(unsigned page)
    {
        codePage = page;
        singleByte = true;
        for (int b = 0; b < 256; ++b) {
            if (b < 0x20 || b == '"' || b == '\\') {
                kind[b] = kEscaped;
                continue;
            }
            if (b < 0x80) {
                kind[b] = kPlain;
                continue;
            }
            const std::string utf8 = AnsiToUtf8(std::string(1, static_cast<char>(b)));
            if (utf8.empty() || utf8.size() > 4) {
                singleByte = false;
                return;
            }
            kind[b] = kMapped;
            size[b] = static_cast<uint8_t>(utf8.size());
            std::memcpy(bytes[b], utf8.data(), utf8.size());
        }
    }
};

// Writes a document as compact JSON exactly as the library's writer does
// (the same escapes, integers and shortest doubles), converting the texts
// from the ANSI code page to UTF-8 on the way: one pass, into a buffer that
// keeps its room from portion to portion.
class UploadBodyWriter {
public:
    UploadBodyWriter(const AnsiUtf8Table& table, std::vector<char>& buffer)
        : m_table(table), m_buffer(buffer), m_p(buffer.data()), m_end(buffer.data() + buffer.size())
    {
    }

    // The batch is built by the upload itself: a few levels deep.
    void Write(const rapidjson::Value& v)
    {
        switch (v.GetType()) {
        case rapidjson::kNullType:
            Raw("null", 4);
            break;
        case rapidjson::kFalseType:
            Raw("false", 5);
            break;
        case rapidjson::kTrueType:
            Raw("true", 4);
            break;
        case rapidjson::kObjectType: {
            Raw("{", 1);
            bool first = true;
            for (auto it = v.MemberBegin(); it != v.MemberEnd(); ++it) {
                if (!first)
                    Raw(",", 1);
                first = false;
                String(it->name.GetString(), it->name.GetStringLength());
                Raw(":", 1);
                Write(it->value);
            }
            Raw("}", 1);
            break;
        }
        case rapidjson::kArrayType: {
            Raw("[", 1);
            bool first = true;
            for (const auto& element : v.GetArray()) {
                if (!first)
                    Raw(",", 1);
                first = false;
                Write(element);
            }
            Raw("]", 1);
            break;
        }
        case rapidjson::kStringType:
            String(v.GetString(), v.GetStringLength());
            break;
        case rapidjson::kNumberType:
            Number(v);
            break;
        }
    }

    size_t Size() const { return static_cast<size_t>(m_p - m_buffer.data()); }

private:
    void Reserve(size_t n)
    {
        if (static_cast<size_t>(m_end - m_p) >= n)
            return;
        const size_t used = Size();
        m_buffer.resize(std::max(m_buffer.size() * 2, used + n + 4096));
        m_p = m_buffer.data() + used;
        m_end = m_buffer.data() + m_buffer.size();
    }

    void Raw(const char* text, size_t n)
    {
        Reserve(n);
        std::memcpy(m_p, text, n);
        m_p += n;
    }

    void Number(const rapidjson::Value& v)
    {
        Reserve(32);
        if (v.IsDouble()) {
            // The rows hold no infinity or NaN; were one there, it would be
            // written as null rather than cut the body short.
            if (!std::isfinite(v.GetDouble())) {
                Raw("null", 4);
                return;
            }
            m_p = rapidjson::internal::dtoa(v.GetDouble(), m_p);
        } else if (v.IsInt()) {
            m_p = rapidjson::internal::i32toa(v.GetInt(), m_p);
        } else if (v.IsUint()) {
            m_p = rapidjson::internal::u32toa(v.GetUint(), m_p);
        } else if (v.IsInt64()) {
            m_p = rapidjson::internal::i64toa(v.GetInt64(), m_p);
        } else {
            m_p = rapidjson::internal::u64toa(v.GetUint64(), m_p);
        }
    }

    void String(const char* s, size_t n)
    {
        static const char kHex[] = "0123456789ABCDEF";
        // At most six bytes a character (an escape), plus the quotes.
        Reserve(n * 6 + 2 + 4);
        char* p = m_p;
        *p++ = '"';
        for (size_t i = 0; i < n; ++i) {
            const auto c = static_cast<unsigned char>(s[i]);
            switch (m_table.kind[c]) {
            case AnsiUtf8Table::kPlain:
                *p++ = static_cast<char>(c);
                break;
            case AnsiUtf8Table::kMapped:
                std::memcpy(p, m_table.bytes[c], 4);
                p += m_table.size[c];
                break;
            case AnsiUtf8Table::kEscaped:
                *p++ = '\\';
                switch (c) {
                case '"':
                case '\\':
                    *p++ = static_cast<char>(c);
                    break;
                case '\b':
                    *p++ = 'b';
                    break;
                case '\t':
                    *p++ = 't';
                    break;
                case '\n':
                    *p++ = 'n';
                    break;
                case '\f':
                    *p++ = 'f';
                    break;
                case '\r':
                    *p++ = 'r';
                    break;
                default:
                    *p++ = 'u';
                    *p++ = '0';
                    *p++ = '0';
                    *p++ = kHex[c >> 4];
                    *p++ = kHex[c & 15];
                }
                break;
            }
        }
        *p++ = '"';
        m_p = p;
    }

    const AnsiUtf8Table& m_table;
    std::vector<char>& m_buffer;
    char* m_p;
    char* m_end;
};

}  // namespace

std::string MakeUploadBody(const rapidjson::Value& batch)
{
    thread_local AnsiUtf8Table table;
    thread_local std::vector<char> buffer;
    if (table.codePage != GetAnsiCodePage())
        table.Build(GetAnsiCodePage());
    if (!table.singleByte)
        return JsonToString(batch, true);
    UploadBodyWriter writer(table, buffer);
    writer.Write(batch);
    return std::string(buffer.data(), writer.Size());
}

bool CKVWebService::PostUploadBody(std::string body, const std::string& resourcePath)
{
    if (body.empty())
        return false;
    // The body moves into the request, which wipes it after the post.
    m_cURL.m_PostFields = std::move(body);
    const std::string answer = FetchChange(MakeUrl(resourcePath), CurlWrapper::kPost);
    return !m_Failed && !answer.empty();
}

bool CKVWebService::PostUploadBatch(rapidjson::Document& batch, const std::string& resourcePath)
{
    const bool result = PostUploadBody(MakeUploadBody(batch), resourcePath);
    if (batch.IsArray())
        batch.Clear();
    return result;
}

namespace {

// How often a long reading tells how far it got.
constexpr int64_t kProgressRows = 100000;

// One upload of a parser's rows: each step of it a function, the state they
// share in one place. The whole source is read and every row converted
// before the first post. The upload's private copy of an export, which
// nothing else writes, is read a second time for the posts (its first
// reading converts the values only), so the upload takes no room on disk
// beyond the copy. Any other source is read once: its full portions wait,
// written as they will be posted, in a spool file on disk in the upload
// folder, the last one in memory.
class CUploadRun {
public:
    CUploadRun(CKVWebService& service, IParser& parser, const std::string& resourcePath, CUploadOutcome& outcome)
        : m_service(service), m_parser(parser), m_resource(resourcePath), m_outcome(outcome),
          m_block(new char[kPortionBlockBytes]), m_pool(m_block.get(), kPortionBlockBytes)
    {
        NewBatch();
    }

    bool Run()
    {
        const bool readAgain = m_parser.ReadsPrivateCopy;
        CUploadSpool spool;
        m_spool = &spool;
        const bool read = ReadRows(readAgain ? &CUploadRun::DropPortion : &CUploadRun::SpoolPortion, true);
        m_outcome.RowsRead = m_rowsRead;
        // A disk short of room for the spool is told with the room the whole
        // spool takes, as a file's upload tells the room of its copy.
        if (read && m_spoolNeeded > 0)
            return SpoolFailed(NoRoomText(m_service.GetUploadFolder(), m_spoolNeeded, false));
        if (m_spoolFailed)
            return false;
        if (!read)
            return ReadFailed();
        if (m_portionsAside > 0) {
            // The reading's end, unless its last count was just that.
            if (m_rowsRead % kProgressRows != 0)
                Progress();
            if (!(readAgain ? PostRowsAgain() : PostSpool(spool)))
                return false;
        }
        if (!m_failed && m_inBatch > 0)
            PostBatch();
        m_outcome.Succeeded = !m_failed;
        return !m_failed;
    }

private:
    using FullPortion = bool (CUploadRun::*)();

    void NewBatch()
    {
        m_batch.reset();
        m_pool.Clear();
        m_batch.emplace(&m_pool);
        m_batch->SetArray();
        m_inBatch = 0;
    }

    // How far the reading before the posts got, for the log and the window.
    void Progress()
    {
        const std::wstring text = L"проверено строк: " + std::to_wstring(m_rowsRead);
        LogInfo(L"Выгрузка " + AnsiToWide(m_resource) + L": " + text);
        if (m_service.UploadProgress)
            m_service.UploadProgress(text);
    }

    // Reads the rows into portions: `full` takes each portion of
    // kUploadPortionRows rows once the next row shows that it is not the
    // last (false stops the reading); the last portion stays in the batch.
    // False when a row cannot be written (the parser fails at it), `full`
    // failed or the reading ended on an error. `checking`: the reading
    // before the posts, shown as progress.
    bool ReadRows(FullPortion full, bool checking, int64_t limit = -1)
    {
        m_rowsRead = 0;
        CParserRow* row = nullptr;
        bool whole = true;
        while (m_parser.ReadRow(&row)) {
            // A row past `limit` ends the reading before its portion goes.
            if (limit >= 0 && m_rowsRead >= limit) {
                m_pastLimit = true;
                whole = false;
                break;
            }
            if (m_inBatch == CKVWebService::kUploadPortionRows && !(this->*full)()) {
                whole = false;
                break;
            }
            int column = -1;
            eRowFault fault = eRowFault::None;
            if (!row->ToJson(*m_batch, &column, &fault)) {
                m_parser.FailRowValue(*row, column, fault);
                break;
            }
            delete row;
            row = nullptr;
            ++m_rowsRead;
            ++m_inBatch;
            if (checking && m_rowsRead % kProgressRows == 0)
                Progress();
        }
        delete row;
        return whole && !m_parser.ReadFailed;
    }

    // A full portion of the checking reading of a copy: converted, then let
    // go.
    bool DropPortion()
    {
        ++m_portionsAside;
        NewBatch();
        return true;
    }

    // A full portion of a source read once: into the spool. A spool that
    // cannot be written fails the upload as a write error of the upload
    // folder, never as one of the source.
    bool SpoolPortion()
    {
        std::wstring error;
        const std::string body = MakeUploadBody(*m_batch);
        // Once the disk was found short, the reading goes on without
        // writing, to tell the room the whole spool takes.
        if (m_spoolNeeded > 0) {
            m_spoolNeeded += CUploadSpool::PortionBytes(body.size());
            ++m_portionsAside;
            NewBatch();
            return true;
        }
        const bool opened = m_portionsAside > 0 || m_spool->Open(m_service.GetUploadFolder(), error);
        if (!opened || !m_spool->Append(body, static_cast<int64_t>(m_inBatch), error)) {
            if (IsNoRoomError(m_spool->ErrorCode())) {
                m_spoolNeeded = m_spool->Size() + CUploadSpool::PortionBytes(body.size());
                ++m_portionsAside;
                NewBatch();
                return true;
            }
            return SpoolFailed(error);
        }
        ++m_portionsAside;
        NewBatch();
        return true;
    }

    // The spool could not be written: a write error of the upload folder,
    // never one of the source.
    bool SpoolFailed(const std::wstring& error)
    {
        m_spoolFailed = true;
        m_outcome.WriteFailed = true;
        m_parser.SetLastError(error);
        CLogger::Error(WideToAnsi(L"Выгрузка " + AnsiToWide(m_resource) + L" прервана: " + error));
        return false;
    }

    // The second reading of the copy, posting each portion as it is full.
    bool PostRowsAgain()
    {
        NewBatch();
        if (!m_parser.Reset()) {
            m_parser.ReadFailed = true;
            if (m_parser.GetLastErrorText().empty())
                m_parser.SetLastError(L"Источник не открыт для повторного чтения");
            return ReadFailed();
        }
        const int64_t checked = m_rowsRead;
        // No row past those checked is posted.
        const bool whole = ReadRows(&CUploadRun::PostBatch, false, checked);
        if (m_failed)
            return false;
        // Nothing else writes the copy: a reading that differs from the check
        // is a fault of the copy (a disk's, or tampering), never of the export
        // at a line where it is right, and never a half upload told as whole.
        if (m_pastLimit || (whole && m_rowsRead != checked)) {
            m_parser.ReadFailed = true;
            m_parser.SourceFault = false;
            m_parser.SetLastError(L"Копия для выгрузки " + m_parser.PrivateCopy +
                                  L" изменилась после проверки: строк при проверке " + std::to_wstring(checked) +
                                  L", при отправке " + (m_pastLimit ? L"больше" : std::to_wstring(m_rowsRead)) +
                                  L"; строки сверх проверенных не отправлены");
        }
        return whole && m_rowsRead == checked ? true : ReadFailed();
    }

    bool PostSpool(CUploadSpool& spool)
    {
        std::string body;
        int64_t rows = 0;
        std::wstring error;
        if (spool.Rewind(error))
            while (!m_failed && spool.Next(body, rows, error))
                Post(std::move(body), rows);
        if (!m_failed && !error.empty()) {
            SourceFailed(error);
            return ReadFailed();
        }
        return !m_failed;
    }

    bool PostBatch()
    {
        std::string body = MakeUploadBody(*m_batch);
        const auto rows = static_cast<int64_t>(m_inBatch);
        NewBatch();
        return Post(std::move(body), rows);
    }

    bool Post(std::string body, int64_t rows)
    {
        const int32_t portion = m_outcome.PortionsSent + 1;
        m_posted += rows;
        if (m_service.PostUploadBody(std::move(body), m_resource)) {
            m_outcome.PortionsSent = portion;
            m_outcome.RowsSent += rows;
            LogInfo(L"выгружено " + std::to_wstring(m_posted));
            return true;
        }
        m_outcome.FailedPortion = portion;
        m_outcome.FailedFirstRow = m_posted - rows + 1;
        m_outcome.FailedLastRow = m_posted;
        // Told as every failed request is.
        m_outcome.FailureText = PortalFailureText(m_service.LastFailure());
        m_outcome.FailedOutcomeUnknown = m_service.LastFailure().OutcomeUnknown();
        m_failed = true;
        CLogger::Error(WideToAnsi(L"Выгрузка " + AnsiToWide(m_resource) + L" прервана: порция " +
                                  std::to_wstring(portion) + L" (строки " + std::to_wstring(m_outcome.FailedFirstRow) +
                                  L"-" + std::to_wstring(m_posted) +
                                  (m_outcome.FailedOutcomeUnknown ? L"): ответ сервера на неё потерян"
                                                                  : L") не принята сервером")));
        return false;
    }

    bool SourceFailed(const std::wstring& error)
    {
        m_parser.ReadFailed = true;
        m_parser.SetLastError(error);
        return false;
    }

    // The source could not be taken whole: nothing (more) is posted.
    bool ReadFailed()
    {
        m_outcome.ReadFailed = true;
        m_outcome.SourceFault = m_parser.SourceFault;
        CLogger::Error(WideToAnsi(L"Выгрузка " + AnsiToWide(m_resource) + L" прервана: ошибка чтения источника: " +
                                  m_parser.GetLastErrorText()));
        return false;
    }

    CKVWebService& m_service;
    IParser& m_parser;
    const std::string& m_resource;
    CUploadOutcome& m_outcome;
    // Each portion is built in a document of its own over one pool, which is
    // emptied after the post: memory stays the same however long the source.
    std::unique_ptr<char[]> m_block;
    rapidjson::MemoryPoolAllocator<> m_pool;
    std::optional<rapidjson::Document> m_batch;
    size_t m_inBatch = 0;
    int64_t m_rowsRead = 0;
    int64_t m_portionsAside = 0;  // full portions checked or spooled
    CUploadSpool* m_spool = nullptr;
    bool m_spoolFailed = false;   // the spool could not be written
    int64_t m_posted = 0;         // rows of the portions posted so far
    bool m_failed = false;        // the portal did not take a portion
    bool m_pastLimit = false;     // the reading found a row past its limit
    uint64_t m_spoolNeeded = 0;   // the room of the whole spool, once the disk was short
};

}  // namespace

std::wstring CKVWebService::GetUploadFolder() const
{
    if (!m_DataBase)
        return {};
    const std::string& file = m_DataBase->getFilename();
    const size_t slash = file.rfind('/');
    if (file.empty() || file == ":memory:")
        return {};
    const std::string folder = slash == std::string::npos ? std::string("./") : file.substr(0, slash + 1);
    return PathFromNative(folder + "Upload/");
}

bool CKVWebService::UploadJsonFromParser(IParser* parser, const std::string& resourcePath, int32_t dataKind)
{
    LogInfo(L"Выгрузка начало " + AnsiToWide(resourcePath));
    m_UploadAnswer->Clear();
    m_LastUpload = CUploadOutcome();
    if (!parser)
        return false;
    if (parser->Binder)
        MarkRequiredBindings(*parser->Binder, dataKind);
    CUploadOutcome outcome;
    const bool result = CUploadRun(*this, *parser, resourcePath, outcome).Run();
    m_LastUpload = outcome;
    return result;
}

bool CKVWebService::UploadSale(IParser* parser)
{
    return UploadJsonFromParser(parser, "Sale", KVParserBinderType::Sale);
}

bool CKVWebService::UploadPurchase(IParser* parser)
{
    return UploadJsonFromParser(parser, "Purchase", KVParserBinderType::Purchase);
}

bool CKVWebService::UploadGoodsList(IParser* parser)
{
    return UploadJsonFromParser(parser, "GoodsList", KVParserBinderType::CatalogOfGoods);
}

bool CKVWebService::UploadSupplierList(IParser* parser)
{
    return UploadJsonFromParser(parser, "SupplierList", KVParserBinderType::CatalogOfSuppliers);
}

bool CKVWebService::UploadStockBalance(IParser* parser)
{
    return UploadJsonFromParser(parser, "StockBalance", KVParserBinderType::Stocks);
}

bool CKVWebService::UploadDepartmentList(IParser* parser)
{
    return UploadJsonFromParser(parser, "DepartmentList", KVParserBinderType::DepartmentList);
}
