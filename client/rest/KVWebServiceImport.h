// The upload of the pharmacy's own data, one upload kind at a time: the
// source the settings name for the kind, its loader built from the loader
// scheme, the period to read for loaders that take one (a data gap of the
// portal, else the day after the last upload, else the start of the month),
// the upload through the portal client, the result text for the main window,
// the last uploaded date and the archiving of a processed source file. The
// portal's data queries replace an ODBC loader's script.
//
// A draft archive that a kill during the packing left beside the source is
// removed when the kind's import starts again.
//
// What changes state happens only after the kind's upload succeeded (every
// portion taken, the source read to its end): the stored period end
// advances, a data gap or data query is marked done, the source file is
// packed into "<name>_обработан_<date>.zip" and deleted. After a failure
// everything stays, and the next run sends the same rows again. The period's
// end is written as soon as it advances: when the database refuses it, the
// kind's upload fails with that error, as the next run sends the period
// again.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "DataGapList.h"
#include "parser/ParserSchemesStore.h"
#include "rest/UploadSnapshot.h"

class CKVSettings;
class CKVWebService;
class CGoodsMovementUploadList;
class CSettingsGoodsMoveItem;
class IParser;
namespace SQLite {
class Database;
}

// What the import needs of the main window: its progress line and its
// import result text. Null in the windowless run.
class IKVImportWindow {
public:
    virtual ~IKVImportWindow() = default;
    virtual void SetProgressMessage(const std::wstring& text) = 0;
    virtual std::wstring GetImportResult() const = 0;
    virtual void SetImportResult(const std::wstring& text) = 0;
};

// The kind's name: "продаж" / "продажи", ... (flag false / true); "" for any
// other kind.
std::wstring BinderTypeName(int32_t kind, bool flag);
// The kinds in the order every upload run visits them: purchases, sales,
// goods, suppliers, stock, departments.
constexpr std::array<int32_t, 6> kUploadKindOrder = {1, 0, 2, 3, 4, 5};
// Whether the upload of the kind sends the directory form (goods and
// suppliers).
bool UploadFormFlag(int32_t kind);
// The portal's data kind of an upload kind (sales 5, purchases 4, goods 2,
// suppliers 7, stock 6, departments 1; 0 for any other).
Osprin::models::eImportDataType DataKindOfBinderType(int32_t kind);
// 00:00:00 of the time's UTC date; StartOfMonth also the first of its month.
int64_t StartOfDay(int64_t t);
int64_t StartOfMonth(int64_t t);
// Loads the data gaps: true when one is not done yet.
bool HasUnexecutedDataGaps();

class CKVWebServiceImport : public CParserParamsStore {
public:
    // Reads the stored dates. The portal client, the upload sources and the
    // window outlive the object; the database is the program's by default.
    CKVWebServiceImport(CKVWebService* service, CGoodsMovementUploadList* uploads, int32_t userCode,
                        IKVImportWindow* window = nullptr);
    CKVWebServiceImport(CKVWebService* service, CKVSettings* settings, IKVImportWindow* window = nullptr);
    ~CKVWebServiceImport() override;

    // The import of the kind when its source is ready; done tells that it
    // ran. A data gap's period, once uploaded, is followed by a second run.
    // False when it ran and an upload failed; true when every upload it ran
    // succeeded or none was configured.
    bool ImportSchemeIfValid(int32_t kind, bool flag, bool& done);

