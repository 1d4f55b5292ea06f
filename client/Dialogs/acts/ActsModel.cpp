/*
 * Keeps the state behind a grid of acts and a second grid with the selected act's items: the
 * selection, the filters by state, company and date, the status line and whether the act may be
 * signed. A filter handler changes the main grid's filter and then refreshes the view, dropping
 * the selection when its act is no longer shown. The selected act is remembered by its Gid and not
 * by its row, because rows move. The combo boxes must be filled before their change handlers are
 * used, since an item's index is looked up in the lists loaded then. After a successful refresh
 * from the web service, OnRefreshSucceeded() empties everything and ReloadActs() brings the rows
 * back.
 */
#include "Dialogs/acts/ActsModel.h"

#include <cstring>
#include <ctime>

#include "Dialogs/grid/ConcreteGrids.h"
#include "KVConnection.h"
#include "KVResourceDataWorker.h"
#include "SQLiteCpp/SQLiteCpp.h"
#include "rest/KVWebService.h"
#include "shared/DateTime.h"
#include "shared/ResString.h"
#include "shared/TextConv.h"
#include "shared/TypedValue.h"

namespace {

constexpr int64_t kDay = 86400;

SQLite::Database& Db(SQLite::Database* db)
{
    return db ? *db : *g_pDataBase;
}

CKVResourceDataWorker* Archive(CKVResourceDataWorker* resources)
{
    return resources ? resources : g_pResourceData;
}

// Makes a filter value on the heap with the plain operator new. Whoever ends up holding it must
// release it with the matching operator delete, as SetIntFilter() does for a refused filter.
void* IntPayload(int32_t value)
{
    void* payload = ::operator new(sizeof value);
    std::memcpy(payload, &value, sizeof value);
    return payload;
}

}  // namespace

// ---------------------------------------------------------------------------

CKVActsModel::CKVActsModel(CKVGridModel& main, CKVGridModel& details, CKVActsEnvironment environment)
    : m_main(main),
      m_details(details),
      m_env(std::move(environment)),
      m_companies(m_env.db, m_env.resources, m_env.tables)
{
    // Looked up once and reused by the date filter, which is not added when the index is negative.
    m_docDateColumn = m_main.data.GetColumnIndex(L"DocDate");
}

// Gives midnight UTC of a calendar day in seconds. The tm record counts years from 1900 and months
// from 0, so year 2000, month 1 is stored as 100 and 0.
int64_t CKVActsModel::DayStart(int year, int month, int day)
{
    std::tm record{};
    record.tm_year = year - 1900;
    record.tm_mon = month - 1;
    record.tm_mday = day;
    return MakeUtcTime(record);
}

void CKVActsModel::FillCompanyCombo(IBoundComboBox& combo)
{
    // The list is loaded first and kept, because OnCompanyChanged() later finds the company by the
    // item's position in it.
    m_companies.Load();
    m_companies.FillCombo(combo);
}

int CKVActsModel::FillStatusCombo(std::unique_ptr<IBoundComboBox> combo, QWidget*)
{
    // The same texts as the grid's "Состояние" column, so that an item keeps
    // exactly the acts that show its text.
    m_statusCodes = {0, 1, 2, 3, 4, 5, 99};
    // The codes are already set here, so OnStatusChanged() can translate items even when there was
    // no combo box to fill.
    if (!combo)
        return 0;
    combo->ClearItems();
    combo->AddItem(L"Все акты");
    // Starts at 1 because item 0 is the entry for all acts. The last item, 6, stands for code 99,
    // so index and code are not interchangeable.
    for (size_t i = 1; i < m_statusCodes.size(); ++i)
        combo->AddItem(ActStateText(m_statusCodes[i]));
    combo->SelectItem(0);
    return combo->ItemCount();
}

// Forgets the date filter's id without removing the filter from the grid. The grid's own filters
// must therefore be cleared first, as OnRefreshSucceeded() does; otherwise the old filter would
// stay with nobody able to reach it.
void CKVActsModel::ResetDateFilter()
{
    m_rangeFrom = m_rangeTo = 0;
    m_dateFrom = m_dateTo = 0;
    m_fromChecked = m_toChecked = false;
    m_dateFilterId = -1;
}

