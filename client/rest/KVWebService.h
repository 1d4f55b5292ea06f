// The client of the portal's REST service. One object serves the program:
// every portal request goes through cURLFeathcPage, which adds the standard
// headers and the session header, judges the answer (HTTP 200 and no
// transfer error), reads the portal's error envelope and reports a failure
// through the last-error fields, one Error line in the log and the error
// signal. Log-in, password change and log-out are here too; on a LAN client
// they are those of the LAN client. So are the edits of the data dialogs and
// the upload of parsed rows in portions of 1000.
//
// Secrets: the password travels only in the request body and the session id
// only in its header line; both are wiped after use and never logged. Both
// go only to https addresses.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <rapidjson/document.h>

#include "parser/IParser.h"
#include "platform/sigslot.h"
#include "rest/CurlWrapper.h"
#include "rest/JsonToSQLiteConverter.h"
#include "rest/KVHeldWrites.h"
#include "rest/KVPortalFailure.h"
#include "rest/KVPortalLinks.h"
#include "rest/KVWebServiceEdits.h"
#include "rest/UploadAnswerReader.h"
#include "update/KVUpdate.h"

class CKVResourceDataWorker;
class CKVSettings;
class CKVTablesList;
class CRowVersStore;
class CExchangeRunLock;
class CKVRefreshRetries;
class CVariables;
namespace SQLite {
class Database;
class ExceptionThrow;
}

// True when the text equals "true", letter case ignored.
bool IsTrueAnswer(const std::string& text);

// The key record of a document answer: the GUID as a narrow text under the
// scheme's index column. The caller frees it with FreeGuidIndexRecord.
CJsonToSQLiteConverter::_DataRecord* MakeGuidIndexRecord(const std::string& guid,
                                                         const CJsonToSQLiteConverter::_SchemeDataRecord* scheme);
void FreeGuidIndexRecord(CJsonToSQLiteConverter::_DataRecord* record);

// While it lives, the calling thread's waits for another exchange run
// (CKVWebService::TakeExchangeRun) also end once `stop` is raised: a window
// closed while its run waits. The flag outlives the object.
class CKVExchangeRunStop {
public:
    explicit CKVExchangeRunStop(const std::atomic<bool>& stop);
    ~CKVExchangeRunStop();
    CKVExchangeRunStop(const CKVExchangeRunStop&) = delete;
    CKVExchangeRunStop& operator=(const CKVExchangeRunStop&) = delete;
    // Whether the stop of the calling thread's innermost scope is raised.
    static bool Raised();

private:
    const std::atomic<bool>* m_outer;
};

class CKVWebService : public sigslot::has_slots<sigslot::single_threaded> {
public:
    enum eReturnDataType { kJson = 0, kBson = 1 };

    static constexpr const char* kAppName = "Brantex Kolvane Client";
    static constexpr const char* kSessionHeader = "Kolvane-Session: ";
    static constexpr const char* kHandledErrorHeader = "Kolvane-Handled-Error";
    // Texts of refused addresses and session ids.
    static constexpr const char* kExchangeServerNotHttps = "Exchange server url is not https.";
    static constexpr const char* kUpdateServiceNotHttps = "Update service url is not https.";
    static constexpr const char* kBadSessionId = "The session id holds characters that are not allowed.";

    // Over the program's settings object (the portal client keeps a view of
    // it) or over any source of the settings it reads.
    CKVWebService(CKVSettings* settings, CKVResourceDataWorker* resources, SQLite::Database* db = nullptr);
    CKVWebService(IKVPortalSettings* settings, CKVResourceDataWorker* resources, SQLite::Database* db = nullptr);
    virtual ~CKVWebService();
    CKVWebService(const CKVWebService&) = delete;
    CKVWebService& operator=(const CKVWebService&) = delete;