    // One upload run: ImportSchemeIfValid for every kind in the run's order
    // that `wanted` takes (every kind without it), each with its form flag.
    // Nothing of a failed kind stops the kinds after it.
    struct RunResult {
        bool ran = false;             // some kind ran
        std::vector<int32_t> failed;  // the kinds that ran and failed, in run order
        bool stopped = false;         // stop() ended the walk before a kind
        bool datesNotSaved = false;   // UploadRun: the stored dates could not be written at the end
        std::string notLocked;        // UploadRun: why the exchange lock was not taken (nothing ran)
        // Every configured upload that ran succeeded and the dates were saved.
        bool Succeeded() const { return failed.empty() && !stopped && !datesNotSaved && notLocked.empty(); }
    };
    // stop is asked before each kind; true ends the walk there. The kind's
    // loader asks it too while it waits before it can read (an ODBC
    // connecting behind another loader's).
    RunResult ImportAll(const std::function<bool(int32_t kind)>& wanted = {},
                        const std::function<bool()>& stop = {});
    // The whole upload run, the same for the main window and the windowless
    // run: the exchange lock of the data folder (waiting for another
    // program's run, as long as stop() allows), ImportAll, an Error line for each kind that failed, the log-out,
    // then the stored dates written back. When they cannot be written the
    // run fails: the window's result and the log get the reason in Russian.
    RunResult UploadRun(const std::function<bool(int32_t kind)>& wanted = {},
                        const std::function<bool()>& stop = {});
    // One import and upload; true when the upload succeeded. gapUsed: a data
    // gap gave the period.
    bool ImportData(CSettingsGoodsMoveItem* item, int32_t kind, bool flag, bool& gapUsed);
    // Sets the parser's period; true when a data gap gave it (the gap is
    // then in gapTaken, to be marked done once its upload succeeded).
    bool SetParserDates(CParserSchemesStore& schemes, CSettingsGoodsMoveItem* item, CParserSchemesItem* scheme,
                        int32_t kind, IParser* parser, std::shared_ptr<CDataGapItem>* gapTaken = nullptr);
    // Puts a pending data query into an ODBC loader; true when it did (the
    // query is then in queryTaken, to be marked done and kept as the
    // loader's script once its upload succeeded).
    bool ApplyPendingDataQuery(CParserSchemesStore& schemes, CParserSchemesItem* scheme, int32_t kind, IParser* parser,
                               std::shared_ptr<CDataQueryItem>* queryTaken = nullptr);
    // Remembers the end of the uploaded period and writes the stored dates
    // at once; false when the database refused them (the date stays as it
    // was, `error` gets the user's text of it, DatabaseFailureText). True
    // when the parser takes no period.
    bool StoreLastUploadDate(CSettingsGoodsMoveItem* item, CParserSchemesItem* scheme, CKVWebService* service,
                             IParser* parser, std::wstring* error = nullptr);
    // Packs the upload's copy of an export, under the export's name, into
    // "<name>_обработан_<today>.zip" beside the export (or, when that
    // archive is there already, into the first free
    // "<name>_обработан_<today>_<n>.zip", n from 2: no archive is written
    // over) and deletes the export once packed; true when both happened.
    // An export that no longer holds the bytes copied (another file renamed
    // over it, rows added, its bytes changed) is neither packed nor
    // deleted: false, and `warning` gets the text naming the file (the next
    // run takes it). One only touched, or replaced by a copy of the same
    // bytes, is what was posted: packed and deleted.
    bool SendFileToArchive(CUploadSnapshot& copy, std::wstring* warning = nullptr);
    // Writes the dates back and empties the store; false when they could not
    // be written (the stored dates then stay as they were; `error` gets the
    // user's text of it, DatabaseFailureText).
    bool SaveAndFreeParserParams(std::wstring* error = nullptr);

    // The clock (seconds since 1970); the C library's by default.
    std::function<int64_t()> Now;

private:
    // Removes what an archiving killed in an earlier run left beside the
    // source's archives, and logs an export a killed removal left aside.
    void RemoveArchiveDrafts(const CSettingsGoodsMoveItem* item);
    bool UploadKind(int32_t kind, IParser* parser, bool& ran);
    // `datesError`: the user's text when the uploaded period's end could not
    // be stored.
    void AddResultText(CSettingsGoodsMoveItem* item, CParserSchemesItem* scheme, int32_t kind, bool flag,
                       IParser* parser, bool opened, bool succeeded, const std::wstring& datesError);
    void KeepDataQuery(CParserSchemesStore& schemes, CParserSchemesItem* scheme, IParser* parser,
                       const std::shared_ptr<CDataQueryItem>& query);

    CKVWebService* m_Service;
    CGoodsMovementUploadList* m_Uploads;
    int32_t m_UserCode;
    IKVImportWindow* m_Window;
    // The stop of the walk ImportAll makes, handed to each kind's loader.
    std::function<bool()> m_Stop;
    // The leftovers of the upload folder the log told of in this run: told
    // once a run, not once a kind.
    std::set<std::string> m_ToldLeftovers;
};
