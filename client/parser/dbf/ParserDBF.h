// The dBase loader: one row per live record of a .DBF table, the table's
// fields matched to the column bindings by name or position.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "parser/IParser.h"
#include "parser/dbf/DbaseFile.h"
#include "parser/dbf/ParserDBFBinder.h"

class CParserDBF : public IParser {
public:
    CParserDBF();
    ~CParserDBF() override;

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
    // "Файл <path>, запись N" (N from 1, deleted records counted).
    std::wstring RowPlace() const override;

    // The bound field texts of the next live record, under the first
    // binding of each field.
    virtual bool ReadHeader(std::map<IParserBinderOneColumn*, std::string>& texts);
    // The bound field texts of the next live record, in field order.
    virtual bool ReadRowTexts(std::vector<std::string>& texts);

    void Close();
    CParserDBFBinder* GetDBFBinder() { return &m_binder; }
    // The open table, null when none.
    CDbaseFile* GetTable() { return m_table.get(); }

    // Open gives every table field that no binding takes a binding of its
    // own (the field-mapping preview sets it).
    bool AddUnmatchedColumns = false;

    static const GUID Guid;  // {6A945294-16A7-43AD-87EC-85F87252D861}

private:
    // Positions on the next live record; false at the end or when a record
    // cannot be read.
    bool NextLiveRecord();
    // The text a field gives to a row, in the ANSI code page.
    std::string FieldValueText(int index);

    CParserDBFBinder m_binder;
    std::unique_ptr<CDbaseFile> m_table;
    int64_t m_nextRecord = 0;
    std::wstring m_path;  // of the open table, for messages
};

class CParserDBFFactory : public IParserFactory {
public:
    IParser* Create() override;
};