bool CKVActsModel::LoadActDateRange()
{
    CKVResourceDataWorker* archive = Archive(m_env.resources);
    std::string script;
    if (!archive || !archive->GetText(script, "/Sql/Selects/GetMinMaxActsDate.sql"))
        return false;
    SQLite::Statement statement(Db(m_env.db), AnsiToUtf8(script));
    if (!statement.executeStep())
        return false;
    // SQLite reads a NULL as 0, so a range without dates becomes 0 to 0.
    m_rangeFrom = statement.getColumn("MIN_DOC_DATE").getInt64();
    m_rangeTo = statement.getColumn("MAX_DOC_DATE").getInt64();
    return true;
}

bool CKVActsModel::OnActSelected(int row)
{
    // Withdrawn before any check, so every early return leaves signing forbidden.
    m_canSign = false;
    CKVGridData& data = m_main.data;
    const int gidColumn = data.GetColumnIndex(L"Gid");
    m_selectedGid.clear();
    // The row is a position in the filtered view, hence the test against viewRowCount.
    if (data.viewRowCount <= 0 || row < 0 || row >= data.viewRowCount || gidColumn < 0)
        return false;
    const std::wstring gid = data.GetCellText(row, gidColumn);
    if (gid.empty())
        return false;
    m_selectedGid = gid;

    CKVResourceDataWorker* archive = Archive(m_env.resources);
    std::string script;
    if (archive && archive->GetText(script, "/Sql/Selects/GetActItems.sql")) {
        SQLite::Statement statement(Db(m_env.db), AnsiToUtf8(script));
        statement.bind(":GuidProdAct", WideToUtf8(gid));
        m_details.data.LoadFromStatement(statement);
    } else {
        // Without the script the grid is emptied, so the items of the act selected before are not
        // shown under this one.
        ClearDetails();
    }

    int state = 0;
    const int stateColumn = data.GetColumnIndex(L"IDSTATE");
    if (stateColumn >= 0) {
        const std::wstring text = data.GetCellText(row, stateColumn);
        // An empty state cell counts as 0, which falls into the default branch below.
        state = text.empty() ? 0 : WStringToInt(text);
    }
    const std::wstring operatorName = LoadResString(267);
    // An unset callback counts as electronic exchange being off.
    const bool edo = m_env.edoEnabled && m_env.edoEnabled();
    switch (state) {
    case 2:
        m_statusText = LoadResString(270);
        m_statusRed = false;
        break;
    case 3:
        // State 3 is the one state that can allow signing, and only with electronic exchange
        // enabled; the text put into the status differs accordingly.
        m_statusText = FormatResString(226, LoadResString(edo ? 274 : 277));
        m_statusRed = true;
        m_canSign = edo;
        break;
    case 4:
        m_statusText = FormatResString(300, operatorName);
        m_statusRed = false;
        break;
    case 5:
        m_statusText = FormatResString(242, operatorName);
        m_statusRed = false;
        break;
    case 99:
        m_statusText = FormatResString(259, operatorName);
        m_statusRed = true;
        break;
    default:
        m_statusText = LoadResString(230);
        m_statusRed = true;
        break;
    }
    // Comes after the switch because it overrides the permission state 3 may just have given.
    if (m_env.netClientMode && m_env.netClientMode())
        m_canSign = false;
    return true;
}

std::wstring CKVActsModel::StatusHtml(int fontSize) const
{
    std::wstring html = L"<font  size=\"";
    html += std::to_wstring(fontSize);
    html += L"\" color=";
    html += m_statusRed ? L"red" : L"blue";
    html += L"> <middle>";
    html += m_statusText;
    html += L"</middle> </font>";
    return html;
}

void CKVActsModel::OnSelectionCleared()
{
    m_selectedGid.clear();
    m_canSign = false;
    ClearDetails();
}

// Searches the visible rows only, so an act hidden by a filter gives -1 just like an unknown or
// empty Gid. AfterFilterChange() relies on this.
int CKVActsModel::RowOfAct(const std::wstring& gid) const
{
    const CKVGridData& data = m_main.data;
    const int column = data.GetColumnIndex(L"Gid");
    if (gid.empty() || column < 0)
        return -1;
    for (int row = 0; row < data.viewRowCount; ++row)
        if (data.GetCellText(row, column) == gid)
            return row;
    return -1;
}

bool CKVActsModel::GetSelectedAct(CKVActRecord& act) const
{
    act = CKVActRecord();
    // The row is searched anew on each call, since sorting, filtering or reloading may have moved
    // the act.
    const int row = RowOfAct(m_selectedGid);
    return row >= 0 && GetActAt(row, act);
}

