// The acts window without widgets: the counterparty and status lists of its
// filters, the date filter, the selected act's lines, status line and
// can-sign rule, the resets after a refresh, and the refresh itself (run on
// a worker). The two grids' row stores belong to the grid windows; the
// model works on them through references.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "Dialogs/acts/ActDocuments.h"
#include "Dialogs/model/ControlQueryBinder.h"
#include "Dialogs/model/KVCompanyList.h"
#include "Dialogs/model/RefreshAnimation.h"

class CKVGridModel;
class CKVResourceDataWorker;
class CKVTablesList;
class CKVWebService;
class IBoundComboBox;
namespace SQLite {
class Database;
}

struct CKVActsEnvironment {
    SQLite::Database* db = nullptr;              // the program's when null
    CKVResourceDataWorker* resources = nullptr;  // the program's when null
    CKVTablesList* tables = nullptr;             // a catalogue made for each load when null
    std::function<bool()> edoEnabled;            // the EDI service is switched on
    std::function<bool()> netClientMode;         // the program is a LAN client
};

class CKVActsModel {
public:
    CKVActsModel(CKVGridModel& main, CKVGridModel& details, CKVActsEnvironment environment = {});

    // The counterparty combo box: the list is loaded again and filled in.
    void FillCompanyCombo(IBoundComboBox& combo);
    // The status combo box: "Все акты", then the state texts the grid shows,
    // one item per state code; item 0 selected. The code of each item is
    // kept for the filter. The number of items.
    int FillStatusCombo(std::unique_ptr<IBoundComboBox> combo, QWidget* parent = nullptr);

    void ResetDateFilter();
    // The earliest and latest act date; false (range kept) without the
    // script or a row.
    bool LoadActDateRange();

    // The act of view row `row` became selected: its lines, the status text
    // and the can-sign flag. False when there was no act to show (the flag
    // stays clear). The act is kept by its id, not by its row.
    bool OnActSelected(int row);
    // No act is selected any more: no lines, no command.
    void OnSelectionCleared();
    // The id (Gid) of the selected act; empty when none is.
    const std::wstring& SelectedGid() const { return m_selectedGid; }
    bool CanSign() const { return m_canSign; }
    const std::wstring& StatusText() const { return m_statusText; }
    bool StatusIsRed() const { return m_statusRed; }
    // The status line as the window's HTML text (font size in pixels).
    std::wstring StatusHtml(int fontSize = 13) const;

    // The selected act, found by its id among the shown rows; false when no
    // act is selected or it is not shown.
    bool GetSelectedAct(CKVActRecord& act) const;
    // The act of a view row; false outside the shown rows.
    bool GetActAt(int row, CKVActRecord& act) const;
    // The view row of the act with this id; -1 when it is not shown.
    int RowOfAct(const std::wstring& gid) const;

    // Filters. Each reapplies the view and empties the lines when no act is
    // shown any more.
    void OnStatusChanged(int item);
    void OnCompanyChanged(int item);
    // A picker's day (UTC midnight in seconds; 0 when its box is clear).
    void OnDateFromChanged(int64_t day);
    void OnDateToChanged(int64_t day);
    void OnDateFromChecked(bool checked, int64_t day);
    void OnDateToChecked(bool checked, int64_t day);
    void ApplyDateFilter();
    int DateFilterId() const { return m_dateFilterId; }
    int64_t RangeFrom() const { return m_rangeFrom; }
    int64_t RangeTo() const { return m_rangeTo; }

    // After a successful refresh: rows, filters and the date filter reset;
    // the caller clears the pickers' boxes and puts the combo boxes on item
    // 0, then calls ReloadActs.
    void OnRefreshSucceeded();
    // The acts again from the grid's query; true when there is a row 0 to
    // select.
    bool ReloadActs();
    // Lines emptied (no act shown).
    void ClearDetails();

    const std::vector<int>& StatusCodes() const { return m_statusCodes; }
    CKVCompanyList& Companies() { return m_companies; }
    CKVGridModel& Main() { return m_main; }
    CKVGridModel& Details() { return m_details; }
    const CKVActsEnvironment& Environment() const { return m_env; }

    // UTC midnight of a calendar day, in seconds.
    static int64_t DayStart(int year, int month, int day);

private:
    void AfterFilterChange();
    void SetIntFilter(const std::wstring& name, const std::wstring& column, int value);

    CKVGridModel& m_main;
    CKVGridModel& m_details;
    CKVActsEnvironment m_env;
    CKVCompanyList m_companies;
    std::vector<int> m_statusCodes;
    std::wstring m_selectedGid;
    bool m_canSign = false;
    std::wstring m_statusText;
    bool m_statusRed = false;
    int64_t m_rangeFrom = 0;
    int64_t m_rangeTo = 0;
    int64_t m_dateFrom = 0;
    int64_t m_dateTo = 0;
    bool m_fromChecked = false;
    bool m_toChecked = false;
    int m_dateFilterId = -1;
    int m_docDateColumn = -1;
};

// The refresh of the acts on a worker: log in when needed, run the refresh
// plan, log out. False when not logged in or when the refresh failed (the
// portal client's last error says why).
bool RunActsRefresh(CKVWebService& web);
