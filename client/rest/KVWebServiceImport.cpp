/*
 * Uploads the exports of the configured loaders, one data kind after another. UploadRun takes the
 * run lock, lets ImportAll walk the kinds, logs out and saves the dates; for each kind
 * ImportSchemeIfValid calls ImportData, which builds the parser, chooses query and period, opens
 * the source, uploads, records the outcome and archives a file. Marks and dates are written only
 * after a successful upload, so a failed period is sent again. The service's error state and last
 * answer are shared between these steps, which is why they are cleared and read in a fixed order.
 */
#include "rest/KVWebServiceImport.h"

#include <easylogging++.h>

#include <ctime>
#include <filesystem>
#include <system_error>

#include "GoodsMovementUploadList.h"
#include "KVSettings.h"
#include "KVStoreHelpers.h"
#include "Logger.h"
#include "SQLiteCpp/SQLiteCpp.h"
#include "parser/IParser.h"
#include "parser/ParsersList.h"
#include "parser/odbc/ParserODBC.h"
#include "parser/odbc/ParserODBCBinder.h"
#include "rest/KVWebService.h"
#include "shared/DateTime.h"
#include "shared/ExchangeRunLock.h"
#include "shared/TextConv.h"
#include "shared/ZipOneFile.h"

namespace {

// A constant length is enough because days are cut in UTC here, where no day is shortened or
// lengthened by a clock change.
constexpr int64_t kDaySeconds = 86400;
// The most archives of one source file a day.
constexpr int kMaxArchivesADay = 1000;

void LogInfo(const std::wstring& text)
{
    CLogger::Info(WideToAnsi(text));
}

void LogError(const std::wstring& text)
{
    CLogger::Error(text);
}

std::string TimeText(int64_t t)
{
    return FormatTimeA(&t);
}

// A failure's text goes into a sentence of the result: its own final full
// stop would be doubled there.
std::wstring WithoutFinalStop(std::wstring text)
{
    // The loop takes off a mixed tail as well: "timeout. . " becomes "timeout". A text of nothing
    // but stops and spaces becomes empty.
    while (!text.empty() && (text.back() == L'.' || text.back() == L' '))
        text.pop_back();
    return text;
}

}  // namespace

// The row is the kind and the column the grammatical form: kind 2 gives "справочник товаров"
// without the flag and "справочника товаров" with it. A kind outside 0 to 5 gives an empty text.
// The rows must keep the numbering used by DataKindOfBinderType and UploadKind.
std::wstring BinderTypeName(int32_t kind, bool flag)
{
    static const wchar_t* const kNames[][2] = {
        {L"продаж", L"продажи"},
        {L"закупок", L"закупки"},
        {L"справочник товаров", L"справочника товаров"},
        {L"справочник поставщиков", L"справочника поставщиков"},
        {L"остатки", L"остатков"},
        {L"справочник подразделений", L"справочника подразделений"},
    };
    if (kind < 0 || kind >= static_cast<int32_t>(std::size(kNames)))
        return {};
    return kNames[kind][flag ? 1 : 0];
}

bool UploadFormFlag(int32_t kind)
{
    // Only the two directories, goods and suppliers, take the second form from BinderTypeName in
    // the messages of a run.
    return kind == 2 || kind == 3;
}

// Translates the loader's kind into the data type under which gaps, queries and error reports are
// looked up or sent. A kind added here also needs its case in UploadKind and its row in
// BinderTypeName.
Osprin::models::eImportDataType DataKindOfBinderType(int32_t kind)
{
    using namespace Osprin::models;
    switch (kind) {
    case 0:
        return GoodsSale;
    case 1:
        return GoodsPurchase;
    case 2:
        return Goods;
    case 3:
        return Supplier;
    case 4:
        return StockBalance;
    case 5:
        return Department;
    default:
        return Unknown;
    }
}

// The time is split, cut and put together again in UTC: 90000, which is 01:00 on 2 January 1970,
// becomes 86400.
int64_t StartOfDay(int64_t t)
{
    std::tm record{};
    const time_t value = static_cast<time_t>(t);
    gmtime_r(&value, &record);
    record.tm_hour = 0;
    record.tm_min = 0;
    record.tm_sec = 0;
    return MakeUtcTime(record);
}

