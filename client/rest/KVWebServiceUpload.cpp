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
#include "rest/KVWebService.h"
#include "rest/UploadBody.h"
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

bool CKVWebService::PostUploadBatch(rapidjson::Document& batch, const std::string& resourcePath)
{
    bool result = false;
    std::string body = MakeUploadBody(batch);
    if (!body.empty()) {
        // The body moves into the request, which wipes it after the post.
        m_cURL.m_PostFields = std::move(body);
        const std::string answer = cURLFeathcPage(MakeUrl(resourcePath), CurlWrapper::kPost, true, kJson);
        result = !m_Failed && !answer.empty();
    }
    if (batch.IsArray())
        batch.Clear();
    return result;
}

bool CKVWebService::UploadJsonFromParser(IParser* parser, const std::string& resourcePath)
{
    LogInfo(L"Выгрузка начало " + AnsiToWide(resourcePath));
    m_UploadAnswer->Clear();
    m_LastUpload = CUploadOutcome();
    if (!parser)
        return false;

    // Each portion is built in a document of its own over one pool, which is
    // emptied after the post: memory stays the same however long the source.
    std::unique_ptr<char[]> block(new char[kPortionBlockBytes]);
    rapidjson::MemoryPoolAllocator<> pool(block.get(), kPortionBlockBytes);
    std::optional<rapidjson::Document> batch;
    auto newBatch = [&] {
        batch.reset();
        pool.Clear();
        batch.emplace(&pool);
        batch->SetArray();
    };
    newBatch();

    int64_t n = 0;
    size_t inBatch = 0;
    bool failed = false;
    auto post = [&] {
        const int32_t portion = m_LastUpload.PortionsSent + 1;
        const bool ok = PostUploadBatch(*batch, resourcePath);
        newBatch();
        if (ok) {
            m_LastUpload.PortionsSent = portion;
            m_LastUpload.RowsSent += static_cast<int64_t>(inBatch);
            inBatch = 0;
            LogInfo(L"выгружено " + std::to_wstring(n));
            return true;
        }
        m_LastUpload.FailedPortion = portion;
        m_LastUpload.FailedFirstRow = n - static_cast<int64_t>(inBatch) + 1;
        m_LastUpload.FailedLastRow = n;
        m_LastUpload.FailureText = f_LastError;
        failed = true;
        CLogger::Error(WideToAnsi(L"Выгрузка " + AnsiToWide(resourcePath) + L" прервана: порция " +
                                  std::to_wstring(portion) + L" (строки " +
                                  std::to_wstring(m_LastUpload.FailedFirstRow) + L"-" + std::to_wstring(n) +
                                  L") не принята сервером"));
        return false;
    };

    CParserRow* row = nullptr;
    while (parser->ReadRow(&row)) {
        // A value the row cannot read ends the rows there, as a read error
        // does: nothing is sent in its place.
        int unreadable = -1;
        if (!row->ToJson(*batch, &unreadable)) {
            parser->FailUnreadableValue(*row, unreadable);
            break;
        }
        delete row;
        row = nullptr;
        ++n;
        ++inBatch;
        if (inBatch == kUploadPortionRows && !post())
            break;
    }
    delete row;
    m_LastUpload.RowsRead = n;
    if (!failed && parser->ReadFailed) {
        // The rows read before the error are not sent: the whole source is
        // sent again once it can be read.
        m_LastUpload.ReadFailed = true;
        CLogger::Error(WideToAnsi(L"Выгрузка " + AnsiToWide(resourcePath) + L" прервана: ошибка чтения источника: " +
                                  parser->GetLastErrorText()));
        return false;
    }
    if (!failed && inBatch > 0)
        post();
    batch.reset();
    m_LastUpload.Succeeded = !failed;
    return !failed;
}

bool CKVWebService::UploadSale(IParser* parser)
{
    return UploadJsonFromParser(parser, "Sale");
}

bool CKVWebService::UploadPurchase(IParser* parser)
{
    return UploadJsonFromParser(parser, "Purchase");
}

bool CKVWebService::UploadGoodsList(IParser* parser)
{
    return UploadJsonFromParser(parser, "GoodsList");
}

bool CKVWebService::UploadSupplierList(IParser* parser)
{
    return UploadJsonFromParser(parser, "SupplierList");
}

bool CKVWebService::UploadStockBalance(IParser* parser)
{
    return UploadJsonFromParser(parser, "StockBalance");
}

bool CKVWebService::UploadDepartmentList(IParser* parser)
{
    return UploadJsonFromParser(parser, "DepartmentList");
}