    // One portal request: the answer body on success, "" on failure.
    std::string cURLFeathcPage(const std::string& url, int method, bool withSession, int dataType);
    // The same; with notFound, an answer 404 (the portal has no such item)
    // is no failure: it sets *notFound and gives "".
    std::string FetchPage(const std::string& url, int method, bool withSession, int dataType, bool* notFound);
    std::string MakeUrl(const std::string& path) const;
    // An address that is not https is refused (the base URL is emptied and
    // the failure reported); an empty one stays empty.
    void SetExchangeServerUrl(const std::string& url);
    void SetUpdateServiceUrl(const std::string& url);
    const std::string& GetExchangeServerUrl() const { return m_ExchangeServerUrl; }
    const std::string& GetUpdateServiceUrl() const { return m_UpdateServiceUrl; }
    void SetBaseSelector(int32_t selector) { m_BaseSelector = selector; }
    int32_t GetBaseSelector() const { return m_BaseSelector; }
    void ApplyProxySettings();
    std::string GetExchangeProgramUpdateUrlFromServer();
    bool IsNetClientMode() const;
    // The program ends: the request under way stops within about a second
    // and every later one fails at once (any thread may call it), except
    // the log-out, which then has a deadline of its own.
    void AbortTransfers() { m_AbortTransfers = true; }
    bool TransfersAborted() const { return m_AbortTransfers.load(); }
    // Seconds a log-out may take once the transfers are aborted, so that
    // an ending program still closes its portal session.
    static constexpr int64_t kEndingLogOutSeconds = 5;

    // A request that got no answer from its server: none came in time, or no
    // connection could be made (to the server or to the proxy).
    enum class eNoAnswer { kNone, kTimedOut, kCouldNotConnect };
    // The last request's, read right after it (by a slot of the error
    // signal): kNone when the server answered, or when no request was sent.
    eNoAnswer LastNoAnswer() const { return m_NoAnswer; }
    // The whole seconds a request may take (0: no limit).
    int64_t RequestTimeOutSeconds() const { return m_cURL.m_TimeOut; }

    // The last failure as the user is told it (PortalFailureText), set with
    // the failure flag and read right after it (by a slot of the error
    // signal) or after the request or step; kNone when nothing failed.
    const CKVPortalFailure& LastFailure() const { return m_LastFailure; }
    // An address of a request as the log may hold it (AddressWithoutSecrets
    // with the two configured server addresses).
    std::string AddressForLog(const std::string& url) const;
    // The shared tables the last LAN pull failed, each "<table>: <why>".
    const std::vector<std::string>& LanTableFailures() const { return m_LanTableFailures; }
    // The last LAN pull was rolled back whole (a table failed after a wipe,
    // or its transaction failed): nothing of it was kept, the local data are
    // as they were before it.
    bool LanPullUndone() const { return m_LanPullUndone; }
    // A failure of a caller's step around portal requests, already told in
    // Russian (a database error): flag, text and error signal. The text is
    // what the user reads; nothing more is logged.
    void FailWithOwnText(const std::wstring& text);

    // The technical text of the last failure, for the log.
    std::wstring GetLastErrorText() const;
    // A database error while writing what the portal (or the LAN server)
    // sent: the failure the user is told, in Russian, says what could not be
    // saved and why; SQLite's own text was logged by the database wrapper.
    void FailOnDatabase(const SQLite::ExceptionThrow& error);
    std::string PopLastError();
    void ClearLastError();
    void ClearServerError();
    void ParseJsonReturnError(const std::string& body);
    bool IsHandledError() const;
    std::string MakeSessionHeader() const;

    // Log-in, password change, log-out (see AbortTransfers).
    bool IsLoggedIn() const;
    bool LogInIfNeeded();
    void LogIn(int32_t clientCode, const std::string& password);
    bool ChangePwd(int32_t clientCode, const std::string& currentPassword, const std::string& newPassword);
    // The last log-in was refused by the portal (its answer 401: the client
    // code or the password is not the portal's), not failed on the way.
    bool LogInRefused() const { return m_LogInRefused; }
    // A password change whose answer was lost and which no log-in could
    // resolve (on), or one resolved or answered since (off): while on, a
    // log-in the portal refuses says that the password may have been
    // changed, until a log-in at the portal works. Kept with the settings,
    // so that every program of the data folder and the next start say so.
    void NotePasswordChangeUnresolved(bool unresolved);
    bool PasswordChangeUnresolved() const;
    static constexpr const wchar_t* kPasswordChangeHint =
        L"\nПароль недавно меняли, и ответ портала на смену пароля был потерян: возможно, действует новый "
        L"пароль. Укажите его в настройке программы (кнопка «Настройка»).";
    bool LogOut();
    // The log-out after a request or refresh that failed: the failure's text
    // and flag stay for the window that shows them (a log-out request would
    // clear them).
    bool LogOutKeepingError();
    // Stores the answer without its surrounding quotes; false, and no
    // session id kept, when the id holds anything but visible ASCII
    // characters (a blank, a line break, a control or non-ASCII byte).
    bool SetSessionId(const std::string& answer);