int64_t StartOfMonth(int64_t t)
{
    std::tm record{};
    const time_t value = static_cast<time_t>(t);
    gmtime_r(&value, &record);
    // Days of the month count from 1, not 0. For example 3000000, on 4 February 1970, becomes
    // 2678400, the midnight that starts 1 February.
    record.tm_mday = 1;
    record.tm_hour = 0;
    record.tm_min = 0;
    record.tm_sec = 0;
    return MakeUtcTime(record);
}

// The list is read afresh on every call, and no user code is passed, unlike the search in
// SetParserDates.
bool HasUnexecutedDataGaps()
{
    CDataGapList gaps;
    gaps.Load();
    return gaps.HasNotExecuted();
}

// --- the import object -------------------------------------------------------

CKVWebServiceImport::CKVWebServiceImport(CKVWebService* service, CGoodsMovementUploadList* uploads, int32_t userCode,
                                         IKVImportWindow* window)
    : Now([] { return static_cast<int64_t>(std::time(nullptr)); }),
      m_Service(service),
      m_Uploads(uploads),
      m_UserCode(userCode),
      m_Window(window)
{
    // An error must not leave the constructor: the object stays usable even when the stored dates
    // could not be read.
    try {
        Load();
    } catch (const SQLite::ExceptionThrow&) {
        // Logged by the wrapper: every loader then starts from the default
        // period.
    }
}

// The object keeps a pointer into the settings, so they must outlive it. Without settings there is
// no upload list, and ImportSchemeIfValid then passes over every kind without a failure.
CKVWebServiceImport::CKVWebServiceImport(CKVWebService* service, CKVSettings* settings, IKVImportWindow* window)
    : CKVWebServiceImport(service, settings ? &settings->UploadList : nullptr, settings ? settings->GetUserCode() : 0,
                          window)
{
}

CKVWebServiceImport::~CKVWebServiceImport() = default;

// A kind with nothing to upload returns true with done false, so it is no failure. Once an upload
// was tried done is true, whether it succeeded or not.
bool CKVWebServiceImport::ImportSchemeIfValid(int32_t kind, bool flag, bool& done)
{
    CLOG(TRACE, "default") << WideToUtf8(BinderTypeName(kind, false));
    done = false;
    if (!m_Uploads)
        return true;
    CSettingsGoodsMoveItem* item = m_Uploads->GetByType(kind);
    // This comes before the readiness check, so drafts are cleared even for a loader that will not
    // run now. The item may still be null here; the call copes with that.
    RemoveArchiveDrafts(item);
    // An export named as a folder goes on to its copying, which refuses it
    // by name as it refuses a pipe, never passed over as a kind without rows.
    if (!m_Uploads->IsItemReady(item, true))
        return true;
    const std::wstring progress = L"Выгрузка " + BinderTypeName(kind, flag) + L" ...";
    if (m_Window)
        m_Window->SetProgressMessage(progress);
    LogInfo(progress);
    bool gapUsed = false;
    // A data gap's period is followed by the next gap or the regular
    // period, but only once the gap's rows reached the portal.
    bool succeeded = ImportData(item, kind, flag, gapUsed);
    // There is at most one more pass, and whether it used a gap is not looked at. With one pending
    // gap the run sends the gap and then the regular period; with two it sends both gaps and
    // leaves the regular period to the next run.
    if (succeeded && gapUsed) {
        bool again = false;
        succeeded = ImportData(item, kind, flag, again);
    }
    done = true;
    return succeeded;
}

CKVWebServiceImport::RunResult CKVWebServiceImport::ImportAll(const std::function<bool(int32_t kind)>& wanted,
                                                               const std::function<bool()>& stop)
{
    RunResult result;
    // ImportData hands this copy to each parser, so a stop also reaches a loader that is waiting.
    m_Stop = stop;
    // Every file copy taken in this run shares the list; it starts empty so that nothing carries
    // over from the run before.
    m_ToldLeftovers.clear();
    // The callback may refer to things that live only as long as this call. The destructor drops
    // it on every way out, an exception included.
    struct StopScope {
        std::function<bool()>& stop;
        ~StopScope() { stop = nullptr; }
    } scope{m_Stop};
    for (const int32_t kind : kUploadKindOrder) {
        if (wanted && !wanted(kind))
            continue;
        // Asked before each kind, the first included, so a stop that is already requested starts
        // no upload.
        if (stop && stop()) {
            result.stopped = true;
            break;
        }
        bool done = false;
        const bool succeeded = ImportSchemeIfValid(kind, UploadFormFlag(kind), done);
        // A failed kind is noted and the loop goes on: the kinds do not depend on each other's
        // success.
        if (!succeeded)
            result.failed.push_back(kind);
        result.ran = result.ran || done;
        // A kind that failed as the stop came (a loader that waited to
        // connect) was stopped, the last one too.
        if (!succeeded && stop && stop())
            result.stopped = true;
    }
    return result;
}

