// What the portal answers to the upload of parsed rows: per post the rows it
// received and loaded and the rows it rejected. The portal client's reader
// adds the answers of one upload up; the import reports them to the user.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class UploadRowError {
public:
    int32_t RowNum = 0;   // the portal's row number
    std::string Message;  // ANSI code page
};

class CUploadAnswerReader {
public:
    // Both counts 0, no errors.
    void Clear();
    // Adds an answer's "ReceivedRowCount", "LoadedRowCount" and its rejected
    // rows ("Errors", else "Data"); an answer that is not a JSON object
    // changes nothing.
    void ReadAnswer(const std::string& body);
    void AddError(int32_t rowNum, const std::string& message);
    std::wstring GetReceivedRowCountText() const;
    std::wstring GetLoadedRowCountText() const;

    int32_t ReceivedRowCount = 0;
    int32_t LoadedRowCount = 0;
    std::vector<std::unique_ptr<UploadRowError>> Errors;
};

// How the last upload ended, beside what the portal answered.
class CUploadOutcome {
public:
    // Every portion the portal took and the source read to its end.
    bool Succeeded = false;
    int64_t RowsRead = 0;
    // Rows of the portions the portal took.
    int64_t RowsSent = 0;
    int32_t PortionsSent = 0;
    // The portion the portal did not take (from 1; 0: none), its first and
    // last row of the source (from 1) and the failure's text as the user
    // reads it (PortalFailureText; the portal's message as it came, never
    // narrowed to a code page).
    int32_t FailedPortion = 0;
    int64_t FailedFirstRow = 0;
    int64_t FailedLastRow = 0;
    std::wstring FailureText;
    // The failed portion went out and its answer never came
    // (CKVPortalFailure::OutcomeUnknown): whether the portal took it is not
    // known.
    bool FailedOutcomeUnknown = false;
    // The source could not be read to its end; the parser's last error says why.
    bool ReadFailed = false;
    // It ended on what the source holds, not on a failed read: the same
    // source fails again until it is mended.
    bool SourceFault = false;
    // The portions could not be kept aside in the upload folder (a spool
    // file not made or not written, the disk full): a write error, nothing
    // posted; the parser's last error says why.
    bool WriteFailed = false;
};
