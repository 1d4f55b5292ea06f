// The upload of parsed rows: the rows of a loader go to the portal as JSON
// arrays of up to 1000 row objects, one post per portion.
#include <rapidjson/internal/dtoa.h>
#include <rapidjson/internal/itoa.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "Logger.h"
#include "parser/ParserRow.h"
#include "parser/ParserTargetFields.h"
#include "rest/KVWebService.h"
#include "rest/UploadBody.h"
#include "rest/UploadSpool.h"
#include "shared/Crc64.h"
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

bool CKVWebService::UploadJsonFromParser(IParser* parser, const std::string& resourcePath, int32_t dataKind)
{
    LogInfo(L"Выгрузка начало " + AnsiToWide(resourcePath));
    m_UploadAnswer->Clear();
    m_LastUpload = CUploadOutcome();
    if (!parser)
        return false;
    if (parser->Binder)
        MarkRequiredBindings(*parser->Binder, dataKind);

    // Each portion is built in a document of its own over one pool, which is
    // emptied after the post: memory stays the same however long the source.
    std::unique_ptr<char[]> block(new char[kPortionBlockBytes]);
    rapidjson::MemoryPoolAllocator<> pool(block.get(), kPortionBlockBytes);
    std::optional<rapidjson::Document> batch;
    size_t inBatch = 0;
    auto newBatch = [&] {
        batch.reset();
        pool.Clear();
        batch.emplace(&pool);
        batch->SetArray();
        inBatch = 0;
    };
    newBatch();

    // Reads the source's rows into portions; `full` takes each portion of
    // kUploadPortionRows rows once the next row shows that it is not the
    // last (and empties the batch; false stops the reading). The last
    // portion stays in the batch. False when a row cannot be written (the
    // parser fails at it) or the reading ended on an error.
    int64_t n = 0;
    auto readRows = [&](const std::function<bool()>& full) {
        n = 0;
        CParserRow* row = nullptr;
        bool whole = true;
        while (parser->ReadRow(&row)) {
            if (inBatch == kUploadPortionRows && !full()) {
                whole = false;
                break;
            }
            int column = -1;
            eRowFault fault = eRowFault::None;
            if (!row->ToJson(*batch, &column, &fault)) {
                parser->FailRowValue(*row, column, fault);
                break;
            }
            delete row;
            row = nullptr;
            ++n;
            ++inBatch;
        }
        delete row;
        return whole && !parser->ReadFailed;
    };

    bool failed = false;
    int64_t posted = 0;  // rows of the portions posted so far
    auto post = [&](std::string body, int64_t rows) {
        const int32_t portion = m_LastUpload.PortionsSent + 1;
        posted += rows;
        if (PostUploadBody(std::move(body), resourcePath)) {
            m_LastUpload.PortionsSent = portion;
            m_LastUpload.RowsSent += rows;
            LogInfo(L"выгружено " + std::to_wstring(posted));
            return true;
        }
        m_LastUpload.FailedPortion = portion;
        m_LastUpload.FailedFirstRow = posted - rows + 1;
        m_LastUpload.FailedLastRow = posted;
        // Told as every failed request is.
        m_LastUpload.FailureText = PortalFailureText(m_LastFailure);
        failed = true;
        CLogger::Error(WideToAnsi(L"Выгрузка " + AnsiToWide(resourcePath) + L" прервана: порция " +
                                  std::to_wstring(portion) + L" (строки " +
                                  std::to_wstring(m_LastUpload.FailedFirstRow) + L"-" + std::to_wstring(posted) +
                                  L") не принята сервером"));
        return false;
    };
    auto postBatch = [&] {
        std::string body = MakeUploadBody(*batch);
        const auto rows = static_cast<int64_t>(inBatch);
        newBatch();
        return post(std::move(body), rows);
    };
    // The source could not be taken whole: nothing (more) is posted.
    auto readFailed = [&] {
        m_LastUpload.ReadFailed = true;
        CLogger::Error(WideToAnsi(L"Выгрузка " + AnsiToWide(resourcePath) + L" прервана: ошибка чтения источника: " +
                                  parser->GetLastErrorText()));
        return false;
    };
    auto spoolFailed = [&](const std::wstring& error) {
        parser->ReadFailed = true;
        parser->SetLastError(error);
        return false;
    };

    // The first reading checks every row through the conversion the posts
    // use, before anything is posted: a kind reaches the portal whole or not
    // at all. A file is read again for the posts; the portions of a source
    // that is read once (a query) are kept aside in a spool file meanwhile.
    const bool readAgain = parser->IsFileBased();
    std::unique_ptr<CUploadSpool> spool;
    int64_t portionsAside = 0;
    std::wstring spoolError;
    // The digest of each portion of a file as checked: the second reading
    // posts a portion only when it is the one checked (a file changed in
    // between fails the upload before a portion that differs is posted).
    std::vector<uint64_t> digests;
    auto digest = [](const std::string& body) {
        CCrc64 crc;
        crc.Add(body.data(), body.size());
        return crc.GetValue();
    };
    const bool checked = readRows([&] {
        ++portionsAside;
        if (readAgain) {
            digests.push_back(digest(MakeUploadBody(*batch)));
        } else {
            if (!spool) {
                spool = std::make_unique<CUploadSpool>();
                if (!spool->Open(spoolError))
                    return spoolFailed(spoolError);
            }
            if (!spool->Append(MakeUploadBody(*batch), static_cast<int64_t>(inBatch), spoolError))
                return spoolFailed(spoolError);
        }
        newBatch();
        return true;
    });
    m_LastUpload.RowsRead = n;
    if (!checked)
        return readFailed();

    if (portionsAside > 0 && readAgain) {
        digests.push_back(digest(MakeUploadBody(*batch)));  // the last portion
        newBatch();
        if (!parser->Reset()) {
            parser->ReadFailed = true;
            if (parser->GetLastErrorText().empty())
                parser->SetLastError(L"Источник не открыт для повторного чтения");
            return readFailed();
        }
        size_t next = 0;  // the digest of the next portion to post
        bool changed = false;
        auto postChecked = [&] {
            std::string body = MakeUploadBody(*batch);
            const auto rows = static_cast<int64_t>(inBatch);
            newBatch();
            if (next >= digests.size() || digest(body) != digests[next]) {
                changed = true;
                return false;
            }
            ++next;
            return post(std::move(body), rows);
        };
        // Each portion is posted as the next row shows it full; the last one
        // must be the last one checked.
        const bool whole = readRows(postChecked);
        if (!failed && whole && !changed) {
            if (inBatch == 0 || next + 1 != digests.size())
                changed = true;
            else
                postChecked();
        }
        if (changed) {
            const std::wstring place = parser->RowPlace();
            parser->ReadFailed = true;
            parser->SetLastError((place.empty() ? std::wstring() : place + L": ") +
                                 L"файл изменился после проверки его строк");
            return readFailed();
        }
        if (!failed && !whole)
            return readFailed();
    } else if (portionsAside > 0) {
        std::string body;
        int64_t rows = 0;
        if (spool->Rewind(spoolError))
            while (!failed && spool->Next(body, rows, spoolError))
                post(std::move(body), rows);
        if (!failed && !spoolError.empty()) {
            spoolFailed(spoolError);
            return readFailed();
        }
    }
    if (!failed && inBatch > 0)
        postBatch();
    batch.reset();
    m_LastUpload.Succeeded = !failed;
    return !failed;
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