bool CKVActsModel::GetActAt(int row, CKVActRecord& act) const
{
    act = CKVActRecord();
    const CKVGridData& data = m_main.data;
    if (row < 0 || row >= data.viewRowCount)
        return false;
    const auto text = [&](const wchar_t* name) {
        const int column = data.GetColumnIndex(name);
        return column < 0 ? std::wstring() : data.GetCellText(row, column);
    };
    // Copies a cell into a numeric field of whatever type the record has. The raw cell must be
    // read as the kind the grid reports, since its size and layout depend on it: an Integer cell
    // of 150 gives a TotalSum of 150.0. A missing column, an empty cell or a kind not listed
    // leaves the record's default in place.
    const auto number = [&](const wchar_t* name, auto& out) {
        const int column = data.GetColumnIndex(name);
        if (column < 0)
            return;
        eValueType kind = eValueType::Last;
        const void* cell = data.GetCell(row, column, &kind);
        if (!cell)
            return;
        using T = std::remove_reference_t<decltype(out)>;
        switch (kind) {
        case eValueType::Integer:
            out = static_cast<T>(*static_cast<const int32_t*>(cell));
            break;
        case eValueType::Bool:
            out = static_cast<T>(*static_cast<const uint8_t*>(cell));
            break;
        case eValueType::Int64:
        case eValueType::Date:
        case eValueType::Time:
        case eValueType::DateTime:
            out = static_cast<T>(*static_cast<const int64_t*>(cell));
            break;
        case eValueType::Float:
            out = static_cast<T>(*static_cast<const float*>(cell));
            break;
        case eValueType::Double:
            out = static_cast<T>(*static_cast<const double*>(cell));
            break;
        default:
            break;
        }
    };
    act.Gid = text(L"Gid");
    act.DocNum = text(L"DocNum");
    number(L"DocDate", act.DocDate);
    act.CompanyName = text(L"CompanyName");
    number(L"IdCompany", act.IdCompany);
    number(L"TotalSum", act.TotalSum);
    number(L"TotalSumVat", act.TotalSumVat);
    number(L"Signed", act.Signed);
    number(L"PRINTED", act.Printed);
    act.StateText = text(L"STATESTR");
    number(L"IDSTATE", act.IdState);
    return true;
}

void CKVActsModel::ClearDetails()
{
    m_details.data.Clear();
    // The data may have no control attached; when it has one, its row count must follow the
    // emptied data.
    if (m_details.data.control)
        m_details.data.control->SetVirtualRows(0);
}

void CKVActsModel::AfterFilterChange()
{
    // The view has to be rebuilt first, because the test below reads its rows.
    m_main.data.Refresh();
    // An act the filter hid is no longer the selected one.
    if (m_main.data.viewRowCount <= 0 || RowOfAct(m_selectedGid) < 0)
        OnSelectionCleared();
}

void CKVActsModel::SetIntFilter(const std::wstring& name, const std::wstring& column, int value)
{
    const int index = m_main.data.GetColumnIndex(column);
    if (index < 0)
        return;
    void* payload = IntPayload(value);
    // A refused filter did not take the value over, so it is released here.
    if (m_main.data.SetFilter(name, index, payload, kFilterEqual) < 0)
        ::operator delete(payload);
}

// Item 6 gives code 99. An item outside the list is taken as the code itself, and item 0 or a
// negative one removes the filter.
void CKVActsModel::OnStatusChanged(int item)
{
    // The item stands for the state code of its row of the status list.
    const int code = item >= 0 && item < static_cast<int>(m_statusCodes.size()) ? m_statusCodes[item] : item;
    if (item <= 0 || code == 0)
        m_main.data.RemoveFilter(L"StatusID");
    else
        SetIntFilter(L"StatusID", L"IDSTATE", code);
    AfterFilterChange();
}

void CKVActsModel::OnCompanyChanged(int item)
{
    if (item <= 0) {
        m_main.data.RemoveFilter(L"CompanyID");
    } else {
        // Item 0 means no company filter, so item 1 is the first company of the list. When no
        // company with a positive id is found, the filter stays as it was.
        const CKVCompanyItem* company = m_companies.At(static_cast<size_t>(item - 1));
        if (company && company->IdCompany >= 1)
            SetIntFilter(L"CompanyID", L"IdCompany", company->IdCompany);
    }
    AfterFilterChange();
}

