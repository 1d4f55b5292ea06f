// Object wrappers over the dBase table handle: a table opened once,
// positioned record by record, and read field by field as wide text.
#pragma once

#include <string>

#include "parser/dbf/DbfTable.h"

class OpenCloseClass {
public:
    virtual ~OpenCloseClass() = default;
    virtual void Close() = 0;
    virtual bool IsOpen() const = 0;
};

class CDBase : public OpenCloseClass {
public:
    CDBase() = default;
    CDBase(const CDBase&) = delete;
    CDBase& operator=(const CDBase&) = delete;

    // Releases the handle and closes the table file.
    void Close() override;
    bool IsOpen() const override { return m_table != nullptr; }
    virtual bool GoToRecord(int64_t index);
    ~CDBase() override;

    DbfTable* GetTable() const { return m_table; }
    int GetFieldCount() const { return m_table ? m_table->fieldCount : 0; }
    uint32_t GetRecordCount() const { return m_table ? m_table->recordCount : 0; }
    // Null when the index is out of range.
    const DbfField* GetField(int index) const;
    bool IsRecordDeleted() const { return DbfIsDeleted(m_table); }
    int GetLastError() const { return m_table ? m_table->lastError : DBF_ERR_OPEN; }
    std::string GetLastErrorText() const { return m_table ? m_table->lastErrorText : std::string(); }
    // The system's error number of the last failed record read (0: not known).
    int GetLastSystemError() const { return m_table ? m_table->lastSystemError : 0; }

protected:
    DbfTable* m_table = nullptr;
};

class CDbaseFile : public CDBase {
public:
    CDbaseFile() = default;
    ~CDbaseFile() override;

    // DBF_OK (109) when opened; DBF_ERR_RECORD_LENGTH (115) for a table
    // whose record length is 0 or shorter than its fields (GetOpenFailure
    // tells both lengths); DBF_ERR_READ (116) when a read of the header or
    // field list failed (GetOpenFailure tells the error number);
    // DBF_ERR_FIELD_LIST (117) when the file ends inside the field list;
    // DBF_ERR_OPEN (101) otherwise.
    int Open(const std::wstring& path, const DbfOpenOptions* options);
    const DbfOpenFailure& GetOpenFailure() const { return m_openFailure; }
    void Close() override;
    const std::wstring& GetPath() const { return m_path; }

    // Text of field `index` of the current record, read into a buffer of
    // `size` bytes; returns the table's last error code.
    int GetFieldText(int index, std::wstring& text, int size);
    // The text length + 1, or 0.
    int GetFieldTextSize(int index);
    // The field's text without leading and trailing blanks; returns its length.
    int GetFieldTextByField(const DbfField* field, std::wstring& text);

private:
    std::wstring m_path;
    DbfOpenFailure m_openFailure;
};
