// The rows of one grid: its query's results as typed cells (kinds from the
// grid's description), their display texts, and the view the grid shows: the
// rows in load order narrowed by a word search and by value filters and
// ordered by one sort column. Free of any widget: the grid window is reached
// through IGridControl.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "Dialogs/grid/GridInfo.h"
#include "shared/TypedValue.h"

namespace SQLite {
class Statement;
class Database;
}  // namespace SQLite

class CKVGridData;
class CKVResourceDataWorker;

// A row: one cell payload per description column; null is an empty cell.
using GridRow = std::vector<void*>;

// What the row store asks of the grid window that shows it.
class IGridControl {
public:
    virtual ~IGridControl() = default;
    // The view now has this many rows.
    virtual void SetVirtualRows(int32_t count) = 0;
    // Records the sort state and shows the header's sort mark.
    virtual void ShowSortMark(int32_t column, bool ascending, bool add) = 0;
    // Removes the sort mark of the first sorted column, when one is shown.
    virtual void ClearSortMark() = 0;
    // Clears the displayed values of the selected editable cells (the row
    // store's cells stay).
    virtual void ClearSelectedCells() = 0;
};

struct GridColumnBinding {
    std::wstring Sqlite;
    std::wstring Caption;
    int32_t resultIndex = -1;
};

// Words of the text columns: word -> number, (number, column) -> positions.
class CKVGridWordIndex {
public:
    void Clear();
    void Add(const std::string& word, int32_t column, int32_t position);
    // Numbers of the index words that contain the word, ascending.
    std::vector<int32_t> Find(const std::string& word) const;
    const std::vector<int32_t>* Positions(int32_t number, int32_t column) const;
    size_t WordCount() const { return m_words.size(); }

private:
    std::map<std::string, int32_t> m_words;
    std::map<std::pair<int32_t, int32_t>, std::vector<int32_t>> m_positions;
    int32_t m_lastNumber = 0;
};

// Comparison kinds of a filter.
enum GridFilterKind : int32_t {
    kFilterEqual = 0,
    kFilterNotEqual = 1,
    kFilterBelow = 2,       // the cell is less than the operand
    kFilterAtMost = 3,      // the cell is less than or equal to the operand
    kFilterAbove = 4,       // the cell is greater than the operand
    kFilterAtLeast = 5,     // the cell is greater than or equal to the operand
    kFilterInRange = 8,     // operand <= cell <= second operand
    kFilterOutOfRange = 9,
};
// Connector and second comparison kind of a filter without a second
// condition; no rule of the view reads them.
constexpr int32_t kFilterNoConnector = 4;
constexpr int32_t kFilterNoSecondKind = 10;

struct GridFilter {
    GridFilter() = default;
    GridFilter(const GridFilter&) = delete;
    GridFilter& operator=(const GridFilter&) = delete;
    ~GridFilter();
    void ReleaseValues();

    int32_t number = 0;
    std::wstring name;
    int32_t column = -1;
    void* value = nullptr;
    int32_t kind = 0;
    int32_t connector = kFilterNoConnector;
    void* value2 = nullptr;
    int32_t kind2 = kFilterNoSecondKind;
    eValueType valueKind = eValueType::Last;
};

class GridFilterSet {
public:
    // The new filter's number.
    int32_t Add(const std::wstring& name, int32_t column, void* value, int32_t kind, int32_t connector, void* value2,
                int32_t kind2);
    bool RemoveById(int32_t number);
    // Throws std::runtime_error "idxFilter wrong index (-1)." for an unknown
    // number.
    void UpdateById(int32_t number, int32_t column, void* value, int32_t kind, int32_t connector, void* value2,
                    int32_t kind2);
    // The first filter with the name (letter case ignored); null when none.
    GridFilter* FindByName(const std::wstring& name);
    void Clear() { m_filters.clear(); }

    int32_t lastNumber = 0;
    const CKVGridInfo* info = nullptr;
    std::vector<std::unique_ptr<GridFilter>> m_filters;

private:
    eValueType KindOfColumn(int32_t column) const;
};

class CKVGridData {
public:
    using RowCallback = std::function<void(GridRow& row, const CKVGridInfo* info, CKVGridData* data, IGridControl* control)>;

    CKVGridData() = default;
    CKVGridData(const CKVGridData&) = delete;
    CKVGridData& operator=(const CKVGridData&) = delete;
    virtual ~CKVGridData();

