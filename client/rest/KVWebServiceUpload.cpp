// The upload of parsed rows: the rows of a loader go to the portal as JSON
// arrays of up to 1000 row objects, one post per portion.
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <memory>
#include <optional>

#include "Logger.h"
#include "parser/ParserRow.h"
#include "rest/KVWebService.h"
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

bool CKVWebService::PostUploadBatch(rapidjson::Document& batch, const std::string& resourcePath)
{
    bool result = false;
    {
        rapidjson::StringBuffer text;
        rapidjson::Writer<rapidjson::StringBuffer> writer(text);
        batch.Accept(writer);
        if (text.GetSize() > 0) {
            // The body goes into the request as it is converted, without a
            // further copy.
            m_cURL.m_PostFields = AnsiToUtf8(std::string(text.GetString(), text.GetSize()));
        }
        const bool empty = text.GetSize() == 0;
        text.Clear();
        text.ShrinkToFit();
        if (!empty) {
            const std::string answer = cURLFeathcPage(MakeUrl(resourcePath), CurlWrapper::kPost, true, kJson);
            result = !m_Failed && !answer.empty();
        }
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
        row->ToJson(*batch);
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