// With ran the caller can tell an unknown kind from an upload that failed, as both return false.
// The numbers are those of DataKindOfBinderType.
bool CKVWebServiceImport::UploadKind(int32_t kind, IParser* parser, bool& ran)
{
    ran = true;
    switch (kind) {
    case 0:
        return m_Service->UploadSale(parser);
    case 1:
        return m_Service->UploadPurchase(parser);
    case 2:
        return m_Service->UploadGoodsList(parser);
    case 3:
        return m_Service->UploadSupplierList(parser);
    case 4:
        return m_Service->UploadStockBalance(parser);
    case 5:
        return m_Service->UploadDepartmentList(parser);
    default:
        ran = false;
        return false;
    }
}

// Returns true only when the source opened, the upload succeeded and, for a regular period, its
// end date was stored. Each early return before the upload leaves gap, query and date untouched,
// so the next run finds the same work.
bool CKVWebServiceImport::ImportData(CSettingsGoodsMoveItem* item, int32_t kind, bool flag, bool& gapUsed)
{
    gapUsed = false;
    if (!item || !m_Service)
        return false;
    std::unique_ptr<CParserSchemesStore> schemes;
    try {
        schemes = std::make_unique<CParserSchemesStore>();
        schemes->Load();
    } catch (const SQLite::ExceptionThrow&) {
        return false;  // logged by the wrapper
    }
    // The scheme is used up to the end and KeepDataQuery saves it through its store, so the store
    // must live as long as this method.
    CParserSchemesItem* scheme = schemes->FindById(item->IdScheme);
    if (!scheme)
        return false;
    CParsersList parsers;
    std::unique_ptr<IParser> parser(parsers.CreateParser(scheme->ParserGUID));
    if (!parser)
        return false;
    parser->StopRequested = m_Stop;
    // The stored settings are bytes without a closing zero, so the length goes along; the vector
    // must stay alive while the binder reads it.
    const std::vector<uint8_t> data = scheme->GetData();
    if (!parser->Binder || !parser->Binder->LoadFromJson(reinterpret_cast<const char*>(data.data()), data.size())) {
        LogError(L"CKVWebServiceImport::ImportData: настройки загрузчика \"" + scheme->Name + L"\" не прочитаны");
        return false;
    }

    // The log-in comes first: the portal hears of an unsupported data gap
    // or a refused data query only over a session.
    if (!m_Service->IsLoggedIn())
        m_Service->LogInIfNeeded();
    if (!m_Service->IsLoggedIn()) {
        LogError(L"Ошибка при попытке подключения к серверу.");
        return false;
    }

    std::shared_ptr<CDataQueryItem> query;
    // The query replaces the loader's script in the binder, so it has to be in place before the
    // source is opened further down.
    ApplyPendingDataQuery(*schemes, scheme, kind, parser.get(), &query);
    std::shared_ptr<CDataGapItem> gap;
    // The gap is only remembered here; it is marked as done after its rows were uploaded.
    gapUsed = SetParserDates(*schemes, item, scheme, kind, parser.get(), &gap);

    // A file is read from a private copy: what is checked, posted and
    // archived are the same bytes however the export changes meanwhile.
    const bool fileBased = parser->IsFileBased();
    CUploadSnapshot copy;
    bool opened = false;
    if (fileBased) {
        std::wstring copyError;
        // The reason why no copy could be made is stored in the parser, so the report to the
        // portal and the result text find it where any other opening error is.
        if (!copy.Take(item->FileName, m_Service->GetUploadFolder(), copyError, &m_ToldLeftovers))
            parser->SetLastError(copyError);
        else
            opened = parser->ReadsPrivateCopy = parser->OpenCopy(copy.Path(), item->FileName);
        parser->PrivateCopy = copy.Path();
    } else {
        opened = parser->OpenSource(true);
    }
    const auto dataKind = DataKindOfBinderType(kind);
    // A source left unopened because the run was stopped (a loader that
    // waited behind another's connecting) is no fault of the source.
    if (!opened && !(m_Stop && m_Stop()))
        m_Service->ImportClientErrorPost(parser->GetName() + " open error", WideToAnsi(parser->GetLastErrorText()),
                                         dataKind);

    // The error report just posted may have failed itself. Clearing the state here makes IsFailed
    // speak for the upload alone.
    m_Service->ClearLastError();
    bool ran = false;
    // The reading before the first post is shown on the progress line.
    m_Service->UploadProgress = [this, kind, flag](const std::wstring& text) {
        if (m_Window)
            m_Window->SetProgressMessage(L"Выгрузка " + BinderTypeName(kind, flag) + L": " + text);
    };
    // The call is made even for a source that did not open; the check of opened below keeps such a
    // kind from counting as uploaded.
    const bool uploaded = UploadKind(kind, parser.get(), ran);
    // The callback holds this object, while the service may outlive it, so it must not stay set
    // after the upload.
    m_Service->UploadProgress = nullptr;
    // Has to be read before the next line wipes it.
    const bool portalFailed = m_Service->IsFailed();
    m_Service->ClearLastError();
    // The upload's own result decides, kept now: nothing later reads a
    // flag that was cleared in between.
    bool succeeded = opened && ran && uploaded && !portalFailed;
    std::wstring datesError;
    // A gap is marked and the stored date left alone, so the regular period still starts where it
    // did before. Without a gap the end date is stored, and a failure to do so turns the kind into
    // a failed one.
    if (succeeded) {
        if (gap)
            gap->MarkExecuted();
        else if (!StoreLastUploadDate(item, scheme, m_Service, parser.get(), &datesError))
            succeeded = false;
        if (query)
            KeepDataQuery(*schemes, scheme, parser.get(), query);
    }

    // Must run while the parser still exists and before the service's state is cleared again,
    // since the text draws on both.
    AddResultText(item, scheme, kind, flag, parser.get(), opened, succeeded, datesError);

    parser.reset();  // the copy is closed before it is archived
    m_Service->ClearLastError();
    // The source file is archived only if the portal reported at least one received row; otherwise
    // it stays in its folder. A failed archiving adds a warning to the window but does not change
    // the result, as the rows have already been uploaded.
    std::wstring warning;
    if (succeeded && fileBased && m_Service->GetUploadAnswer()->ReceivedRowCount > 0 &&
        !SendFileToArchive(copy, &warning) && !warning.empty() && m_Window)
        m_Window->SetImportResult(m_Window->GetImportResult() + warning + L"\r\n");
    return succeeded;
}