    bool IsFailed() const { return m_Failed; }
    CJsonToSQLiteConverter* GetConverter() const { return m_Converter.get(); }
    CKVResourceDataWorker* GetResources() const { return m_Resources; }
    SQLite::Database* GetDataBase() const { return m_DataBase; }
    IKVNetClientLink* GetNetClient() const { return m_NetClient; }

    // --- Edits sent to the portal (KVWebServiceEdits.cpp) -------------------
    // Each needs a log-in and is true only when the portal answered "true".
    bool CompanyPost(const Osprin::models::Company* company);
    bool ProdContractSignPost(const std::string& guidProdContract, int64_t prodContractRowVer, int32_t idCompany,
                              bool isSigned);
    bool ProdContractSignPut(const std::string& guidProdContract, int64_t prodContractRowVer, int32_t idCompany,
                             bool isSigned);
    bool BankDetailsPost(int32_t idCompany, const std::string& operatingAccount, const std::string& bic, bool isCurrent);
    // A null pointer leaves its member out of the body.
    bool BankDetailsPut(int32_t idBankDetails, int64_t rowVer, const int32_t* idCompany,
                        const std::string* operatingAccount, const std::string* bic, const bool* isCurrent);
    bool BankDetailsDelete(int32_t idBankDetails, int64_t rowVer);
    // A company whose new bank account went out without a known outcome and
    // whose accounts could not be read from the portal after it: its next
    // post reads them first, so that the duplicate check sees what the
    // portal holds. Kept here for the program's run, whichever window posts;
    // a read of the accounts that succeeds clears every company's. Any
    // thread.
    void SetBankAccountsUnread(int32_t idCompany);
    bool BankAccountsUnread(int32_t idCompany) const;
    void ClearBankAccountsUnread();
    // A company whose card went out without a known outcome and could not
    // be read from the portal after it: its next post reads the card first.
    // Kept like the bank accounts' mark; a read of the companies that
    // succeeds clears every company's. Any thread.
    void SetCompanyUnread(int32_t idCompany);
    bool CompanyUnread(int32_t idCompany) const;
    void ClearCompaniesUnread();
    bool ImportClientErrorPost(const std::string& message, const std::string& details,
                               Osprin::models::eImportDataType dataType);

    // --- Upload of parsed rows (KVWebServiceUpload.cpp) ---------------------
    static constexpr size_t kUploadPortionRows = 1000;
    // Reads the parser's rows and posts them to the resource in portions of
    // 1000 rows. The whole source is read and every row converted before the
    // first post: a row that cannot be written (a value its kind cannot
    // read, a value the data kind's catalogue requires left blank) or a read
    // error fails the upload with nothing posted. The source is read once:
    // the portions of a source longer than one wait in a private spool file
    // in GetUploadFolder until the reading ended (a file is read from the
    // import's private copy of the export). Stops at the
    // first portion the portal does not take; true when every row read was
    // taken and the source was read to its end. GetLastUpload tells how it
    // ended, the upload answer what the portal said. `dataKind`
    // (KVParserBinderType) picks the required fields.
    bool UploadJsonFromParser(IParser* parser, const std::string& resourcePath, int32_t dataKind);
    bool UploadSale(IParser* parser);
    bool UploadPurchase(IParser* parser);
    bool UploadGoodsList(IParser* parser);
    bool UploadSupplierList(IParser* parser);
    bool UploadStockBalance(IParser* parser);
    bool UploadDepartmentList(IParser* parser);
    // Posts the batch (a JSON array) as UTF-8 text and empties it; true when
    // the post succeeded with an answer.
    bool PostUploadBatch(rapidjson::Document& batch, const std::string& resourcePath);
    // Posts a body as PostUploadBatch does (false for an empty one).
    bool PostUploadBody(std::string body, const std::string& resourcePath);
    CUploadAnswerReader* GetUploadAnswer() const { return m_UploadAnswer.get(); }
    const CUploadOutcome& GetLastUpload() const { return m_LastUpload; }
    // The private folder of the uploads' copies and spool files: "Upload/"
    // in the folder of the database (the data folder); empty without a
    // database file.
    std::wstring GetUploadFolder() const;
    // Told how far a long reading before the posts got ("проверено строк:
    // N"); set by the import for the window's progress line.
    std::function<void(const std::wstring&)> UploadProgress;

