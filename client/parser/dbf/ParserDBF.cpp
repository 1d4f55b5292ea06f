/*
 * Feeds the records of a dBase table to an import as ANSI texts. Opening a table matches its
 * fields to the columns of the binder, and from then on fields without a column are passed over.
 * ReadRow, ReadRowTexts and ReadHeader share one cursor, m_nextRecord: NextLiveRecord loads a
 * record that is not deleted, FieldValueText turns its fields into text, and the caller then moves
 * the cursor on. A record taken by one of them is therefore not seen by the others until Reset.
 * Reading ends with false both at the end of the table and on a failure; ReadFailed tells the two
 * apart.
 */
#include "parser/dbf/ParserDBF.h"

#include <cstdio>
#include <cwchar>
#include <exception>

#include "parser/ParserRow.h"
#include "shared/DateTime.h"
#include "shared/TextConv.h"

const GUID CParserDBF::Guid = {0x6A945294, 0x16A7, 0x43AD, {0x87, 0xEC, 0x85, 0xF8, 0x72, 0x52, 0xD8, 0x61}};

namespace {

constexpr int kOemCodePage = 866;

// Changes only the letters a to z, whatever the locale; bytes of other alphabets pass through
// unchanged.
std::string UpperLatin(std::string s)
{
    for (char& c : s)
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 'a' + 'A');
    return s;
}

}  // namespace

CParserDBF::CParserDBF()
{
    Binder = &m_binder;
}

CParserDBF::~CParserDBF()
{
    Close();
    // Binder points into this object, at m_binder, so it must not outlive it.
    Binder = nullptr;
}

// Takes the bare extension with or without its dot, in any case; a whole file name such as "a.dbf"
// does not match.
bool CParserDBF::IsSupportedExt(const std::string& extension)
{
    const std::string e = UpperLatin(extension);
    return e == ".DBF" || e == "DBF";
}

void CParserDBF::Close()
{
    if (m_table)
        m_table->Close();
    m_table.reset();
    m_nextRecord = 0;
}

bool CParserDBF::Open(const std::wstring& path)
{
    return OpenCopy(path, path);
}

// Reads the table from copyPath, while path is the name shown in messages and in RowPlace, so the
// user sees the original file and not its copy.
bool CParserDBF::OpenCopy(const std::wstring& copyPath, const std::wstring& path)
{
    LastError.clear();
    Reset();
    Close();
    // Reset clears these flags only while a table is open, so they are cleared here as well for an
    // open that follows a close or a failure.
    ReadFailed = false;
    SourceFault = false;
    if (!Binder)
        return false;

    DbfOpenOptions options;
    options.io = DbfStdioFuncs();
    // The reader converts from code page 866 only when the binder names that page as the source;
    // otherwise the bytes are taken as they are.
    options.noConversion = m_binder.SourceEncode != kOemCodePage;
    options.openMemo = false;
    options.readOnly = true;
    try {
        auto table = std::make_unique<CDbaseFile>();
        const int result = table->Open(copyPath, &options);
        // The codes with details of their own come before the general test below, which could name
        // only the path.
        if (result == DBF_ERR_RECORD_LENGTH) {
            const DbfOpenFailure& why = table->GetOpenFailure();
            SetLastError(L"Ошибка открытия файла " + path + L": длина записи в заголовке (" +
                         std::to_wstring(why.recordLength) + L") меньше длины полей (" +
                         std::to_wstring(why.fieldsLength) + L")");
            return false;
        }
        if (result == DBF_ERR_READ) {
            SetLastError(LoaderReadErrorText(path, table->GetOpenFailure().error));
            return false;
        }
        if (result == DBF_ERR_FIELD_LIST) {
            const DbfOpenFailure& why = table->GetOpenFailure();
            SetLastError(L"Ошибка открытия файла " + path + L": файл кончается в списке полей (полей прочитано: " +
                         std::to_wstring(why.fieldsRead) + L", по длине заголовка: " +
                         std::to_wstring(why.fieldsDeclared) + L")");
            return false;
        }
        if (result != DBF_OK) {
            SetLastError(L"Ошибка открытия файла " + path);
            return false;
        }
        // The member is set only after a successful open, so a refused file leaves the parser
        // closed and IsOpen false.
        m_table = std::move(table);
        m_path = path;
    } catch (const std::exception& e) {
        SetLastErrorA(e.what());
        return false;
    }

    for (int i = 0; i < m_table->GetFieldCount(); ++i) {
        std::string name = m_table->GetField(i)->name;
        if (m_binder.SourceEncode == kOemCodePage)
            name = Oem866ToAnsi(name);
        // A field that matches no column is dropped unless AddUnmatchedColumns is set; then it
        // gets a column of its own, keyed by the field name and tied to its number.
        if (!m_binder.MatchSourceField(i, name) && AddUnmatchedColumns) {
            auto* column = new CParserDBFBinderOneColumn;
            column->Key = name;
            column->SourceName = name;
            column->Number = i;
            m_binder.AppendColumn(column);
        }
    }
    // The result is not checked here: the first read goes to its record again and reports a
    // failure then.
    if (m_table->GetRecordCount() > 0)
        m_table->GoToRecord(0);
    m_nextRecord = 0;
    return true;
}