// Builds the text from the service's last upload, so it has to be called before another one
// starts. Of the failure sentences only the first that applies is written: a failed portion comes
// before write and read errors, and the unsaved date comes last.
void CKVWebServiceImport::AddResultText(CSettingsGoodsMoveItem* item, CParserSchemesItem* scheme, int32_t kind,
                                        bool flag, IParser* parser, bool opened, bool succeeded,
                                        const std::wstring& datesError)
{
    const CUploadAnswerReader& answer = *m_Service->GetUploadAnswer();
    const CUploadOutcome& outcome = m_Service->GetLastUpload();
    const std::wstring crlf = L"\r\n";
    // The kind's own block: the window shows it after what the run showed
    // so far, the log gets it once.
    std::wstring text;
    if (parser->IsFileBased())
        text += L"Импорт файла " + BinderTypeName(kind, flag) + L": " + item->FileName;
    else
        text += L"Импорт " + BinderTypeName(kind, flag) + L": " + L"из источника " + scheme->Name;
    text += crlf;
    text += L"Парсер: " + AnsiToWide(parser->GetName()) + crlf;
    text += L"На сервер отправлено строк: " + answer.GetReceivedRowCountText() + crlf;
    text += L"Сервер загрузил строк: " + answer.GetLoadedRowCountText() + crlf;
    // Portion number 0 means that no portion failed. A failed portion 3 with rows 2001 to 3000 is
    // named with all three numbers, so the user can find the rows.
    if (outcome.FailedPortion != 0 && outcome.FailedOutcomeUnknown) {
        // Whether the portal took the portion is not known: nothing asks
        // the user to check it, the next run sends the period again.
        text += L"Порция " + std::to_wstring(outcome.FailedPortion) + L" (строки " +
                std::to_wstring(outcome.FailedFirstRow) + L"-" + std::to_wstring(outcome.FailedLastRow) +
                L") отправлена, но ответ на неё потерян";
        if (!outcome.FailureText.empty())
            text += L": " + WithoutFinalStop(outcome.FailureText);
        text += L". Выгрузка прервана, период будет отправлен повторно при следующем запуске." + crlf;
    } else if (outcome.FailedPortion != 0) {
        text += L"Порция " + std::to_wstring(outcome.FailedPortion) + L" (строки " +
                std::to_wstring(outcome.FailedFirstRow) + L"-" + std::to_wstring(outcome.FailedLastRow) +
                L") не принята сервером";
        if (!outcome.FailureText.empty())
            text += L": " + WithoutFinalStop(outcome.FailureText);
        text += L". Выгрузка прервана, строки будут отправлены повторно." + crlf;
    } else if (outcome.WriteFailed) {
        text += WithoutFinalStop(parser->GetLastErrorText()) + L"." + crlf;
    } else if (outcome.ReadFailed && outcome.SourceFault) {
        text += L"Ошибка чтения источника: " + WithoutFinalStop(parser->GetLastErrorText()) +
                L". Выгрузка прервана: исправьте источник в названном месте, и при следующем запуске его строки "
                L"будут отправлены." + crlf;
    } else if (outcome.ReadFailed) {
        // A failed read, not the source's content: the next run reads it again.
        text += L"Ошибка чтения источника: " + WithoutFinalStop(parser->GetLastErrorText()) +
                L". Выгрузка прервана, строки будут отправлены при следующем запуске." + crlf;
    } else if (!datesError.empty()) {
        text += datesError + L" Период будет отправлен повторно." + crlf;
    }
    // "Ошибок нет" appears only after a success. A source that opened but failed later gets no
    // line here; the sentences above are the place for its reason.
    if (answer.Errors.empty()) {
        if (!opened)
            text += parser->GetLastErrorText() + crlf;
        else if (succeeded)
            text += L"Ошибок нет" + crlf;
    } else {
        text += L"Список ошибок:" + crlf;
        for (const auto& error : answer.Errors) {
            text += L" Строка:" + std::to_wstring(error->RowNum) + crlf;
            text += L" Ошибка:" + AnsiToWide(error->Message) + crlf;
        }
    }
    if (m_Window)
        m_Window->SetImportResult(m_Window->GetImportResult() + crlf + text);
    LogInfo(text);
}

