/*
 * Wraps the table handle in objects that own it: Open takes a path, GoToRecord loads a record, and
 * the text methods read its fields as wide strings. The handle is null while nothing is open, and
 * the methods check for that. Field pointers point into the table, so they must not be used after
 * Close.
 */
#include "parser/dbf/DbaseFile.h"

#include <algorithm>
#include <vector>

#include "shared/TextConv.h"

void CDBase::Close()
{
    if (!m_table)
        return;
    // Copied out first, because DbfClose deletes the table with its I/O functions and returns the
    // file still open for the caller to close.
    const DbfIoFuncs io = m_table->io;
    void* file = DbfClose(m_table);
    m_table = nullptr;
    if (file)
        io.close(io.opaque, file);
}

bool CDBase::GoToRecord(int64_t index)
{
    return m_table && DbfGoRecord(m_table, index);
}

CDBase::~CDBase()
{
    CDBase::Close();
}

const DbfField* CDBase::GetField(int index) const
{
    if (!m_table || index < 0 || index >= m_table->fieldCount)
        return nullptr;
    return &m_table->fields[static_cast<size_t>(index)];
}

CDbaseFile::~CDbaseFile()
{
    CDbaseFile::Close();
}

int CDbaseFile::Open(const std::wstring& path, const DbfOpenOptions* options)
{
    Close();
    m_openFailure = DbfOpenFailure{};
    // Set here for the early return below, where DbfOpen does not run to fill in a code.
    m_openFailure.code = DBF_ERR_OPEN;
    // File names on this system are UTF-8 bytes.
    const std::string narrow = WideToUtf8(path);
    // A zero character inside the path would cut it short in c_str() and open a different file.
    if (narrow.empty() || narrow.find('\0') != std::string::npos)
        return DBF_ERR_OPEN;
    m_table = DbfOpen(narrow.c_str(), options, &m_openFailure);
    if (!m_table)
        return m_openFailure.code;
    m_path = path;
    return DBF_OK;
}

void CDbaseFile::Close()
{
    CDBase::Close();
    m_path.clear();
}

int CDbaseFile::GetFieldText(int index, std::wstring& text, int size)
{
    if (!m_table)
        return DBF_ERR_OPEN;
    const DbfField* field = GetField(index);
    if (!field) {
        m_table->lastError = DBF_ERR_INVALID_FIELD;
        m_table->lastErrorText = "Invalid field pointer";
        return m_table->lastError;
    }
    if (size <= 0)
        size = 1;
    // One byte more than the reader is told of. Text other than that of a logical field fills at
    // most size - 1 bytes.
    std::vector<char> buffer(static_cast<size_t>(size) + 1, 0);
    const int length = DbfReadFieldText(m_table, field, buffer.data(), size, DBF_TYPE_ANY);
    text = AnsiToWide(std::string(buffer.data(), static_cast<size_t>(std::max(length, 0))));
    return m_table->lastError;
}

int CDbaseFile::GetFieldTextSize(int index)
{
    if (!m_table)
        return 0;
    const DbfField* field = GetField(index);
    if (!field) {
        m_table->lastError = DBF_ERR_INVALID_FIELD;
        m_table->lastErrorText = "Invalid field pointer";
        return 0;
    }
    // A null buffer asks for the length alone. Leading blanks still count in it, so the text read
    // later may be shorter; an empty field gives 1 and an error 0.
    const int length = DbfReadFieldText(m_table, field, nullptr, 0, DBF_TYPE_ANY);
    return m_table->lastError == DBF_OK ? length + 1 : 0;
}

int CDbaseFile::GetFieldTextByField(const DbfField* field, std::wstring& text)
{
    text.clear();
    if (!m_table || !field)
        return 0;
    const int size = field->length > 0 ? field->length + 1 : 512;
    std::vector<char> buffer(static_cast<size_t>(size) + 1, 0);
    const int length = DbfReadFieldText(m_table, field, buffer.data(), size, DBF_TYPE_ANY);
    if (length <= 0)
        return 0;
    text = AnsiToWide(std::string(buffer.data(), static_cast<size_t>(length)));
    return length;
}