void CKVActsModel::OnDateFromChanged(int64_t day)
{
    m_dateFrom = day;
    ApplyDateFilter();
    AfterFilterChange();
}

void CKVActsModel::OnDateToChanged(int64_t day)
{
    m_dateTo = day;
    ApplyDateFilter();
    AfterFilterChange();
}

void CKVActsModel::OnDateFromChecked(bool checked, int64_t day)
{
    // The flag is set before the date is passed on, because ApplyDateFilter() reads both. An
    // unchecked box hands over 0, which means no date.
    m_fromChecked = checked;
    OnDateFromChanged(checked ? day : 0);
}

void CKVActsModel::OnDateToChecked(bool checked, int64_t day)
{
    m_toChecked = checked;
    OnDateToChanged(checked ? day : 0);
}

// Brings the grid's single date filter in line with the two check boxes: it is added when the
// first box is checked, updated in place while either stays checked, and removed when both are
// off. m_dateFilterId is -1 exactly while no filter is known.
void CKVActsModel::ApplyDateFilter()
{
    const bool fromSet = m_fromChecked && m_dateFrom != 0;
    const bool toSet = m_toChecked && m_dateTo != 0;
    // An end that is not set falls back to the range read by LoadActDateRange(). With both dates
    // at 864000 the filter runs from 864000 to 950399, which is one whole day.
    const int64_t lower = fromSet ? m_dateFrom : m_rangeFrom;
    // The chosen last day counts whole.
    const int64_t upper = toSet ? m_dateTo + kDay - 1 : m_rangeTo;
    const bool anyChecked = m_fromChecked || m_toChecked;
    const auto values = [&](void*& first, void*& second) {
        first = nullptr;
        second = nullptr;
        SetValueInt64(first, lower);
        SetValueInt64(second, upper);
    };
    if (m_dateFilterId == -1 && m_docDateColumn >= 0 && anyChecked) {
        void* first;
        void* second;
        values(first, second);
        m_dateFilterId =
            m_main.data.AddFilter(L"DateFilter", m_docDateColumn, first, kFilterInRange, kFilterNoConnector, second);
        // After a refusal the two values are still ours to free. The id goes back to exactly -1,
        // since any other negative number would send the next change into the update branch.
        if (m_dateFilterId < 0) {
            FreeValuePayload(first, eValueType::Int64);
            FreeValuePayload(second, eValueType::Int64);
            m_dateFilterId = -1;
        }
    } else if (m_dateFilterId != -1 && anyChecked) {
        void* first;
        void* second;
        values(first, second);
        m_main.data.filters.UpdateById(m_dateFilterId, m_docDateColumn, first, kFilterInRange, kFilterNoConnector,
                                       second, kFilterNoSecondKind);
    } else if (m_dateFilterId != -1 && !anyChecked) {
        m_main.data.filters.RemoveById(m_dateFilterId);
        m_main.data.Refresh();
        // Forgetting the id lets the next checked box add a new filter instead of updating a
        // removed one.
        m_dateFilterId = -1;
    }
    if (m_main.data.viewRowCount <= 0)
        ClearDetails();
}

void CKVActsModel::OnRefreshSucceeded()
{
    m_main.data.Clear();
    m_main.data.ClearSearchAndFilters();
    OnSelectionCleared();
    // Follows the clearing of the grid's filters, as it only forgets the id, and precedes the
    // loading of the range, as it sets the range to zero.
    ResetDateFilter();
    LoadActDateRange();
}

bool CKVActsModel::ReloadActs()
{
    m_main.data.LoadFromSql(std::string(), m_env.db, m_env.resources);
    m_main.data.Refresh();
    // The selection does not survive a reload; the caller has to select a row again to get the
    // items and the status.
    m_selectedGid.clear();
    m_canSign = false;
    // With nothing to show, the items of the former act must go as well.
    if (m_main.data.viewRowCount <= 0) {
        ClearDetails();
        return false;
    }
    return true;
}

bool RunActsRefresh(CKVWebService& web)
{
    if (!web.LogInIfNeeded())
        return false;
    // Clears what the log-in may have left, so that IsFailed() below tells of the update alone.
    web.ClearLastError();
    const int failed = web.PlanUpdateInfoAndUpdate();
    // Success needs both no failed part and no recorded error. It is settled before the log-out,
    // whose own outcome must not change the answer.
    const bool ok = failed == 0 && !web.IsFailed();
    if (web.IsLoggedIn())
        web.LogOutKeepingError();
    return ok;
}