    // Library values of the proxy settings page's positions; -1 and 0 for a
    // position outside the lists.
    static int32_t ProxyTypeOfPosition(int32_t position);
    static int32_t ProxyAuthOfPosition(int32_t position);

    // --- Program update files (client/update/KVUpdateFiles.cpp) -----------
    // The update description, made with the program's paths (g_pAppPaths)
    // and the parameters "-update".
    CKVUpdate* GetUpdate() const { return m_Update.get(); }
    // The description's Key, xKey and AppToRun as the update job last had
    // them, for the LAN server's sessions (other threads): PublishUpdateKey
    // takes a copy under a lock after the job wrote the description (its
    // settings obtained, or read from its file); GetUpdateKeyPart gives that
    // copy, false while none was published.
    void PublishUpdateKey();
    bool GetUpdateKeyPart(std::string& key, uint8_t& xKey, std::string& appToRun) const;
    // The update service's settings, or the LAN server's, into the
    // description; false when they could not be had.
    bool UpdateSettings();
    // The file list of the update service (or of the LAN server) into the
    // server list, compared with the description's list, with the missing
    // checksums asked for; false when no acceptable list came.
    bool FileList();
    void CompareFilesListsAndCheckFiles();
    void FileCheckSum(CKVUpdateFileItem* item);
    void FetchAllFileCheckSums();
    int64_t GetFilesToDownloadSize() const;
    void DownloadFiles();
    void DownloadFile(CKVUpdateFileItem* item);
    // Failed piece requests in a row that a download survives, and the
    // pause after each.
    static constexpr int kDownloadMaxTries = 10;
    int32_t m_DownloadRetryPauseMs = 500;
    // Time limits of a download: each file (seconds, 0: none) and the whole
    // update step (a moment on the steady clock). A download stopped by a
    // limit, by a file larger than CKVUpdate::kMaxFileSize or by more bytes
    // than the file's size leaves its reason here (ANSI).
    int64_t m_UpdateFileSeconds = 0;
    std::chrono::steady_clock::time_point m_UpdateStepDeadline = std::chrono::steady_clock::time_point::max();
    std::string m_DownloadStopReason;

    std::string m_AppName;
    bool m_Failed = false;
    std::string f_LastError;
    bool m_LoggedIn = false;
    std::string f_ServerJsonErrorMessage;
    std::string f_ServerJsonDataMessage;
    int32_t f_ServerJsonErrorCode = 0;
    std::string f_ServerJsonErrorStatus;
    CurlWrapper m_cURL;

    // (done, total, text) of a refresh or a download.
    sigslot::signal<uint64_t, uint64_t, std::string> SigProgress;
    sigslot::signal<> SigUpdateStarted;
    sigslot::signal<> SigUpdateFinished;
    sigslot::signal<> SigLogInStarted;
    sigslot::signal<> SigLoggedOut;
    // f_LastError, message, data, code, status of a failure.
    sigslot::signal<std::string, std::string, std::string, int32_t, std::string> SigError;
    // A run waits for another exchange run of the data folder (true) or no
    // longer does (false): TakeExchangeRun's thread.
    sigslot::signal<bool> SigExchangeRunWait;

    uint64_t m_DownloadedBytes = 0;
    uint64_t m_BytesToDownload = 0;

    // --- Table refresh by JSON scheme (KVWebServiceRefresh.cpp) -----------
    using SchemeRecord = CJsonToSQLiteConverter::_SchemeDataRecord;
    using DataRecord = CJsonToSQLiteConverter::_DataRecord;

    // Pages of one resource written into the scheme's scratch table and
    // merged into its table; true when no request or script failed. A
    // paged resource holds "%llu" for the row version to ask from. With
    // notFound, an answer 404 sets it and writes nothing (FetchPage).
    bool ProcessJsonScheme(const std::string& schemeName, const std::string& resource, bool paged, bool saveRowVer,
                           bool perPageSql, int method, bool withSession, bool beforeLoopSql, bool afterLoopSql,
                           const DataRecord* indexRecord, bool* notFound = nullptr);
    bool CheckInit();
    // The scheme's record, read once and cached; null when unreadable.
    void GetSchemeRecord(const std::string& schemeName, SchemeRecord*& out);
    int64_t GetMaxRowVer(const std::string& table);
    void RunBeforeLoopSql(const std::string& schemeName);
    void RunAfterLoopSql(const std::string& schemeName);
    void GUIDProdActionUpdate(const std::string& guid, bool* notFound = nullptr);
    void GUIDProdActionUpdateFromTmpGUIDsList();