bool CParserDBF::OpenMemory(const char*, size_t)
{
    return false;
}

bool CParserDBF::OpenSource(bool)
{
    return false;
}

bool CParserDBF::IsOpen()
{
    return m_table && m_table->IsOpen();
}

bool CParserDBF::Reset()
{
    if (!IsOpen())
        return false;
    m_nextRecord = 0;
    ReadFailed = false;
    SourceFault = false;
    if (m_table->GetRecordCount() > 0)
        m_table->GoToRecord(0);
    return true;
}

// On true, m_nextRecord is the index of the loaded record and not of the one after it. The caller
// must increase it once the fields are read, or the same record comes back. With record 0 deleted
// and record 1 live, the cursor stops at 1 and the caller leaves it at 2.
bool CParserDBF::NextLiveRecord()
{
    while (m_table && m_table->IsOpen()) {
        const int64_t count = m_table->GetRecordCount();
        if (count == 0 || m_nextRecord >= count)
            return false;
        if (!m_table->GoToRecord(m_nextRecord)) {
            // A read error, or a table shorter than its header says: the
            // records that are not there are not made up; reading ends with
            // the reason.
            SourceFault = m_table->GetLastError() != DBF_ERR_READ;
            if (!SourceFault)
                SetLastError(LoaderReadErrorText(m_path, m_table->GetLastSystemError()));
            else
                SetLastError(L"Файл " + m_path + L": запись " + std::to_wstring(m_nextRecord + 1) +
                             L" не прочитана: файл короче, чем сказано в его заголовке (записей: " +
                             std::to_wstring(count) + L")");
            ReadFailed = true;
            // Moving the cursor to the end makes later calls stop at the count check instead of
            // trying the bad record again.
            m_nextRecord = count;
            return false;
        }
        if (m_table->IsRecordDeleted()) {
            ++m_nextRecord;
            continue;
        }
        return true;
    }
    return false;
}