// Returns true only if the period came from a data gap, which makes ImportSchemeIfValid run the
// kind once more. Otherwise the period goes from the day after the last stored date, or from the
// first of the month, to the end of today.
bool CKVWebServiceImport::SetParserDates(CParserSchemesStore&, CSettingsGoodsMoveItem* item,
                                         CParserSchemesItem* scheme, int32_t kind, IParser* parser,
                                         std::shared_ptr<CDataGapItem>* gapTaken)
{
    bool result = false;
    const auto dataKind = DataKindOfBinderType(kind);
    CDataGapList gaps;
    gaps.Load();
    std::shared_ptr<CDataGapItem> gap = gaps.FindNotExecuted(m_UserCode, dataKind);
    if (!parser->UsesDateRange()) {
        // A loader without a period cannot answer a gap: the portal hears
        // so and the gap is done.
        if (gap) {
            m_Service->ImportClientErrorPost(
                "Data gap doesn't support",
                parser->GetName() + WideToAnsi(L" установка интервала дат не поддерживается."), dataKind);
            gap->MarkExecuted();
        }
        return false;
    }

    const int64_t now = Now();
    if (gap) {
        parser->DateFrom = gap->DateFrom;
        parser->DateTo = gap->DateTo;
        // The caller gets the gap so that it can mark it after the upload; marking it here would
        // lose the period if the upload failed.
        if (gapTaken)
            *gapTaken = gap;
        LogInfo(L"Установка дат полученных с сервера (DataGapList)");
        result = true;
    } else {
        // 0 stands for no stored date, as with a loader that has not uploaded yet.
        const int64_t last = GetDateForParserAndScheme(scheme->ParserGUID, item->IdScheme);
        if (last != 0) {
            LogInfo(L"Утановка дат на основе сохранненной последней даты выгрузки GetDateForParserAndScheme");
            // The stored date is the last second of an uploaded day, so a day is added and the
            // result cut to midnight. From 172799, the end of 2 January 1970, this makes 259199
            // and then 172800, the start of 3 January.
            const int64_t next = last + kDaySeconds;
            CLogger::Info("Time64AddDays LastDate=" + TimeText(next));
            parser->DateFrom = StartOfDay(next);
            CLogger::Info("GetStartOfTheDay LastDate=" + TimeText(parser->DateFrom));
        } else {
            LogInfo(L"Установка дат путем вычисления от текущей даты");
            // Without a stored date the first upload covers the current month from its first day.
            const int64_t month = StartOfMonth(now);
            CLogger::Info("GetFirstDateOfMonth LastDate=" + TimeText(month));
            parser->DateFrom = StartOfDay(month);
            CLogger::Info("GetStartOfTheDay LastDate=" + TimeText(parser->DateFrom));
        }
        // The end is inclusive: the last second of today, not the next midnight.
        parser->DateTo = StartOfDay(now) + kDaySeconds - 1;
    }
    const int64_t startOfToday = StartOfDay(now);
    const int64_t endOfToday = startOfToday + kDaySeconds - 1;
    // If today was already uploaded, the stored date leads to tomorrow's midnight. Pulling it back
    // to today keeps the start before the end and sends today's rows again, with those added
    // since.
    if (parser->DateFrom > startOfToday) {
        parser->DateFrom = startOfToday;
        LogInfo(L"Корректировка даты с " + AnsiToWide(TimeText(parser->DateFrom)));
    }
    // Only a gap's period can reach past today, because the regular one ends exactly here.
    if (parser->DateTo > endOfToday) {
        parser->DateTo = endOfToday;
        LogInfo(L"Корректировка даты по " + AnsiToWide(TimeText(parser->DateTo)));
    }
    CLogger::Info("DateFrom=" + TimeText(parser->DateFrom));
    CLogger::Info("DateTo=" + TimeText(parser->DateTo));
    return result;
}