    // The portal's tables, one request each.
    void CompanyListUpdate();
    void ProdActionListUpdate();
    void BonusTotalUpdate();
    void BonusDetailUpdate();
    void DepartmentListUpdate();
    void DepartmentMapUpdate();
    void ProdActListUpdate();
    void ProdContractListUpdate();
    void BankDetailsUpdate();
    void DataQueryUpdate();
    void DataGapUpdate();
    bool BankBicUpdate(const std::string& bic);
    // Acts and contracts by GUID, with their documents. With notFound, an
    // answer 404 sets it and is no failure.
    void GUIDProdActUpdate(const std::string& guid, bool* notFound = nullptr);
    void ProdActXmlUpdate(const std::string& guid, bool* notFound = nullptr);
    void ProdActPdfUpdate(const std::string& guid, bool* notFound = nullptr);
    void ProdInvoiceXmlUpdate(const std::string& guid, bool* notFound = nullptr);
    void ProdInvoicePdfUpdate(const std::string& guid, bool* notFound = nullptr);
    void GUIDProdContractUpdate(const std::string& guid, bool* notFound = nullptr);
    void ProdContractRtfUpdate(const std::string& guid, bool* notFound = nullptr);
    void ProdContractPdfUpdate(const std::string& guid, bool* notFound = nullptr);
    // The requests by GUID of the items the act list and the contract list
    // named, and of those kept from earlier refreshes (UpdateListedItems).
    void ProcessActsInformationUpdate();
    void ProdContractListInformationUpdate();

    // Items of a list asked for by GUID in one refresh, the longest pending
    // first; the others wait for the next refresh.
    static constexpr size_t kMaxListedPerRefresh = 100000;
    size_t m_MaxListedPerRefresh = kMaxListedPerRefresh;

    // The time the lists' requests by GUID may take in one refresh plan,
    // all lists together: no item is begun after it (the run's first always
    // is); the others wait for the next refresh with their waits unchanged.
    static constexpr std::chrono::milliseconds kItemsTimeBudget{180000};
    std::chrono::milliseconds m_ItemsTimeBudget = kItemsTimeBudget;

    // The pages of a table fetched and not yet written are written in one
    // short transaction once they hold this many rows or bytes, or the first
    // of them was fetched this long ago (a commit per page cost a disk wait
    // each); what a run that ends meanwhile held is asked for again. The
    // items of a list fetched by GUID are held alike (an item counts as a
    // row).
    static constexpr size_t kPageRowsPerWrite = 20000;
    size_t m_PageRowsPerWrite = kPageRowsPerWrite;
    static constexpr size_t kPageBytesPerWrite = size_t(16) << 20;
    static constexpr std::chrono::milliseconds kPagesWriteAfter{1000};
    std::chrono::milliseconds m_PagesWriteAfter = kPagesWriteAfter;

    // Largest Base64 answer of a document (a document of up to 72 MiB).
    size_t m_MaxDocumentAnswer = size_t(96) << 20;

    // The items of the lists (acts, contracts, marketing actions) whose
    // answers this refresh asked for and did not all get: their number, and
    // the first of them as "<list> <GUID>". They are asked for again after
    // their back-off; the refresh does not fail for them.
    uint64_t PendingItemCount() const { return m_PendingItemCount; }
    const std::vector<std::string>& PendingItems() const { return m_PendingItems; }