// Works on the record loaded last, so NextLiveRecord must have succeeded first. The index counts
// the table's fields, not the binder's columns.
std::string CParserDBF::FieldValueText(int index)
{
    const DbfField* field = m_table->GetField(index);
    DbfTable* table = m_table->GetTable();
    if (!field)
        return std::string();
    switch (field->type) {
    case DBF_TYPE_INTEGER: {
        int value = 0;
        if (!DbfReadInteger(table, field, value))
            value = 0;
        return std::to_string(value);
    }
    case DBF_TYPE_NUMERIC:
    case DBF_TYPE_FLOAT: {
        // The number as the table writes it, blanks around it left out: the
        // row reads it by its binding's kind, so decimals and the digits of
        // a 13-digit barcode arrive whole, a blank field stays empty, and a
        // field that holds no number fails the upload instead of giving 0.
        std::wstring text;
        m_table->GetFieldTextByField(field, text);
        // The string's length may count the padding: "12" followed by two zero characters has
        // length 4 and is cut to 2.
        text.resize(std::wcslen(text.c_str()));  // some writers pad with zeros
        return WideToAnsi(text);
    }
    case DBF_TYPE_DATE: {
        struct tm record{};
        if (DbfReadDate(table, field, record)) {
            // A real day outside what a time value holds (before 1970, after
            // 3000) falls through to its own text, which a date kind refuses.
            const int64_t time = MakeUtcTime(record);
            if (time >= 0)
                return WideToAnsi(FormatTime(&time));
        }
        // A blank date (blanks, zero characters, or the zeros some writers
        // put in an empty date) gives no text. Anything else that is no
        // date is handed over as it stands, so that the row refuses it for
        // a date kind instead of sending an empty date.
        std::wstring text;
        m_table->GetFieldTextByField(field, text);
        text.resize(std::wcslen(text.c_str()));
        // For an all-blank text the search gives npos, so everything is erased, and the next test
        // finds the empty text blank too. "00000000" also ends as empty, while "20251340" is
        // handed over.
        text.erase(0, text.find_first_not_of(L' '));
        if (text.find_first_not_of(L'0') == std::wstring::npos)
            return std::string();
        return WideToAnsi(text);
    }
    case DBF_TYPE_MEMO: {
        const int size = m_table->GetFieldTextSize(index);
        std::wstring text;
        if (size > 0)
            m_table->GetFieldText(index, text, size);
        return WideToAnsi(text);
    }
    case DBF_TYPE_LOGICAL: {
        bool value = false;
        // A flag that cannot be read gives "0", the same as false.
        return DbfReadLogical(table, field, value) && value ? "1" : "0";
    }
    default: {
        std::wstring text;
        m_table->GetFieldTextByField(field, text);
        return WideToAnsi(text);
    }
    }
}

// The new row is handed to the caller, and the parser keeps no pointer to it. LastError is cleared
// before reading, so any text there afterwards belongs to this call.
bool CParserDBF::ReadRow(CParserRow** row)
{
    if (!m_table)
        return false;
    LastError.clear();
    if (row)
        *row = nullptr;
    if (!row || !NextLiveRecord())
        return false;
    auto* out = new CParserRow(Binder);
    for (int c = 0; c < m_table->GetFieldCount(); ++c) {
        // Translates a field number into a column number: if field 3 is bound to column 1, the
        // text of field 3 is stored as value 1.
        const int k = FindColumnIndex(c);
        if (k != -1)
            out->SetValue(k, FieldValueText(c));
    }
    ++m_nextRecord;
    *row = out;
    return true;
}

// The cursor already stands past the row just read, so it equals that row's number counted from 1:
// after index 4 it is 5. Deleted records are counted too.
std::wstring CParserDBF::RowPlace() const
{
    return L"Файл " + m_path + L", запись " + std::to_wstring(m_nextRecord);
}

// The texts follow the order of the table's fields, not of the columns, and unbound fields leave
// no gap. On false the vector is left untouched.
bool CParserDBF::ReadRowTexts(std::vector<std::string>& texts)
{
    if (!m_table || !NextLiveRecord())
        return false;
    texts.clear();
    for (int c = 0; c < m_table->GetFieldCount(); ++c)
        if (FindColumnIndex(c) != -1)
            texts.push_back(FieldValueText(c));
    ++m_nextRecord;
    return true;
}

// Uses up a live record as the header instead of the field names, so the next read starts after
// it. Entries already in the map stay unless their column is written again.
bool CParserDBF::ReadHeader(std::map<IParserBinderOneColumn*, std::string>& texts)
{
    if (!m_table || !NextLiveRecord())
        return false;
    for (int c = 0; c < m_table->GetFieldCount(); ++c) {
        const int k = FindColumnIndex(c);
        if (k != -1)
            texts[Binder->Columns[static_cast<size_t>(k)]] = FieldValueText(c);
    }
    ++m_nextRecord;
    return true;
}

std::string CParserDBF::GetName()
{
    return "ParserDBF";
}

std::string CParserDBF::GetDescription()
{
    return WideToAnsi(L"Импорт данных из dbf файлов (dBase)");
}

GUID CParserDBF::GetGuid()
{
    return Guid;
}

bool CParserDBF::IsFileBased()
{
    return true;
}

bool CParserDBF::UsesDateRange()
{
    return false;
}

// Every call gives a separate parser with no table open, and the factory keeps no pointer to it.
IParser* CParserDBFFactory::Create()
{
    return new CParserDBF;
}