// Puts a pending query of the portal into the loader's binder and returns true if it was taken.
// When it returns false the loader runs its own script.
bool CKVWebServiceImport::ApplyPendingDataQuery(CParserSchemesStore&, CParserSchemesItem* scheme, int32_t kind,
                                                IParser* parser, std::shared_ptr<CDataQueryItem>* queryTaken)
{
    const auto dataKind = DataKindOfBinderType(kind);
    CDataQueryList queries;
    queries.Load();
    std::shared_ptr<CDataQueryItem> query = queries.FindNotExecuted(m_UserCode, dataKind);
    // A query that meets a file loader or another parser is not marked, so it stays pending until
    // an ODBC loader of this kind runs.
    if (!query || parser->IsFileBased() || !(parser->GetGuid() == CParserODBC::Guid))
        return false;
    auto* binder = dynamic_cast<CParserODBCBinder*>(parser->Binder);
    if (!binder)
        return false;
    // The portal's SQL runs only as one SELECT statement, on a source
    // opened read-only.
    if (!binder->SetDataQuery(query->Query)) {
        const std::wstring text = L"Запрос данных " + std::to_wstring(query->ID) +
                                  L" отклонён: допускается только один запрос SELECT";
        LogError(L"CKVWebServiceImport::ApplyPendingDataQuery: " + text);
        m_Service->ImportClientErrorPost("Data query rejected", WideToAnsi(text), dataKind);
        // Marked although it never ran; otherwise each later run would find the same query, reject
        // it and report it again.
        query->MarkExecuted();
        return false;
    }
    LogInfo(L"Запрос данных " + std::to_wstring(query->ID) + L" с сервера заменяет сценарий загрузчика \"" +
            scheme->Name + L"\": " + AnsiToWide(query->Query));
    // Handing the query out leaves the marking to KeepDataQuery, which ImportData calls only after
    // a successful upload.
    if (queryTaken)
        *queryTaken = query;
    return true;
}