    // --- Refresh plan (KVWebServicePlan.cpp) ------------------------------
    using PlanStep = void (CKVWebService::*)();
    void AddPlanItem(PlanStep step, const std::string& text);
    // The whole refresh, one exchange run of the data folder at a time
    // (CExchangeRunLock: a plan waits for another program's run to end);
    // the number of steps that failed (0: everything was refreshed).
    int PlanUpdateInfoAndUpdate();
    // The folder whose exchange lock a run takes: the folder of the
    // database file; empty for a database in memory.
    std::string ExchangeLockFolder() const;
    // Takes the exchange lock of the data folder for a run, waiting for
    // another run as long as stop() and the thread's CKVExchangeRunStop
    // allow: the wait is logged and told by SigExchangeRunWait. False when
    // it was not taken (lock.Error()).
    bool TakeExchangeRun(CExchangeRunLock& lock, const std::function<bool()>& stop);
    // How long a run waits for another one, in ms; negative: the lock's own
    // wait (CExchangeRunLock::kWaitMs).
    int m_ExchangeRunWaitMs = -1;
    // The kind of failure of a run whose lock was not taken.
    static CKVPortalFailure::eKind ExchangeRunFailureKind(const CExchangeRunLock& lock);
    const std::vector<std::string>& GetPlanTexts() const { return m_PlanTexts; }
    // Whether the last plan refreshed what the uploads follow (the data
    // queries and the data gaps), whatever became of its other steps.
    bool DataGapsRefreshed() const { return m_DataGapsRefreshed; }
    // A run that ends before its plan (no log-in) refreshed nothing.
    void ForgetDataGapsRefreshed() { m_DataGapsRefreshed = false; }
    // The connection's catalogue and the variables store the plan uses;
    // without them it makes its own for the run.
    void SetTablesList(CKVTablesList* tables) { m_Tables = tables; }
    void SetVariables(CVariables* variables) { m_Variables = variables; }
    CRowVersStore* GetRowVersStore() const { return m_RowVers.get(); }

private:
    std::atomic<bool> m_AbortTransfers{false};
    bool m_LogInRefused = false;
    // The unresolved password change of a client without settings, or one
    // its settings could not store.
    std::atomic<bool> m_PasswordChangeUnresolved{false};
    eNoAnswer m_NoAnswer = eNoAnswer::kNone;
    CKVPortalFailure m_LastFailure;
    void EmitError();
    // The error signal for a failure with no answer of a server behind it.
    void EmitPlainError();
    // The failure record of a request to `url` that failed (FetchPage).
    void RecordRequestFailure(const std::string& url, int method);
    // The portal's own message of the last failed answer ("Message", else
    // "Data"), as it came.
    std::wstring m_ServerMessage;
    // The request under way changes data on the portal (an edit, an upload's
    // portion, a password change): a connection that ends after it went out
    // leaves its outcome unknown (kAnswerLost).
    bool m_ChangeRequest = false;
    // A change request: FetchPage with m_ChangeRequest set meanwhile.
    std::string FetchChange(const std::string& url, int method, bool withSession = true);
    // A failure of the kind, at the server the base selector names.
    void RecordFailure(CKVPortalFailure::eKind kind, const std::wstring& text = {});
    void FailWith(const std::string& text,
                  CKVPortalFailure::eKind kind = CKVPortalFailure::eKind::kUnusableAnswer);
    bool SendEdit(const std::string& path, int method, const std::string& body, bool needsBody);
    // Failure flag, text and error signal, without a log line (the database
    // wrapper logged the error already).
    void FailQuietly(const std::string& text, CKVPortalFailure::eKind kind = CKVPortalFailure::eKind::kOther);
    bool RunPerPageSql(const SchemeRecord* record);
    struct PageSwitches {
        bool paged = false;
        bool saveRowVer = false;
        bool perPageSql = false;
    };
    // What became of one answer: kept (merged, or nothing to merge), the
    // row version it reached (0: none to take), and whether the database
    // refused rows of it, with the row version to ask from again for them.
    struct PageResult {
        bool kept = false;
        bool empty = false;
        bool refused = false;
        int64_t rowVer = 0;
        int64_t holdBack = 0;
    };
    PageResult MergePage(const std::string& schemeName, const SchemeRecord* record, const std::string& answer,
                         const std::string& path, int64_t rowVer, const PageSwitches& switches,
                         const DataRecord* indexRecord, int& stalled, int64_t holdBack = -1);
    bool MergePageRows(const std::string& schemeName, const SchemeRecord* record, const std::string& answer,
                       const std::string& path, int64_t rowVer, const PageSwitches& switches,
                       const DataRecord* indexRecord, int& stalled, PageResult& result);
    // One run of ProcessJsonScheme: its request and what its pages leave for
    // the pages after them.
    struct SchemeRun {
        const std::string& schemeName;
        const SchemeRecord* record;
        const std::string& resource;
        PageSwitches switches;
        int method;
        bool withSession;
        const DataRecord* indexRecord;
        bool* notFound;
        CKVHeldPages pages;
        int stalled = 0;
        // The row version below the first refused row of the run; -1: none.
        int64_t holdBack = -1;
        std::string refusedError;
        CKVPortalFailure refusedFailure;
    };
    enum class ePageStep { kNext, kEnd };
    std::string FetchSchemeAnswer(SchemeRun& run, int64_t rowVer, std::string& path);
    ePageStep TakeAnswer(SchemeRun& run, uint32_t page, int64_t rowVer, std::string path, std::string answer);
    ePageStep WriteAnswer(SchemeRun& run, uint32_t page, int64_t rowVer, const std::string& path,
                          const std::string& answer);
    CKVHeldPages::eOutcome WriteHeldPages(SchemeRun& run);
    void TakeRefused(SchemeRun& run, const PageResult& result);
    bool EndSchemeRun(SchemeRun& run, bool afterLoopSql);
    void ReportRefusedRows(const std::string& path);
    void LogOddRows(const std::string& table, const std::string& path, size_t count);
    // Refuses the written rows of the page with an object or an array in a
    // field whose row version did not arrive in the table after the merge
    // (a key the merge could not join on); false on a database error.
    bool RefuseUnmergedRows(const SchemeRecord* record, const std::string& path, PageResult& result);
    // The requests by GUID of a list's items. Each page of the list keeps
    // the items it names as pending (CKVRefreshRetries) before the list's
    // row version moves past them; the pending items, the longest pending
    // first and at most m_MaxListedPerRefresh of them, are asked for with
    // every request of the list. An item stays pending until every request
    // of it stored its answer: a failed request fails the refresh as any
    // does, a 404 answer (the portal does not have it yet) does not and is
    // logged as missing at most once a day for the item.
    using GuidRequest = void (CKVWebService::*)(const std::string& guid, bool* notFound);
    struct ListedItems {
        const char* listTable;  // the list's table, the items' key among the pending ones
        std::string listScheme;  // the list's scheme
        const char* guidTable;   // the scratch table the list's pages fill with the items to fetch
        const char* guidColumn;
        std::vector<std::string> schemes;  // their before-loop and after-loop scripts run around the loop
        std::vector<std::pair<GuidRequest, const char*>> requests;  // each with its resource's name
        std::vector<const char*> rowKeys;  // the columns besides guidColumn the list's merge joins on
    };
    void UpdateListedItems(const ListedItems& items);
    // The list whose pages are written by the scheme; none for other schemes.
    std::optional<ListedItems> ListedOf(const std::string& listScheme);
    bool RefuseKeylessRows(const std::string& schemeName, const SchemeRecord* record, const std::string& path,
                           int64_t askedFrom, PageResult& result);
    ListedItems ActionItems();
    ListedItems ActItems();
    ListedItems ContractItems();
    void RunLoopSql(const std::string& schemeName, bool after);
    void DocumentUpdate(const char* resource, const std::string& schemeName, const std::string& guid, bool* notFound);
    void InitRefresh();
    void ReloadRowVers();
    enum class StepResult { Done, Failed, TransactionGone };
    template <typename Step>
    StepResult RunPlanStep(Step&& step, bool needsLogIn, bool keepMerged);
    int FailWholePlan(const std::string& text, size_t steps, bool log);
    int FailWholePlan(const SQLite::ExceptionThrow& error, size_t steps);
    int RunPortalPlan();
    int RunNetClientPlan();
    std::vector<std::string> m_LanTableFailures;
    bool m_LanPullUndone = false;
    void CountError(std::string text, std::string, std::string, int32_t, std::string)
    {
        if (m_ErrorSignals++ == m_StepErrorsAtStart) {
            m_StepError = text;
            m_StepFailure = m_LastFailure;
        }
    }
    // The text a failed step reports: its first error, else its text.
    std::string StepFailureText(const std::string& stepText) const;
    // The failure a failed step reports: its first error's, else `fallback`.
    CKVPortalFailure StepFailure(CKVPortalFailure::eKind fallback) const;

