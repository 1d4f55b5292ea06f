/*
 * Keeps a grid's rows as vectors of pointers to typed cell payloads and shows them through view,
 * which points at either sortedRows or resultRows. Loading a query fills allRows, which owns the
 * rows and stays in load order; the other two vectors borrow the same pointers. Search and filters
 * rebuild resultRows, Sort rearranges whichever vector view points at, and Refresh replays search,
 * filters and sort in that order. The column types in info decide how a payload is read, compared,
 * printed and freed, so info must keep describing the loaded rows until they are released. The
 * word index is filled separately from loading, and a search finds nothing until that is done.
 */
#include "Dialogs/grid/GridData.h"

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <string_view>

#include "Dialogs/model/MoneyText.h"
#include "KVConnection.h"
#include "KVResourceDataWorker.h"
#include "Logger.h"
#include "SQLiteCpp/SQLiteCpp.h"
#include "shared/DateTime.h"
#include "shared/TextConv.h"

namespace {

// Plain comparisons take bytes above 127 as they are; isspace would need them cast first, since a
// negative char is outside its range.
bool IsBlank(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

// Lower-case ANSI words of a wide text, split at white space.
std::vector<std::string> AnsiWords(const std::wstring& text)
{
    std::vector<std::string> words;
    // BuildSearchIndex and RunSearch both split their text here, so indexed words and searched
    // words have the same case and encoding and can be compared byte by byte.
    const std::string narrow = ToLowerA(WideToAnsi(text));
    size_t pos = 0;
    while (pos < narrow.size()) {
        while (pos < narrow.size() && IsBlank(narrow[pos]))
            ++pos;
        size_t end = pos;
        while (end < narrow.size() && !IsBlank(narrow[end]))
            ++end;
        // After trailing blanks end equals pos, so no empty word is stored: " ab  cd " gives just
        // "ab" and "cd". An empty word would be a substring of every indexed word.
        if (end > pos)
            words.emplace_back(narrow, pos, end - pos);
        pos = end;
    }
    return words;
}

// The readers copy the bytes out of an untyped payload, so they need no particular alignment. The
// pointer must not be null and the payload must have the width that LoadFromStatement gave it for
// the column's kind.
int32_t I32(const void* p) { int32_t v; std::memcpy(&v, p, sizeof v); return v; }
int64_t I64(const void* p) { int64_t v; std::memcpy(&v, p, sizeof v); return v; }
float F32(const void* p) { float v; std::memcpy(&v, p, sizeof v); return v; }
double F64(const void* p) { double v; std::memcpy(&v, p, sizeof v); return v; }
uint8_t U8(const void* p) { return *static_cast<const uint8_t*>(p); }

// Case-insensitive comparison of two UTF-16 buffers: <0, 0, >0.
int CompareUtf16NoCase(const void* a, const void* b)
{
    // A text that has ended supplies 0 for its missing units, which puts a prefix first: "ab"
    // against "abc" compares 0 with 'c' at i = 2 and gives -1. A zero unit inside the count ends
    // the text as well.
    const auto* ba = static_cast<const ValueBuffer*>(a);
    const auto* bb = static_cast<const ValueBuffer*>(b);
    const auto* pa = static_cast<const char16_t*>(ba->pData);
    const auto* pb = static_cast<const char16_t*>(bb->pData);
    const int32_t na = *ba->pCount, nb = *bb->pCount;
    for (int32_t i = 0;; ++i) {
        const wchar_t ca = i < na ? ToLowerChar(static_cast<wchar_t>(pa[i])) : 0;
        const wchar_t cb = i < nb ? ToLowerChar(static_cast<wchar_t>(pb[i])) : 0;
        if (ca != cb)
            return ca < cb ? -1 : 1;
        if (ca == 0)
            return 0;
    }
}

// String cells hold the database's UTF-8 bytes.
int CompareUtf8NoCase(const void* a, const void* b)
{
    // Both texts are decoded before they are lowered, because a letter outside ASCII takes several
    // UTF-8 bytes and cannot be lowered byte by byte.
    const std::wstring ta = ToLowerW(Utf8ToWide(GetValueString(a)));
    const std::wstring tb = ToLowerW(Utf8ToWide(GetValueString(b)));
    return ta.compare(tb) < 0 ? -1 : (ta == tb ? 0 : 1);
}

// Comparing instead of subtracting keeps the result right at the limits of the integer types,
// where a difference would overflow.
template <typename T>
int Order(T a, T b)
{
    return a < b ? -1 : (b < a ? 1 : 0);
}

// Natural order of two present values: <0, 0, >0; 0 for kinds without one.
int NaturalOrder(const void* a, const void* b, eValueType kind)
{
    // The grouping follows the stored payloads: dates and times are 64-bit integers, and
    // LongDouble is held as a plain double. A kind whose storage changes in LoadFromStatement has
    // to change here and in GetCellText too.
    switch (kind) {
    case eValueType::Integer: return Order(I32(a), I32(b));
    case eValueType::Int64:
    case eValueType::Date:
    case eValueType::Time:
    case eValueType::DateTime: return Order(I64(a), I64(b));
    case eValueType::Float: return Order(F32(a), F32(b));
    case eValueType::Double:
    case eValueType::LongDouble: return Order(F64(a), F64(b));
    case eValueType::Bool: return Order(U8(a), U8(b));
    case eValueType::WString: return CompareUtf16NoCase(a, b);
    case eValueType::String: return CompareUtf8NoCase(a, b);
    default: return 0;
    }
}

// The test relies on the order of the enumerators: everything from 0 up to DateTime counts except
// UInt64, which NaturalOrder has no case for.
bool HasOrder(eValueType kind)
{
    return kind != eValueType::UInt64 && static_cast<int32_t>(kind) >= 0 && kind <= eValueType::DateTime;
}

// Texts can be ordered but not used as range bounds, so an in-range filter on a text column
// selects no row.
bool IsRangeKind(eValueType kind)
{
    return HasOrder(kind) && kind != eValueType::WString && kind != eValueType::String;
}

std::wstring Printf2(double value)
{
    // snprintf never writes past the buffer; a value with more than 63 characters, such as 1e70,
    // is cut off at the end.
    char text[64];
    std::snprintf(text, sizeof text, "%.2f", value);
    return AnsiToWide(text);
}

}  // namespace

// ---------------------------------------------------------------- word index

void CKVGridWordIndex::Clear()
{
    m_words.clear();
    m_positions.clear();
    m_lastNumber = 0;
}

// A word gets its number when first met, counting from 1, and keeps it in every column. The
// positions are kept per pair of word number and column, so a search can be limited to chosen
// columns without looking at the cells.
void CKVGridWordIndex::Add(const std::string& word, int32_t column, int32_t position)
{
    auto found = m_words.find(word);
    if (found == m_words.end())
        found = m_words.emplace(word, ++m_lastNumber).first;
    std::vector<int32_t>& positions = m_positions[{found->second, column}];
    // Rows are added in ascending positions, so a repeat is the last one.
    if (positions.empty() || positions.back() != position)
        positions.push_back(position);
}

// Matches any part of a word, so "cat" also finds "concat". This takes a pass over the whole
// vocabulary, since a lookup by key would find just whole words.
std::vector<int32_t> CKVGridWordIndex::Find(const std::string& word) const
{
    std::vector<int32_t> numbers;
    for (const auto& [text, number] : m_words)
        if (text.find(word) != std::string::npos)
            numbers.push_back(number);
    std::sort(numbers.begin(), numbers.end());
    return numbers;
}

// The vector stays the property of the index and must not be used after Clear. Null means that the
// word does not occur in that column.
const std::vector<int32_t>* CKVGridWordIndex::Positions(int32_t number, int32_t column) const
{
    const auto found = m_positions.find({number, column});
    return found == m_positions.end() ? nullptr : &found->second;
}

// ------------------------------------------------------------------- filters

GridFilter::~GridFilter()
{
    ReleaseValues();
}

// The payloads are freed by valueKind, so this must run before valueKind is changed. Setting the
// pointers to null keeps the destructor from freeing the same payloads again.
void GridFilter::ReleaseValues()
{
    FreeValuePayload(value, valueKind);
    FreeValuePayload(value2, valueKind);
    value = nullptr;
    value2 = nullptr;
}

// Throws for a column outside the description, so a filter that is stored has a kind by which its
// operands can be compared and freed.
eValueType GridFilterSet::KindOfColumn(int32_t column) const
{
    if (!info || column < 0 || static_cast<size_t>(column) >= info->columns.size())
        throw std::out_of_range("filter column outside the grid description");
    return static_cast<eValueType>(info->columns[static_cast<size_t>(column)].Type);
}

int32_t GridFilterSet::Add(const std::wstring& name, int32_t column, void* value, int32_t kind, int32_t connector,
                           void* value2, int32_t kind2)
{
    // The kind is looked up before anything is stored: if this throws, the set is unchanged and
    // the caller still owns the values. Once added, the filter owns value and value2 and frees
    // them in its destructor.
    const eValueType valueKind = KindOfColumn(column);
    auto filter = std::make_unique<GridFilter>();
    filter->number = ++lastNumber;
    filter->name = name;
    filter->column = column;
    filter->value = value;
    filter->kind = kind;
    filter->connector = connector;
    filter->value2 = value2;
    filter->kind2 = kind2;
    filter->valueKind = valueKind;
    m_filters.push_back(std::move(filter));
    return lastNumber;
}

bool GridFilterSet::RemoveById(int32_t number)
{
    for (auto it = m_filters.begin(); it != m_filters.end(); ++it)
        if ((*it)->number == number) {
            // Erasing destroys the filter and with it both operand payloads, so pointers to either
            // are invalid from here on.
            m_filters.erase(it);
            return true;
        }
    return false;
}

void GridFilterSet::UpdateById(int32_t number, int32_t column, void* value, int32_t kind, int32_t connector,
                               void* value2, int32_t kind2)
{
    for (auto& filter : m_filters)
        if (filter->number == number) {
            // Looked up before the old operands are released, so a bad column throws with the
            // filter still whole. The new values must be separate payloads, not the ones the
            // filter already holds, because those are freed on the next line.
            const eValueType valueKind = KindOfColumn(column);
            filter->ReleaseValues();
            filter->column = column;
            filter->value = value;
            filter->kind = kind;
            filter->connector = connector;
            filter->value2 = value2;
            filter->kind2 = kind2;
            filter->valueKind = valueKind;
            return;
        }
    // Reached when no filter has the number; the values passed in have not been taken over and
    // remain the caller's.
    throw std::runtime_error("idxFilter wrong index (-1).");
}

// Names are compared without case and the first match wins. Add accepts a name that is already in
// use, in which case the later filter is not found here.
GridFilter* GridFilterSet::FindByName(const std::wstring& name)
{
    const std::wstring wanted = ToLowerW(name);
    for (auto& filter : m_filters)
        if (ToLowerW(filter->name) == wanted)
            return filter.get();
    return nullptr;
}

// ------------------------------------------------------------------ row store

CKVGridData::~CKVGridData()
{
    // The window may already be gone; it is not told.
    control = nullptr;
    Clear();
}

void CKVGridData::ReleaseRows()
{
    // allRows is the one owner, so each row is freed once, through this vector. Each payload is
    // freed by the kind its column has in info, which must still be the description the rows were
    // loaded with.
    for (GridRow* row : allRows) {
        for (size_t c = 0; c < row->size(); ++c)
            FreeValuePayload((*row)[c], ColumnKind(static_cast<int32_t>(c)));
        delete row;
    }
    allRows.clear();
    sortedRows.clear();
    resultRows.clear();
    // The text ranks and row positions are tied to these row objects. They have to go with them,
    // since a later row may be allocated at the same address.
    ++rowsGeneration;
    textRanks.clear();
    rowPositions.clear();
}

void CKVGridData::Clear()
{
    // Rows are released first, while the column kinds are still at hand. The description, the row
    // callback and the control stay set; filters, search and sort do not survive, so a new load
    // starts without them.
    ReleaseRows();
    bindings.clear();
    view = &sortedRows;
    viewRowCount = 0;
    columnCount = 0;
    totalRowCount = 0;
    totalColumnCount = 0;
    searchActive = false;
    sorted = false;
    sortColumn = -1;
    sortAscending = true;
    ClearSortMark();
    filters.Clear();
    searchText.clear();
    // Mode 0 searches for any word and 1 for all words; 2 stands for no search, and Refresh skips
    // the search for it.
    searchMode = 2;
    searchColumns.clear();
    wordIndex.Clear();
}

eValueType CKVGridData::ColumnKind(int32_t column) const
{
    // Last serves as "no kind": the switches over kinds send it to their default branch, so an
    // unknown column gives empty text and no order.
    if (!info || column < 0 || static_cast<size_t>(column) >= info->columns.size())
        return eValueType::Last;
    return static_cast<eValueType>(info->columns[static_cast<size_t>(column)].Type);
}

bool CKVGridData::LoadFromStatement(SQLite::Statement& statement)
{
    if (!statement.executeStep()) {
        // No rows: nothing of an earlier load may stay on screen.
        Clear();
        // The totals are set along with the current count because Refresh copies them back.
        columnCount = totalColumnCount = info ? static_cast<int32_t>(info->columns.size()) : 0;
        NotifyRows();
        statement.reset();
        return false;
    }
    Clear();
    // The first step was just a test for rows. Rewinding makes the loop below start at the first
    // row again, which would otherwise be skipped.
    statement.reset();
    filters.info = info;
    const size_t columns = info ? info->columns.size() : 0;
    // An index of -1 marks a described column that the query does not return; its cells stay null
    // unless the row callback fills them.
    for (size_t c = 0; c < columns; ++c)
        bindings.push_back({info->columns[c].Sqlite, info->columns[c].Grid, -1});
    for (int i = 0; i < statement.getColumnCount(); ++i) {
        const std::wstring name = ToLowerW(Utf8ToWide(statement.getColumnName(i)));
        for (auto& binding : bindings)
            if (ToLowerW(binding.Sqlite) == name) {
                // The first result column of a name wins: for a result of id, name, ID the binding
                // of id keeps index 0. If two described columns share a database name, the first
                // of them is bound and the other stays at -1.
                if (binding.resultIndex < 0)
                    binding.resultIndex = i;
                break;
            }
    }
    viewRowCount = 0;
    columnCount = static_cast<int32_t>(columns);
    while (statement.executeStep()) {
        // Each row has one cell for every described column, all null at first, so database NULLs
        // and unbound columns look the same to the readers.
        auto* row = new GridRow(columns, nullptr);
        for (size_t c = 0; c < columns; ++c) {
            const int index = bindings[c].resultIndex;
            if (index < 0 || statement.isColumnNull(index))
                continue;
            const SQLite::Column value = statement.getColumn(index);
            void*& cell = (*row)[c];
            // The payload written here must match what the readers and FreeValuePayload expect for
            // the kind, as the cell itself carries no type.
            switch (ColumnKind(static_cast<int32_t>(c))) {
            case eValueType::Integer: {
                const int32_t v = value.getInt();
                cell = ::operator new(sizeof v);
                std::memcpy(cell, &v, sizeof v);
                break;
            }
            case eValueType::Int64:
            case eValueType::Date:
            case eValueType::Time:
            case eValueType::DateTime: SetValueInt64(cell, value.getInt64()); break;
            case eValueType::WString: cell = MakeWStringBuffer(Utf8ToWide(value.getText(""))); break;
            case eValueType::String: cell = MakeStringBuffer(value.getText("")); break;
            case eValueType::Float: {
                const float v = static_cast<float>(value.getDouble());
                cell = ::operator new(sizeof v);
                std::memcpy(cell, &v, sizeof v);
                break;
            }
            case eValueType::Double:
            case eValueType::LongDouble: SetValueDouble(cell, value.getDouble()); break;
            case eValueType::Bool: {
                cell = ::operator new(1);
                *static_cast<uint8_t*>(cell) = value.getInt() != 0 ? 1 : 0;
                break;
            }
            default: break;
            }
        }
        // The count already includes the row while the callback runs, but the row is not yet in
        // the view, so ViewRow returns null for it. The callback has to work on the row it is
        // given; cells it fills are freed later by their column's kind.
        ++viewRowCount;
        if (rowCallback)
            rowCallback(*row, info, this, control);
        allRows.push_back(row);
        sortedRows.push_back(row);
    }
    statement.reset();
    view = &sortedRows;
    // The totals keep the size of the full load, to which Refresh and ClearSearchAndFilters return
    // after a narrowed view.
    totalRowCount = viewRowCount;
    totalColumnCount = columnCount;
    NotifyRows();
    return true;
}

bool CKVGridData::LoadFromSql(const std::string& sql, SQLite::Database* db, CKVResourceDataWorker* archive)
{
    // Null arguments fall back to the program's own database and archive, and an empty query to
    // the archive entry named in the description. False can mean a missing script or database,
    // where the earlier rows stay, or a query without rows, where they are cleared.
    if (!db)
        db = g_pDataBase;
    if (!archive)
        archive = g_pResourceData;
    std::string text = sql;
    if (text.empty()) {
        const std::string entry = info ? WideToAnsi(info->Select) : std::string();
        if (!archive || !archive->GetText(text, entry) || text.empty()) {
            CLogger::Error("Grid query script not found: " + entry);
            return false;
        }
    }
    if (!db) {
        CLogger::Error("Grid query without a database");
        return false;
    }
    // Query texts are ANSI here, whether passed in or read from the archive, while SQLite expects
    // UTF-8. The statement is prepared before the old rows are released, so a query that fails to
    // compile throws and leaves them in place.
    SQLite::Statement statement(*db, AnsiToUtf8(text));
    return LoadFromStatement(statement);
}

bool CKVGridData::LoadFromSql(const std::wstring& sql, SQLite::Database* db, CKVResourceDataWorker* archive)
{
    return LoadFromSql(WideToAnsi(sql), db, archive);
}

const GridRow* CKVGridData::ViewRow(int32_t row) const
{
    // Both limits are checked because the count and the vector can differ for a moment, as they do
    // during a load.
    if (row < 0 || row >= viewRowCount || static_cast<size_t>(row) >= view->size())
        return nullptr;
    return (*view)[static_cast<size_t>(row)];
}

void* CKVGridData::GetCell(int32_t row, int32_t column, eValueType* kind) const
{
    const GridRow* r = ViewRow(row);
    if (!r)
        return nullptr;
    // A row outside the view gives null, but a column outside the row throws. The kind is written
    // just for a cell that has a value, and the returned payload still belongs to the row.
    void* cell = r->at(static_cast<size_t>(column));
    if (cell && kind)
        *kind = ColumnKind(column);
    return cell;
}

std::wstring CKVGridData::GetCellText(int32_t row, int32_t column) const
{
    const GridRow* r = ViewRow(row);
    if (!r)
        return {};
    const void* cell = r->at(static_cast<size_t>(column));
    if (!cell)
        return {};
    switch (ColumnKind(column)) {
    case eValueType::Integer: return std::to_wstring(I32(cell));
    case eValueType::Int64: return std::to_wstring(I64(cell));
    case eValueType::WString: return GetValueWString(cell);
    // The database gives UTF-8; shown as such.
    case eValueType::String: return Utf8ToWide(GetValueString(cell));
    case eValueType::Float:
        // info can be used without a test, because ColumnKind returns Float only when info is set
        // and the column lies inside it.
        if (info->columns[static_cast<size_t>(column)].isMoney == 1)
            return FormatMoney(F32(cell));
        return Printf2(F32(cell));
    case eValueType::Double:
    case eValueType::LongDouble:
        // Money is kept in doubles: a float has no room for the kopecks of a
        // million.
        if (info->columns[static_cast<size_t>(column)].isMoney == 1)
            return FormatMoney(F64(cell));
        return Printf2(F64(cell));
    case eValueType::Bool: return U8(cell) ? L"Да" : L"Нет";
    // The portal stores its times as the digits of its clock: shown as they
    // stand, not moved into the local zone.
    case eValueType::Date: { const int64_t v = I64(cell); return FormatTime(&v, L"%d.%m.%Y", false); }
    case eValueType::Time: { const int64_t v = I64(cell); return FormatTime(&v, L"%H:%M:%S", false); }
    case eValueType::DateTime: { const int64_t v = I64(cell); return FormatTime(&v, std::wstring(), false); }
    default: return {};
    }
}

int32_t CKVGridData::GetColumnIndex(const std::wstring& name) const
{
    // Looks through the description's Name, not the database name, and lowers every name on each
    // call, so an index used for many rows is better looked up once.
    if (!info)
        return -1;
    const std::wstring wanted = ToLowerW(name);
    for (size_t c = 0; c < info->columns.size(); ++c)
        if (ToLowerW(info->columns[c].Name) == wanted)
            return static_cast<int32_t>(c);
    return -1;
}

void* CKVGridData::GetRowValue(const GridRow* row, const std::wstring& name) const
{
    const int32_t column = GetColumnIndex(name);
    // Null can mean no row, an unknown column or an empty cell; a caller that must tell these
    // apart has to test the first two itself.
    if (!row || column < 0)
        return nullptr;
    return row->at(static_cast<size_t>(column));
}

void CKVGridData::NotifyRows()
{
    if (control)
        control->SetVirtualRows(viewRowCount);
}

void CKVGridData::Sort(int32_t column, bool ascending, bool add)
{
    // A column that may not be sorted, or any column before a load, is ignored and the earlier
    // sort stays in force. The add flag goes to the header mark alone; the rows are ordered by
    // this one column, and equal values may change places.
    if (!info || column < 0 || column >= columnCount || !info->columns.at(static_cast<size_t>(column)).ShouldSort)
        return;
    if (control)
        control->ShowSortMark(column, ascending, add);
    const eValueType kind = ColumnKind(column);
    const size_t c = static_cast<size_t>(column);
    if (kind == eValueType::WString || kind == eValueType::String) {
        SortTexts(c, kind, ascending);
    } else {
        // Rearranges the vector view points at and leaves allRows in load order. Empty cells come
        // first in both directions: 5, null, 3 becomes null, 3, 5 ascending and null, 5, 3
        // descending.
        std::sort(view->begin(), view->end(), [&](const GridRow* a, const GridRow* b) {
            // Testing b before a makes two empty rows, or two empty cells, compare false both
            // ways, as std::sort requires of a strict order.
            if (b->empty())
                return false;
            if (a->empty())
                return true;
            const void* cb = (*b)[c];
            const void* ca = (*a)[c];
            if (!cb)
                return false;
            if (!ca)
                return true;
            const int order = NaturalOrder(ca, cb, kind);
            return ascending ? order < 0 : order > 0;
        });
    }
    NotifyRows();
    // Remembered so that a search, a filter change or a reset can put the new view in the same
    // order.
    sorted = true;
    sortColumn = column;
    sortAscending = ascending;
}

// Texts are compared lower-cased; each column's texts are lowered and put in
// order once, at its first sort, and later sorts compare those places. Cells
// repeat their texts (the acts of one company), so each distinct text is
// lowered and ordered once. Rows without cells, then empty cells, come first
// either way.
const std::vector<uint32_t>& CKVGridData::TextRanks(size_t column, eValueType kind)
{
    // The ranks last until the rows are released, so a text changed in a cell after its column was
    // first sorted does not affect the order.
    const auto found = textRanks.find(column);
    if (found != textRanks.end())
        return found->second;
    const size_t n = allRows.size();
    std::vector<uint32_t> rank(n);
    std::vector<uint32_t> textOf(n, 0);  // the number of a cell's distinct text
    std::vector<std::wstring> lowered;   // by that number
    // These keys point straight into the cell payloads and copy nothing, which works because no
    // cell changes while the function runs.
    std::unordered_map<std::u16string_view, uint32_t> wide;
    std::unordered_map<std::string, uint32_t> narrow;
    for (size_t i = 0; i < n; ++i) {
        const GridRow* row = allRows[i];
        const void* cell = row->empty() ? nullptr : (*row)[column];
        rank[i] = row->empty() ? 0 : (cell ? 2 : 1);
        if (!cell)
            continue;
        // The number a new text would get is the next index in lowered. Exactly one entry must
        // therefore be appended for each successful insertion, or textOf would point at the wrong
        // text.
        const auto number = static_cast<uint32_t>(lowered.size());
        if (kind == eValueType::WString) {
            const auto* buffer = static_cast<const ValueBuffer*>(cell);
            const auto* units = static_cast<const char16_t*>(buffer->pData);
            const int32_t count = *buffer->pCount;
            size_t length = 0;
            // Stops at the count or at the first zero unit, so the text ends where
            // CompareUtf16NoCase would end it.
            while (static_cast<int32_t>(length) < count && units[length])
                ++length;
            const auto [at, added] = wide.emplace(std::u16string_view(units, length), number);
            textOf[i] = at->second;
            if (!added)
                continue;
            std::wstring& key = lowered.emplace_back();
            key.reserve(length);
            for (size_t u = 0; u < length; ++u)
                key.push_back(ToLowerChar(static_cast<wchar_t>(units[u])));
        } else {
            const auto [at, added] = narrow.emplace(GetValueString(cell), number);
            textOf[i] = at->second;
            if (!added)
                continue;
            std::wstring& key = lowered.emplace_back();
            for (wchar_t c : Utf8ToWide(at->first))
                key.push_back(ToLowerChar(c));
        }
    }
    std::vector<uint32_t> order(lowered.size());
    for (size_t k = 0; k < order.size(); ++k)
        order[k] = static_cast<uint32_t>(k);
    std::sort(order.begin(), order.end(), [&](uint32_t a, uint32_t b) { return lowered[a] < lowered[b]; });
    std::vector<uint32_t> place(lowered.size());
    uint32_t next = 2;
    // Texts that differ just in case share a place. Cells "b", "A", "a" and null give the lowered
    // texts b, a, a; in order these get places 2, 2 and 3, so the four ranks become 3, 2, 2 and 1.
    for (size_t k = 0; k < order.size(); ++k) {
        if (k > 0 && lowered[order[k]] != lowered[order[k - 1]])
            ++next;
        place[order[k]] = next;
    }
    for (size_t i = 0; i < n; ++i)
        if (rank[i] == 2)
            rank[i] = place[textOf[i]];
    // The map from a row to its position in allRows serves all text columns and is built once.
    // Comparing sizes is enough, because ReleaseRows empties it whenever the rows go.
    if (rowPositions.size() != n) {
        rowPositions.clear();
        rowPositions.reserve(n);
        for (size_t i = 0; i < n; ++i)
            rowPositions.emplace(allRows[i], static_cast<uint32_t>(i));
    }
    return textRanks.emplace(column, std::move(rank)).first->second;
}

void CKVGridData::SortTexts(size_t column, eValueType kind, bool ascending)
{
    const std::vector<uint32_t>& ranks = TextRanks(column, kind);
    const size_t n = view->size();
    std::vector<uint32_t> rank(n);
    // Ranks are stored by position in allRows, while the view may be sorted or narrowed, so each
    // row is traced back to its load position.
    for (size_t i = 0; i < n; ++i)
        rank[i] = ranks[rowPositions.at((*view)[i])];
    std::vector<uint32_t> order(n);
    for (size_t i = 0; i < n; ++i)
        order[i] = static_cast<uint32_t>(i);
    std::sort(order.begin(), order.end(), [&](uint32_t a, uint32_t b) {
        // Limiting the rank to 2 separates rows without cells (0), empty cells (1) and texts (2
        // and up), so the direction applies to texts alone: ranks 3, 1, 2 sort descending as 1, 3,
        // 2.
        const uint32_t kindA = std::min<uint32_t>(rank[a], 2);
        const uint32_t kindB = std::min<uint32_t>(rank[b], 2);
        if (kindA != kindB)
            return kindA < kindB;
        if (kindA < 2)
            return false;
        return ascending ? rank[a] < rank[b] : rank[a] > rank[b];
    });
    std::vector<GridRow*> rows(n);
    for (size_t i = 0; i < n; ++i)
        rows[i] = (*view)[order[i]];
    // Swapping the contents keeps view pointing at the same member vector.
    view->swap(rows);
}

void CKVGridData::ClearSelectedCells()
{
    if (!control)
        return;
    control->ClearSelectedCells();
    control->SetVirtualRows(viewRowCount);
}

void CKVGridData::ClearSortMark()
{
    if (control)
        control->ClearSortMark();
}

// -------------------------------------------------------------------- search

void CKVGridData::BuildSearchIndex()
{
    // Positions in the index are places in allRows, so sorting leaves them valid, but a load
    // empties the index and it must be built again before the next search. Rows are visited in
    // ascending order, on which the duplicate test in Add depends.
    wordIndex.Clear();
    const size_t columns = info ? info->columns.size() : 0;
    for (size_t p = 0; p < allRows.size(); ++p) {
        const GridRow& row = *allRows[p];
        for (size_t c = 0; c < columns && c < row.size(); ++c) {
            const eValueType kind = ColumnKind(static_cast<int32_t>(c));
            // Numbers, dates and flags are not indexed, so searching their columns finds nothing.
            if ((kind != eValueType::WString && kind != eValueType::String) || !row[c])
                continue;
            const std::wstring text = kind == eValueType::WString ? GetValueWString(row[c])
                                                                  : Utf8ToWide(GetValueString(row[c]));
            for (const std::string& word : AnsiWords(text))
                wordIndex.Add(word, static_cast<int32_t>(c), static_cast<int32_t>(p));
        }
    }
}

bool CKVGridData::RunSearch(const std::vector<int32_t>& columns, bool notify, const std::wstring& text, int mode)
{
    // The search runs over all rows, whatever the view shows, and replaces resultRows. The request
    // is stored so that Refresh can repeat it and then apply the filters to its result.
    searchActive = true;
    searchText = ToLowerW(text);
    searchMode = mode;
    searchColumns = columns;

    const std::vector<std::string> words = AnsiWords(searchText);
    std::vector<uint32_t> found(allRows.size(), 0);  // any word: 1; all words: count of words found
    std::vector<uint32_t> seenBy(allRows.size(), 0);  // the last word (1-based) that counted a position
    for (size_t k = 0; k < words.size(); ++k)
        for (int32_t number : wordIndex.Find(words[k]))
            for (int32_t column : columns)
                if (const std::vector<int32_t>* positions = wordIndex.Positions(number, column))
                    for (int32_t p : *positions) {
                        const auto at = static_cast<size_t>(p);
                        if (at >= found.size())
                            continue;
                        if (mode == 0) {
                            found[at] = 1;
                        } else if (seenBy[at] != k + 1) {
                            // One searched word can match several indexed words of a row but may
                            // count once. Searching "ab cd", a row with "abc" and "abd" gets 1,
                            // not 2, and so misses the needed count of 2.
                            seenBy[at] = static_cast<uint32_t>(k + 1);
                            ++found[at];
                        }
                    }
    // A text without words leaves the result empty, so a blank search shows no rows and returns
    // false.
    const uint32_t needed = mode == 0 ? 1u : static_cast<uint32_t>(words.size());
    resultRows.clear();
    if (!words.empty())
        for (size_t p = 0; p < found.size(); ++p)
            if (found[p] >= needed && found[p] > 0)
                resultRows.push_back(allRows[p]);
    viewRowCount = static_cast<int32_t>(resultRows.size());
    view = &resultRows;
    if (control && notify)
        control->SetVirtualRows(viewRowCount);
    return viewRowCount > 0;
}

void CKVGridData::SearchAnyWord(const std::vector<int32_t>& columns, bool notify, const std::wstring& text)
{
    // The result comes in load order, so the remembered sort is applied to it again; an empty
    // result needs none.
    if (RunSearch(columns, notify, text, 0) && sorted)
        Sort(sortColumn, sortAscending, false);
}

void CKVGridData::SearchAllWords(const std::vector<int32_t>& columns, bool notify, const std::wstring& text)
{
    // All words must occur in the row, though they may be spread over different searched columns.
    if (RunSearch(columns, notify, text, 1) && sorted)
        Sort(sortColumn, sortAscending, false);
}

// ---------------------------------------------------------------- filtering

int CKVGridData::CompareCell(const void* cell, const void* operand, eValueType kind)
{
    // The sign is turned round: 1 means the cell is below the operand, so cell 3 against operand 5
    // gives 1. An empty cell counts as below everything, even a null operand, and a kind without
    // order counts as equal.
    if (!cell)
        return 1;
    if (!operand)
        return -1;
    if (!HasOrder(kind))
        return 0;
    const int order = NaturalOrder(cell, operand, kind);
    return order < 0 ? 1 : (order > 0 ? -1 : 0);
}

int32_t CKVGridData::AddFilter(const std::wstring& name, int32_t column, void* value, int32_t kind, int32_t connector,
                               void* value2, int32_t kind2)
{
    if (!info) {
        // No kind to release the values by: the caller keeps them.
        return -1;
    }
    // The filter set reads column kinds through its own info pointer, which must be current before
    // Add. Adding only stores the filter; the rows shown change at the next Refresh.
    filters.info = info;
    return filters.Add(name, column, value, kind, connector, value2, kind2);
}

int32_t CKVGridData::SetFilter(const std::wstring& name, int32_t column, void* value, int32_t kind, int32_t connector,
                               void* value2, int32_t kind2)
{
    if (!info)
        return -1;
    filters.info = info;
    // A filter of the same name is replaced in place and keeps its number and its turn among the
    // filters. On -1 the values remain the caller's.
    if (GridFilter* filter = filters.FindByName(name)) {
        filters.UpdateById(filter->number, column, value, kind, connector, value2, kind2);
        return filter->number;
    }
    return filters.Add(name, column, value, kind, connector, value2, kind2);
}

bool CKVGridData::RemoveFilter(const std::wstring& name)
{
    GridFilter* filter = filters.FindByName(name);
    const bool removed = filter && filters.RemoveById(filter->number);
    // The view is rebuilt even when no filter had the name.
    Refresh();
    return removed;
}

void CKVGridData::ApplyFilter(const GridFilter& filter)
{
    // Copied first because view may already be resultRows, which is cleared next. Taking the
    // current view as input makes successive filters narrow each other, so a row must pass all of
    // them.
    const std::vector<GridRow*> rows(view->begin(), view->begin() + std::min<size_t>(view->size(), static_cast<size_t>(std::max(viewRowCount, 0))));
    resultRows.clear();
    const size_t c = static_cast<size_t>(filter.column);
    const eValueType kind = filter.valueKind;
    for (GridRow* row : rows) {
        const void* cell = row->at(c);
        bool selected = false;
        if (filter.kind == kFilterInRange || filter.kind == kFilterOutOfRange) {
            if (filter.value2) {
                bool inRange = false;
                // Both bounds belong to the range: 10 to 20 accepts 10 and 20. An empty cell is
                // never in range and so passes the out-of-range filter; without an upper bound
                // neither kind selects a row.
                if (cell && filter.value && IsRangeKind(kind))
                    inRange = NaturalOrder(filter.value, cell, kind) <= 0 && NaturalOrder(cell, filter.value2, kind) <= 0;
                selected = filter.kind == kFilterInRange ? inRange : !inRange;
            }
        } else {
            const int g = CompareCell(cell, filter.value, kind);
            // g is positive when the cell is below the operand, hence the reversed signs. An empty
            // cell gives 1 and passes the not-equal, below and at-most filters.
            switch (filter.kind) {
            case kFilterEqual: selected = g == 0; break;
            case kFilterNotEqual: selected = g != 0; break;
            case kFilterBelow: selected = g > 0; break;
            case kFilterAtMost: selected = g >= 0; break;
            case kFilterAbove: selected = g < 0; break;
            case kFilterAtLeast: selected = g <= 0; break;
            default: selected = false; break;
            }
        }
        if (selected)
            resultRows.push_back(row);
    }
    view = &resultRows;
    viewRowCount = static_cast<int32_t>(resultRows.size());
}

void CKVGridData::Refresh()
{
    resultRows.clear();
    viewRowCount = totalRowCount;
    columnCount = totalColumnCount;
    view = &sortedRows;
    ClearSortMark();
    viewRowCount = 0;
    bool emptySearch = false;
    if (searchActive && (searchMode == 0 || searchMode == 1)) {
        // Copies, because RunSearch writes to the very members these values come from while it
        // still uses its arguments.
        const std::vector<int32_t> columns = searchColumns;
        const std::wstring text = searchText;
        // The search has to come before the filters: it rebuilds resultRows from all rows and
        // would undo any narrowing done earlier.
        emptySearch = !RunSearch(columns, true, text, searchMode);
    } else {
        // ApplyFilter reads no more than viewRowCount rows, so without this the first filter would
        // see none.
        viewRowCount = static_cast<int32_t>(sortedRows.size());
    }
    if (!emptySearch)
        for (const auto& filter : filters.m_filters)
            ApplyFilter(*filter);
    if (!searchActive && filters.m_filters.empty()) {
        // With nothing to narrow, the load order is restored; a remembered sort is applied again
        // below, which also brings back the header mark.
        sortedRows = allRows;
        viewRowCount = totalRowCount;
        view = &sortedRows;
    } else {
        view = &resultRows;
        viewRowCount = static_cast<int32_t>(resultRows.size());
    }
    if (viewRowCount > 0 && sorted)
        Sort(sortColumn, sortAscending, false);
    NotifyRows();
}

void CKVGridData::ClearSearchAndFilters()
{
    resultRows.clear();
    filters.Clear();
    // sortedRows still holds every row, so pointing the view back at it is enough to undo search
    // and filters without a new query.
    view = &sortedRows;
    viewRowCount = totalRowCount;
    columnCount = totalColumnCount;
    if (sorted)
        Sort(sortColumn, sortAscending, false);
    NotifyRows();
    searchActive = false;
    searchText.clear();
    searchMode = 2;
    searchColumns.clear();
}
