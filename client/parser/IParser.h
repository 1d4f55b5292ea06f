// A source of rows (delimited text, dBase, ODBC) and the factory that makes
// one. The import run creates a parser through the parser catalogue, loads
// the scheme's binder JSON into its binder, opens it and reads its rows.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "parser/IParserBinder.h"
#include "platform/Guid.h"

class CParserRow;
class IParserEditDialog;
class QWidget;

class IParser {
public:
    IParser() = default;
    IParser(const IParser&) = delete;
    IParser& operator=(const IParser&) = delete;
    virtual ~IParser() = default;

    // The extension, with or without its dot, belongs to this loader type.
    virtual bool IsSupportedExt(const std::string& extension) = 0;
    virtual bool Open(const std::wstring& path) = 0;
    // Opens a private copy of the file at `shownPath` (the upload's copy of
    // an export): the rows come from `copyPath`, messages name `shownPath`.
    virtual bool OpenCopy(const std::wstring& copyPath, const std::wstring& shownPath)
    {
        (void)shownPath;
        return Open(copyPath);
    }
    virtual bool OpenMemory(const char* bytes, size_t size) = 0;
    // Opens a source that is no file; file parsers give false.
    virtual bool OpenSource(bool readOnly) = 0;
    virtual bool IsOpen() = 0;
    // Back to the first row; false when nothing is open.
    virtual bool Reset() = 0;
    // Sets row to null first; on a row, a new CParserRow the caller deletes.
    virtual bool ReadRow(CParserRow** row) = 0;
    virtual std::string GetName() = 0;
    // Russian, in the ANSI code page.
    virtual std::string GetDescription() = 0;
    virtual GUID GetGuid() = 0;
    virtual bool IsFileBased() = 0;
    virtual bool UsesDateRange() = 0;

    // The field-mapping dialog of this loader type, made by the factory that
    // the window layer registered under the parser's GUID
    // (parser/ParserEditDialog.h); null when none is registered.
    std::unique_ptr<IParserEditDialog> CreateEditDialog(QWidget* parent = nullptr);

    // Position in Binder->Columns of the first binding whose Number is
    // `sourcePosition`; -1 when none.
    int FindColumnIndex(int sourcePosition) const;

    // Where the row read last came from, for messages: "Файл <path>, строка
    // N" and the like; empty when the parser cannot tell.
    virtual std::wstring RowPlace() const { return {}; }
    // Ends the rows at `row`, whose binding `column` has the fault that
    // CParserRow::ToJson gave (a text its kind cannot read, a required value
    // left blank): ReadFailed is set and LastError names the place, the
    // column and, for an unreadable text, the text.
    void FailRowValue(const CParserRow& row, int column, eRowFault fault);

    void SetLastError(const std::wstring& text) { LastError = text; }
    // From the ANSI code page.
    void SetLastErrorA(const std::string& text);
    std::wstring GetLastErrorText() const { return LastError; }

    std::wstring LastError;
    // A read error of the source ended the rows early: the false of ReadRow
    // is no end of the data, and LastError holds the error's text. Cleared
    // when the source is opened or reset.
    bool ReadFailed = false;
    // Set with ReadFailed when the rows ended on what the source holds (a
    // value, a line or a record the loader cannot take) rather than on a
    // failed read: the same source fails the same way until it is mended.
    bool SourceFault = false;
    // The rows come from the upload's private copy of an export (set by the
    // import once OpenCopy opened it): nothing else writes that copy, so a
    // second reading after Reset gives the same rows.
    bool ReadsPrivateCopy = false;
    std::wstring PrivateCopy;  // that copy's path, for the texts that name it
    IParserBinder* Binder = nullptr;  // owned by the concrete parser
    int64_t DateFrom = 0;             // seconds since 1970, UTC
    int64_t DateTo = 0;
    // The stop of the run that reads the source (empty: none). A loader
    // that waits before it can read (the ODBC connecting behind another
    // loader's) gives up when it says true.
    std::function<bool()> StopRequested;
};

// The text a loader gives when a read of its source file failed:
// "Ошибка чтения файла <path>: <the system's text for the error>".
std::wstring LoaderReadErrorText(const std::wstring& path, int32_t error);

// Makes parsers of one loader type; holds no state.
class IParserFactory {
public:
    virtual ~IParserFactory() = default;
    // A new parser owned by the caller.
    virtual IParser* Create() = 0;
};