    // Loading. A query that yields no row empties the store (and the view).
    // False when it yielded no row.
    bool LoadFromStatement(SQLite::Statement& statement);
    // An empty text runs the description's Select script of the archive. The
    // text is in the ANSI code page (the wide form is converted to it). The
    // program's database and archive unless others are given.
    bool LoadFromSql(const std::string& sql, SQLite::Database* db = nullptr, CKVResourceDataWorker* archive = nullptr);
    bool LoadFromSql(const std::wstring& sql, SQLite::Database* db = nullptr, CKVResourceDataWorker* archive = nullptr);
    void Clear();

    // Reading; rows are positions in the current view.
    std::wstring GetCellText(int32_t row, int32_t column) const;
    void* GetCell(int32_t row, int32_t column, eValueType* kind) const;
    int32_t GetColumnIndex(const std::wstring& name) const;
    void* GetRowValue(const GridRow* row, const std::wstring& name) const;
    const GridRow* ViewRow(int32_t row) const;
    eValueType ColumnKind(int32_t column) const;

    // View.
    void Sort(int32_t column, bool ascending, bool add);
    void ClearSelectedCells();
    void ClearSortMark();

    // Search and filters.
    void BuildSearchIndex();
    void SearchAnyWord(const std::vector<int32_t>& columns, bool notify, const std::wstring& text);
    void SearchAllWords(const std::vector<int32_t>& columns, bool notify, const std::wstring& text);
    // The filter owns value and value2 (payloads of the column's kind). -1
    // when no description is set, std::out_of_range for a column outside it;
    // in both cases the caller keeps the values.
    int32_t AddFilter(const std::wstring& name, int32_t column, void* value, int32_t kind,
                      int32_t connector = kFilterNoConnector, void* value2 = nullptr,
                      int32_t kind2 = kFilterNoSecondKind);
    int32_t SetFilter(const std::wstring& name, int32_t column, void* value, int32_t kind,
                      int32_t connector = kFilterNoConnector, void* value2 = nullptr,
                      int32_t kind2 = kFilterNoSecondKind);
    bool RemoveFilter(const std::wstring& name);
    void Refresh();
    void ClearSearchAndFilters();

    // Comparison of a cell with an operand of the column's kind, the same way
    // for every kind: +1 when the cell sorts before the operand, -1 when after,
    // 0 when equal (texts without regard to letter case). An empty cell gives
    // +1, else an empty operand -1. Kinds without an order give 0.
    static int CompareCell(const void* cell, const void* operand, eValueType kind);

    int32_t viewRowCount = 0;
    int32_t columnCount = 0;
    bool searchActive = false;
    std::wstring searchText;
    int32_t searchMode = 2;
    std::vector<int32_t> searchColumns;
    int32_t totalRowCount = 0;
    int32_t totalColumnCount = 0;
    bool sorted = false;
    int32_t sortColumn = -1;
    bool sortAscending = true;
    std::vector<GridRow*> allRows;
    std::vector<GridRow*> sortedRows;
    std::vector<GridRow*> resultRows;
    std::vector<GridColumnBinding> bindings;
    CKVGridWordIndex wordIndex;
    const CKVGridInfo* info = nullptr;
    std::vector<GridRow*>* view = &sortedRows;
    // Counts the releases of rows: a row pointer taken under one count names
    // a record only while the count is the same.
    uint64_t rowsGeneration = 0;
    IGridControl* control = nullptr;
    GridFilterSet filters;
    RowCallback rowCallback;

private:
    void ReleaseRows();
    // Runs one search over the index; false when it selected no row.
    bool RunSearch(const std::vector<int32_t>& columns, bool notify, const std::wstring& text, int mode);
    void ApplyFilter(const GridFilter& filter);
    void SortTexts(size_t column, eValueType kind, bool ascending);
    // The order of a text column's lowered cells by row position in
    // allRows: 0 a row without cells, 1 an empty cell, from 2 the place of
    // the cell's text among the column's texts (equal texts share it).
    // Made at the column's first sort; dropped when the rows change.
    const std::vector<uint32_t>& TextRanks(size_t column, eValueType kind);
    std::map<size_t, std::vector<uint32_t>> textRanks;
    std::unordered_map<const GridRow*, uint32_t> rowPositions;  // for textRanks
    void NotifyRows();
};