void CKVWebServiceImport::KeepDataQuery(CParserSchemesStore& schemes, CParserSchemesItem* scheme, IParser* parser,
                                        const std::shared_ptr<CDataQueryItem>& query)
{
    // The loader keeps the query as its script from now on; the scheme and
    // the query's mark are written together.
    try {
        // The binder already holds the portal's query from ApplyPendingDataQuery, so its JSON is
        // the loader's settings with the new script.
        const std::string json = parser->Binder->SaveToJson();
        CStoreWrite write(*g_pDataBase);
        // Without JSON the scheme keeps its old settings, while the query is still marked.
        if (!json.empty()) {
            scheme->SetData(json);
            schemes.Save();
        }
        query->MarkExecuted();
        // The commit comes last, so an exception in any step above skips it.
        write.commit();
    } catch (const SQLite::ExceptionThrow&) {
        // Logged by the wrapper; the query stays pending and is run again.
    }
}

bool CKVWebServiceImport::StoreLastUploadDate(CSettingsGoodsMoveItem* item, CParserSchemesItem* scheme,
                                              CKVWebService*, IParser* parser, std::wstring* error)
{
    // A loader without a period, or without an end date, has nothing to store, and that counts as
    // success.
    if (!parser->UsesDateRange() || parser->DateTo == 0)
        return true;
    // Count and previous date are taken before the change, because the rollback below must know
    // whether the call added an entry or altered an existing one.
    const size_t count = Items.size();
    const int64_t previous = GetDateForParserAndScheme(scheme->ParserGUID, item->IdScheme);
    SetDateForParserAndScheme(scheme->ParserGUID, item->IdScheme, parser->DateTo);
    try {
        Save();
        return true;
    } catch (const SQLite::ExceptionThrow& e) {
        // Logged by the wrapper. The store keeps what the table holds, so a
        // later write of the dates does not store this one after all.
        if (Items.size() > count) {
            // A grown list means that the new entry is the last one. The list holds plain
            // pointers, so the entry is deleted by hand before it is taken out.
            delete Items.back();
            Items.pop_back();
        } else {
            SetDateForParserAndScheme(scheme->ParserGUID, item->IdScheme, previous);
        }
        if (error)
            *error = DatabaseFailureText(L"Дата конца выгруженного периода не сохранена", e);
        return false;
    }
}

namespace {

// The name of a source file's archives up to their date.
std::string ArchiveNamePrefix(const std::filesystem::path& source)
{
    // The stem drops the extension: "sales.csv" gives "sales_обработан_". A "sales.xml" in the
    // same folder shares this prefix, and thus the numbering of the archives.
    return source.stem().string() + WideToUtf8(L"_обработан_");
}

}  // namespace

void CKVWebServiceImport::RemoveArchiveDrafts(const CSettingsGoodsMoveItem* item)
{
    if (!item || item->FileName.empty())
        return;
    const std::filesystem::path source(WideToUtf8(item->FileName));
    // A path that ends in a slash names a folder, for which there is no archive name to look for.
    if (!source.has_filename())
        return;
    // A bare file name has no parent path, so the current folder is searched.
    const std::filesystem::path folder = source.has_parent_path() ? source.parent_path() : ".";
    // The prefix must come from the same function that SendFileToArchive uses, or drafts would no
    // longer be matched to their source.
    RemoveStaleArchiveDrafts(Utf8ToWide(folder.string()), Utf8ToWide(ArchiveNamePrefix(source)));
    CUploadSnapshot::ReportLeftAside(item->FileName);
}

