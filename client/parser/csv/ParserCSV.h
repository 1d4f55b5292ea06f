// The delimited-text loader: one record a line, fields split at one
// delimiter character, read in the code page of its binder.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "parser/IParser.h"
#include "parser/csv/ParserCSVBinder.h"

class CCSVRecordReader;
class CCSVLineSource;

class CParserCSV : public IParser {
public:
    CParserCSV();
    ~CParserCSV() override;

    bool IsSupportedExt(const std::string& extension) override;
    bool Open(const std::wstring& path) override;
    bool OpenCopy(const std::wstring& copyPath, const std::wstring& shownPath) override;
    bool OpenMemory(const char* bytes, size_t size) override;
    bool OpenSource(bool readOnly) override;
    bool IsOpen() override;
    bool Reset() override;
    bool ReadRow(CParserRow** row) override;
    std::string GetName() override;
    std::string GetDescription() override;
    GUID GetGuid() override;
    bool IsFileBased() override;
    bool UsesDateRange() override;
    // "Файл <path>, строка N": the line of the file (from 1) the row came from.
    std::wstring RowPlace() const override;

    // The bound field texts of the next line, by binding.
    virtual bool ReadHeader(std::map<IParserBinderOneColumn*, std::string>& texts);
    // Every field text of the next line.
    virtual bool ReadRowTexts(std::vector<std::string>& texts);

    void Close();
    CParserCSVBinder* GetCSVBinder() { return &m_binder; }
    // Number (from 1) of the last line taken from the source.
    int GetLineNumber() const;

    // The header step turns every field that no binding takes into a new
    // binding (the field-mapping preview sets it).
    bool AddUnmatchedColumns = false;

    static const GUID Guid;  // {C0B660EA-3258-4BAC-A5F6-5BFCB5F2E1C2}

private:
    // Opens the reader over the source the factory makes (inside the error
    // handling, so a source that cannot be opened reports its text).
    bool OpenReader(bool convertDelimiterName, const std::function<std::unique_ptr<CCSVLineSource>()>& makeSource);
    bool Restart(bool withHeader);
    // Skips up to `count` lines, fewer when the source ends first.
    void SkipLines(int count);
    void PositionAtHeader();
    // How many lines the settings put before the first data line: the
    // header line and those above it, and the lines up to FirstDataLine.
    int64_t LinesBeforeData() const;
    // At the end of the rows: a source with text from which no row came,
    // because it ended before its first data line, fails the read.
    void CheckSomethingRead();
    void ProcessHeader();
    void MatchField(int position, const std::string& text);
    // The next line that is not empty; false at the end of the source or on
    // a read error (then ReadFailed and LastError are set).
    bool NextDataLine();
    // What is wrong with the line just split (an unclosed quote, bytes its
    // code page cannot decode, a CR or LF outside quotes); null when nothing.
    const wchar_t* LineProblem(bool unterminatedQuote) const;
    // A line with a problem ends the rows there: ReadFailed, and LastError
    // names the line. False when the line has none.
    bool FailAtLineProblem(bool unterminatedQuote);

    CParserCSVBinder m_binder;
    std::unique_ptr<CCSVRecordReader> m_reader;
    std::wstring m_sourceName;  // for messages: the file, or the text in memory
    int m_lineCounter = 0;
    int64_t m_rowsTaken = 0;  // lines handed out since the last rewind
    std::vector<std::string> m_fields;  // the fields of the line being read
    std::vector<int> m_columnOfField;   // binding of each field, -1: none
    std::vector<size_t> m_fieldEnds;    // where the fields of the line end
};

class CParserCSVFactory : public IParserFactory {
public:
    IParser* Create() override;
};