    std::string m_ExchangeServerUrl;
    std::string m_UpdateServiceUrl;
    std::string m_SessionId;
    int32_t m_BaseSelector = 0;
    std::unique_ptr<CJsonToSQLiteConverter> m_Converter;
    CKVResourceDataWorker* m_Resources = nullptr;
    SQLite::Database* m_DataBase = nullptr;
    std::unique_ptr<IKVPortalSettings> m_OwnSettings;
    IKVPortalSettings* m_Settings = nullptr;
    IKVNetClientLink* m_NetClient = nullptr;
    std::unique_ptr<CUploadAnswerReader> m_UploadAnswer = std::make_unique<CUploadAnswerReader>();
    CUploadOutcome m_LastUpload;

    struct SchemeRecordDeleter {
        void operator()(SchemeRecord* record) const;
    };
    std::map<uint32_t, std::unique_ptr<SchemeRecord, SchemeRecordDeleter>> m_Schemes;
    std::unique_ptr<CRowVersStore> m_RowVers;
    std::vector<PlanStep> m_PlanSteps;
    std::vector<std::string> m_PlanTexts;
    CKVTablesList* m_Tables = nullptr;
    CVariables* m_Variables = nullptr;
    // Counted while a plan runs, to tell a failed step.
    uint64_t m_ErrorSignals = 0;
    uint64_t m_StepErrorsAtStart = 0;
    std::string m_StepError;
    CKVPortalFailure m_StepFailure;
    uint64_t m_FailedRefreshes = 0;
    // Set by a database error of a step outside its pages: the step fails
    // and asks for nothing more.
    bool m_StepBroken = false;
    // Set while an item's requests by GUID run: their failures are the
    // item's, without the error signal; a database error is noted here.
    bool m_ItemRequests = false;
    std::string m_ItemDatabaseError;
    // An item's answer as fetched, merged once the item's requests are done.
    struct HeldAnswer {
        std::string schemeName;
        std::string path;
        std::string answer;
        bool keyed = false;  // written under the item's GUID (a document)
    };
    // Set while an item's requests run: their answers wait here.
    std::vector<HeldAnswer>* m_HeldAnswers = nullptr;
    enum class eHeldOutcome { kStored, kEmpty, kFailed };
    eHeldOutcome MergeHeldAnswer(const HeldAnswer& held);
    // An item whose requests are done, waiting to be written, and what
    // became of its requests (names of requests, joined).
    struct FetchedItem {
        std::string guid;
        std::vector<HeldAnswer> answers;
        std::vector<const char*> names;  // the request of each answer
        std::string missing;
        std::string empty;
        std::string failed;
        bool stored = false;
    };
    bool StoreFetchedItems(const ListedItems& items, CKVHeldWrites<FetchedItem>& held, std::vector<FetchedItem>& batch,
                           CKVRefreshRetries& pending, int64_t now, int64_t today);
    // Set by a request by GUID whose answer held no document: "", null, [],
    // {}, the Base64 text of nothing, or an object that does not name the
    // item asked for.
    bool m_EmptyAnswer = false;
    // The item whose requests run: its GUID and the member its answers name
    // it by.
    std::string m_ItemGuid;
    const char* m_ItemKeyColumn = nullptr;
    // True when the answer is an object naming the running item.
    bool AnswerNamesItem(const std::string& answer) const;
    // True when every table the item's requests write holds it with content:
    // a document decoded to at least one byte, a row under its GUID.
    bool ItemStoredWithContent(const ListedItems& items, const std::string& guid);
    // The last request's eNoAnswer, kept until the next request.
    eNoAnswer m_FetchNoAnswer = eNoAnswer::kNone;
    bool m_DataGapsRefreshed = false;
    uint64_t m_PendingItemCount = 0;
    // The items' time budget of the run: when its first item was begun
    // (none yet: empty); a plan runs (the lists share the budget).
    std::optional<std::chrono::steady_clock::time_point> m_ItemsStarted;
    bool m_PlanRunning = false;
    std::vector<std::string> m_PendingItems;

    void InitUpdate();
    std::unique_ptr<CKVUpdate> m_Update;
    mutable std::mutex m_BankAccountsLock;
    std::set<int32_t> m_BankAccountsUnread;
    std::set<int32_t> m_CompaniesUnread;  // under m_BankAccountsLock
    mutable std::mutex m_UpdateKeyLock;
    bool m_UpdateKeyKnown = false;
    std::string m_UpdateKey;
    uint8_t m_UpdateXKey = 0;
    std::string m_UpdateAppToRun;
};