// The order protects the file: check that it is unchanged, find a free name, write the archive,
// and only then remove the source. A false result means the source was not removed by this call.
// The warning is filled only for a changed or an unremovable file; the other failures leave it as
// it was.
bool CKVWebServiceImport::SendFileToArchive(CUploadSnapshot& copy, std::wstring* warning)
{
    const std::wstring& path = copy.Source();
    LogInfo(L"Архивация обработанного файла " + path);
    // Only the bytes that were read and posted are archived and removed.
    std::wstring why;
    if (!copy.SourceUnchanged(why)) {
        const std::wstring text = L"Файл " + path + L" не архивирован и не удалён (" + why +
                                  L"): он будет выгружен при следующем запуске.";
        LogError(text);
        if (warning)
            *warning = text;
        return false;
    }
    const std::filesystem::path source(WideToUtf8(path));
    const int64_t now = Now();
    // An archive is never written over: a file archived again on the same
    // day goes into "<name>_обработан_<date>_2.zip", then "_3", and so on.
    const std::string base = ArchiveNamePrefix(source) + WideToUtf8(FormatDateIso(&now));
    std::wstring archive;
    for (int n = 1; n <= kMaxArchivesADay && archive.empty(); ++n) {
        const std::string name = n == 1 ? base + ".zip" : base + "_" + std::to_string(n) + ".zip";
        const std::filesystem::path candidate = source.parent_path() / name;
        std::error_code error;
        // The link itself is asked, not its target, so even a link that points nowhere counts as a
        // taken name.
        const bool taken = std::filesystem::exists(std::filesystem::symlink_status(candidate, error));
        // With any other error it is unknown whether the name is free, so the archiving is given
        // up and nothing can be overwritten.
        if (error && error != std::errc::no_such_file_or_directory) {
            LogError(L"CKVWebServiceImport::SendFileToArchive: архив " + Utf8ToWide(candidate.string()) +
                     L" не проверен: " + Utf8ToWide(error.message()));
            return false;
        }
        if (!taken)
            archive = Utf8ToWide(candidate.string());
    }
    // Still empty only when all names, from the plain one up to "_1000", are taken.
    if (archive.empty()) {
        LogError(L"CKVWebServiceImport::SendFileToArchive: файл " + path + L" не архивирован: за день уже " +
                 std::to_wstring(kMaxArchivesADay) + L" архивов");
        return false;
    }
    // The private copy is packed, since it holds the bytes that were uploaded. If this fails the
    // source stays where it is.
    if (!ZipOneFile(copy.Path(), archive, path))
        return false;
    if (!copy.RemoveSource(why)) {
        const std::wstring text = L"Файл " + path + L" архивирован, но не удалён (" + why +
                                  L"): он будет выгружен при следующем запуске.";
        LogError(text);
        if (warning)
            *warning = text;
        return false;
    }
    return true;
}

// The dates are dropped from memory even if saving them failed, so this belongs at the end of a
// run, after the last kind has read its date.
bool CKVWebServiceImport::SaveAndFreeParserParams(std::wstring* error)
{
    bool saved = true;
    try {
        Save();
    } catch (const SQLite::ExceptionThrow& e) {
        saved = false;  // logged by the wrapper
        if (error)
            *error = DatabaseFailureText(L"Даты последней выгрузки не сохранены", e);
    }
    Clear();
    return saved;
}

// The whole job under one lock: upload the kinds, log out, save the dates. The lock object lives
// until the return, so the saving is covered too. Without a service no lock is taken.
CKVWebServiceImport::RunResult CKVWebServiceImport::UploadRun(const std::function<bool(int32_t kind)>& wanted,
                                                               const std::function<bool()>& stop)
{
    // Two runs must not upload the same exports: the run waits for one of
    // another program (or thread) on the same data folder.
    CExchangeRunLock runLock;
    // The waiting ends early when the caller asks to stop or the service's transfers are aborted.
    if (m_Service && !m_Service->TakeExchangeRun(runLock, [this, &stop] {
            return (stop && stop()) || (m_Service && m_Service->TransfersAborted());
        })) {
        // Nothing was uploaded in this case: no kind is listed as failed, and the result carries
        // only the reason and whether the waiting was stopped.
        RunResult run;
        run.notLocked = runLock.Error();
        run.stopped = runLock.Stopped();
        CLOG(ERROR, "default") << "Upload: not run: " << run.notLocked;
        if (m_Window) {
            CKVPortalFailure failure;
            failure.kind = CKVWebService::ExchangeRunFailureKind(runLock);
            m_Window->SetImportResult(m_Window->GetImportResult() + L"\r\n" + PortalFailureText(failure) + L"\r\n");
        }
        return run;
    }
    RunResult run = ImportAll(wanted, stop);
    for (const int32_t kind : run.failed)
        CLOG(ERROR, "default") << "Upload: " << WideToUtf8(BinderTypeName(kind, false)) << " failed";
    // ImportData logs in when needed and leaves the session open for the kinds after it, so the
    // log-out waits until all are done.
    if (m_Service && m_Service->IsLoggedIn())
        m_Service->LogOut();
    std::wstring error;
    // A failure here does not turn an uploaded kind into a failed one; it is reported on its own
    // through datesNotSaved, the log and the window.
    if (!SaveAndFreeParserParams(&error)) {
        run.datesNotSaved = true;
        const std::wstring text = error + L" Период будет отправлен повторно.";
        LogError(text);
        if (m_Window)
            m_Window->SetImportResult(m_Window->GetImportResult() + L"\r\n" + text + L"\r\n");
    }
    return run;
}
