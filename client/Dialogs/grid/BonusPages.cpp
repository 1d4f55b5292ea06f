/*
 * Drives two master-detail pages. Choosing a row of the upper grid binds its key into a details
 * query, fills the lower grid and resets the search. On page one a row choice also reloads the
 * department choice, clears both check-box filters and empties the description. Attach comes
 * before the On... handlers, because it sets the grid pointers they use and the archive and
 * database that fill them. The handlers write the new state into public members and then call
 * `changed`, so a listener reads the result from the model and not from arguments.
 */
#include "Dialogs/grid/BonusPages.h"

#include <cmath>
#include <cstring>
#include <ctime>
#include <type_traits>

#include "Dialogs/model/MoneyText.h"
#include "KVConnection.h"
#include "KVResourceDataWorker.h"
#include "Logger.h"
#include "SQLiteCpp/SQLiteCpp.h"
#include "shared/DateTime.h"
#include "shared/TextConv.h"

namespace {

constexpr const wchar_t* kAllDepartments = L"Все подразделения";
constexpr const wchar_t* kActionMessage =
    L"  С %datefrom по %dateto производится сбор данных о закупках препарата %name в количестве не менее "
    L"%criterion единиц данных. Стоимость единицы данных составляет %price.";

// Both fallbacks may still give null when the program's own object is not set, so users of the
// result test it before reading a query.
SQLite::Database* DbOr(SQLite::Database* db) { return db ? db : g_pDataBase; }
CKVResourceDataWorker* ArchiveOr(CKVResourceDataWorker* archive) { return archive ? archive : g_pResourceData; }

// The cell as a number whatever its kind; false for an empty cell or a kind
// without a number. Into an int64_t the whole kinds come exactly (an UInt64
// by its bits) and the others cut towards zero, a non-finite one refused.
template <typename Number>
bool CellNumber(const CKVGridData& data, int32_t row, int32_t column, Number& value)
{
    // GetCell reports the kind beside the payload, and the payload has no type of its own, so the
    // cast has to follow the kind. On a false return `value` is untouched, and callers rely on
    // this by presetting 0.
    eValueType kind = eValueType::Last;
    const void* cell = data.GetCell(row, column, &kind);
    if (!cell)
        return false;
    double fraction = 0;
    switch (kind) {
    case eValueType::Integer: value = *static_cast<const int32_t*>(cell); return true;
    case eValueType::Int64:
    case eValueType::Date:
    case eValueType::Time:
    case eValueType::DateTime: value = static_cast<Number>(*static_cast<const int64_t*>(cell)); return true;
    case eValueType::UInt64: value = static_cast<Number>(*static_cast<const uint64_t*>(cell)); return true;
    // The remaining kinds go through a double and share the conversion at the end: into an
    // int64_t, 2.9 becomes 2 and -2.9 becomes -2. LongDouble payloads are read as plain doubles.
    case eValueType::Float: fraction = *static_cast<const float*>(cell); break;
    case eValueType::Double:
    case eValueType::LongDouble: fraction = *static_cast<const double*>(cell); break;
    case eValueType::Bool: fraction = *static_cast<const uint8_t*>(cell); break;
    default: return false;
    }
    // The bounds are -2^63, which an int64_t can hold, and 2^63, which it cannot, hence `<` on one
    // side and `>=` on the other. For a double target the test is compiled out and the value
    // passes as it is.
    if constexpr (std::is_integral_v<Number>) {
        // Only a value the integer can hold converts (the rest is undefined).
        if (!std::isfinite(fraction) || fraction < -9223372036854775808.0 || fraction >= 9223372036854775808.0)
            return false;
    }
    value = static_cast<Number>(fraction);
    return true;
}

// A payload of the column's kind holding `value`; null for a kind without
// a number.
void* NumberPayload(eValueType kind, int64_t value)
{
    void* payload = nullptr;
    switch (kind) {
    case eValueType::Integer:
        payload = ::operator new(4);
        *static_cast<int32_t*>(payload) = static_cast<int32_t>(value);
        break;
    case eValueType::Int64:
    case eValueType::UInt64:
    case eValueType::Date:
    case eValueType::Time:
    case eValueType::DateTime: SetValueInt64(payload, value); break;
    case eValueType::Float:
        payload = ::operator new(4);
        *static_cast<float*>(payload) = static_cast<float>(value);
        break;
    case eValueType::Double:
    case eValueType::LongDouble: SetValueDouble(payload, static_cast<double>(value)); break;
    case eValueType::Bool:
        payload = ::operator new(1);
        *static_cast<uint8_t*>(payload) = value != 0 ? 1 : 0;
        break;
    default: break;
    }
    return payload;
}

void ReplaceAll(std::wstring& text, const std::wstring& what, const std::wstring& with)
{
    // The search goes on behind the inserted text, so a replacement that contains `what` is not
    // replaced again and the loop ends. Putting "aa" for "a" in "ba" gives "baa" and stops.
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + with.size()))
        text.replace(at, what.size(), with);
}

// Loads a details grid from a statement: rows, search index, row count.
void LoadDetails(CKVGridModel& grid, SQLite::Statement& statement)
{
    grid.data.LoadFromStatement(statement);
    grid.data.BuildSearchIndex();
    if (grid.data.control)
        grid.data.control->SetVirtualRows(grid.data.viewRowCount);
}

// The upper grid's rows read again by its own query; false when the grid
// was never created.
bool ReloadRows(CKVGridModel& grid, CKVResourceDataWorker* archive, SQLite::Database* db)
{
    // CKVGridModel::Bind sets `info`, so a null here means the grid has no column layout yet. The
    // empty text given to LoadFromSql stands for the grid's own query.
    if (!grid.data.info)
        return false;
    grid.data.LoadFromSql(std::string(), db, archive);
    if (grid.data.control)
        grid.data.control->SetVirtualRows(grid.data.viewRowCount);
    return true;
}

// The details' search: from two characters on every word is looked for, an
// empty text ends the search (true then); one character changes nothing.
bool SearchDetails(CKVGridData& data, const std::vector<int32_t>& columns, const std::wstring& text)
{
    if (text.size() >= 2) {
        data.SearchAllWords(columns, true, text);
        data.Refresh();
        return false;
    }
    if (!text.empty())
        return false;
    data.searchActive = false;
    data.searchText.clear();
    data.Refresh();
    return true;
}

}  // namespace

bool CKVDepartmentList::Load(SQLite::Database* db, CKVResourceDataWorker* archive)
{
    // Clearing comes first, so a failed load leaves an empty list and not the departments of the
    // company before. An empty list with a true result means the company has no departments.
    Clear();
    db = DbOr(db);
    archive = ArchiveOr(archive);
    std::string sql;
    if (!db || !archive || !archive->GetText(sql, "/Sql/Selects/GetDepartmentList.sql")) {
        CLogger::Error("CKVDepartmentList::Load(): no query \"/Sql/Selects/GetDepartmentList.sql\"");
        return false;
    }
    // SQLite takes its statement text as UTF-8, while the archive's text is converted from ANSI.
    // Texts from the rows are UTF-8 too and are widened for the combo box.
    SQLite::Statement query(*db, AnsiToUtf8(sql));
    query.bind(":IdCompany", IdCompany);
    while (query.executeStep()) {
        auto item = std::make_unique<CKVDepartmentItem>();
        item->ID = query.getColumn("ID").getInt64();
        item->IdCompany = static_cast<int32_t>(query.getColumn("IdCompany").getInt64());
        item->IdDepartment = static_cast<int32_t>(query.getColumn("IdDepartment").getInt64());
        item->Name = Utf8ToWide(query.getColumn("Name").getString());
        item->DepartmentAddress = Utf8ToWide(query.getColumn("DepartmentAddress").getString());
        item->RowVer = query.getColumn("RowVer").getInt64();
        items.push_back(std::move(item));
    }
    return true;
}

// The result is never empty, since the entry for all departments is there even when Load found
// none. That entry shifts the others by one, which ItemOfCombo takes back.
std::vector<std::wstring> CKVDepartmentList::ComboItems() const
{
    std::vector<std::wstring> texts{kAllDepartments};
    for (const auto& item : items)
        texts.push_back(item->Name);
    return texts;
}

const CKVDepartmentItem* CKVDepartmentList::ItemOfCombo(int k) const
{
    // With three departments the box has items 0 to 3: item 3 gives items[2], while 0, 4 and
    // negative numbers give null. The sign is tested before the cast, as a negative number would
    // turn into a huge size_t. The pointer holds until the next Clear or Load.
    if (k <= 0 || static_cast<size_t>(k) > items.size())
        return nullptr;
    return items[static_cast<size_t>(k - 1)].get();
}

// Each character is looked at once and the result goes to a new string, so the ampersands of the
// entities written here are not escaped again: "<&" becomes "&lt;&amp;".
std::wstring EscapeHtml(const std::wstring& text)
{
    std::wstring out;
    out.reserve(text.size());
    for (const wchar_t c : text) {
        switch (c) {
        case L'&': out += L"&amp;"; break;
        case L'<': out += L"&lt;"; break;
        case L'>': out += L"&gt;"; break;
        case L'"': out += L"&quot;"; break;
        case L'\'': out += L"&#39;"; break;
        default: out += c;
        }
    }
    return out;
}

// `argument` counts the fields filled so far and decides which conversion may come next.
// "%d|%s|%s" with 13, "blue" and "Hi" gives "13|blue|Hi". "%s|%d|%s" fails at its first field, as
// a text cannot come before the number. The result is built aside and moved into `out` at the end,
// so a failure midway leaves no half text there.
bool FormatActionTemplate(const std::wstring& format, int fontSize, const std::wstring& colour,
                          const std::wstring& message, std::wstring& out)
{
    out.clear();
    std::wstring result;
    int argument = 0;
    for (size_t i = 0; i < format.size(); ++i) {
        if (format[i] != L'%') {
            result += format[i];
            continue;
        }
        // A percent sign at the very end has no conversion letter, so the template is refused
        // before the next character is read.
        if (i + 1 >= format.size())
            return false;
        const wchar_t conversion = format[++i];
        if (conversion == L'%') {
            result += L'%';
        } else if (argument == 0 && (conversion == L'd' || conversion == L'i')) {
            result += std::to_wstring(fontSize);
            ++argument;
        } else if ((argument == 1 || argument == 2) && conversion == L's') {
            result += argument == 1 ? colour : message;
            ++argument;
        } else {
            return false;
        }
    }
    // Too few fields are refused as well. An empty template ends here with a count of 0.
    if (argument != 3)
        return false;
    out = std::move(result);
    return true;
}

std::wstring ActionMessage(const std::wstring& dateFrom, const std::wstring& dateTo, const std::wstring& name,
                           const std::wstring& criterion, const std::wstring& price)
{
    // No placeholder is the beginning of another, so filling %datefrom cannot damage %dateto. A
    // new placeholder should keep to that, since ReplaceAll matches plain text without looking at
    // word ends.
    std::wstring message = kActionMessage;
    ReplaceAll(message, L"%datefrom", dateFrom);
    ReplaceAll(message, L"%dateto", dateTo);
    ReplaceAll(message, L"%name", name);
    ReplaceAll(message, L"%criterion", criterion);
    ReplaceAll(message, L"%price", price);
    return message;
}

std::vector<int32_t> BonusSearchColumns(const CKVGridData& data)
{
    std::vector<int32_t> columns;
    for (const wchar_t* name : {L"Name", L"Producer", L"CompanyName", L"ActionType"}) {
        const int32_t c = data.GetColumnIndex(name);
        // A missing column is left out, because -1 is no index the search could use. The indexes
        // stay right as long as the grid keeps its column layout.
        if (c >= 0)
            columns.push_back(c);
    }
    return columns;
}

// ------------------------------------------------------------------ both pages

void CKVBonusPageGrids::Create(IGridControl* upper, IGridControl* lower, CKVResourceDataWorker* archive,
                               SQLite::Database* db)
{
    m_ownUpper = std::make_unique<CKVGridModel>(m_upperKind);
    m_ownLower = std::make_unique<CKVGridModel>(m_lowerKind);
    m_ownUpper->Create(upper, ArchiveOr(archive), DbOr(db));
    m_ownLower->Create(lower, ArchiveOr(archive), DbOr(db));
    Attach(*m_ownUpper, *m_ownLower, archive, db);
}

// `upperOf` is the derived page's own pointer, `companies` or `owners`. The pointers kept here do
// not own the grids: grids passed to Attach from outside must outlive the page's use of them.
void CKVBonusPageGrids::Take(CKVGridModel*& upperOf, CKVGridModel& upper, CKVGridModel& lower,
                             CKVResourceDataWorker* archive, SQLite::Database* db)
{
    m_archive = ArchiveOr(archive);
    m_db = DbOr(db);
    upperOf = &upper;
    details = &lower;
}

// ------------------------------------------------------------------ page one

CKVBonusTab1Model::CKVBonusTab1Model(int mode)
    : CKVBonusPageGrids(eGridKind::CompanySummaryBonus, eGridKind::BonusCompanyViewDetails), startMode(mode)
{
    // The actions' dates are the portal's clock digits: now is read the same way.
    now = [] { return LocalClockTime(static_cast<int64_t>(std::time(nullptr))); };
}

void CKVBonusTab1Model::Changed()
{
    // The callback is optional. One user action can raise it several times while the state is
    // still being changed: a successful OnCompanySelected calls it five times, through the search,
    // the two filter handlers and its own end. A listener should just show the current state.
    if (changed)
        changed();
}

void CKVBonusTab1Model::Attach(CKVGridModel& upper, CKVGridModel& lower, CKVResourceDataWorker* archive,
                               SQLite::Database* db)
{
    Take(companies, upper, lower, archive, db);
    Init();
}

void CKVBonusTab1Model::Init()
{
    std::string text;
    // The template is read before the first action is selected, because OnActionSelected builds
    // its description from it. Without the entry it stays empty and descriptions stay empty too.
    if (m_archive && m_archive->GetText(text, "/Str/ActionMsg.txt"))
        actionTemplate = AnsiToWide(text);
    // The order matters: selecting a company loads the actions and clears the description, so the
    // action has to be selected after it.
    OnCompanySelected(0);
    OnActionSelected(0);
    // The selection above searched with an empty text, which does not use the columns, so
    // collecting them here is early enough.
    searchColumns = BonusSearchColumns(details->data);
    if (startMode == 1) {
        budgetChecked = true;
        expiringChecked = true;
        // The budget box goes first because it enables the expiry box; in the other order
        // OnExpiringFilter would find it disabled and clear it. This also has to follow the
        // company selection, which switches both filters off.
        OnBudgetFilter(true);
        OnExpiringFilter(true);
    } else {
        OnBudgetFilter(false);
    }
}

bool CKVBonusTab1Model::OnCompanySelected(int32_t row)
{
    const int32_t column = companies->data.GetColumnIndex(L"IdCompany");
    // A row out of range, an empty grid or a missing column changes nothing and raises no
    // callback. Attach relies on this when it selects row 0 of a grid that may have no rows.
    if (companies->data.viewRowCount <= 0 || row < 0 || row >= companies->data.viewRowCount || column < 0)
        return false;
    int64_t id = 0;
    if (!CellNumber(companies->data, row, column, id))
        id = 0;
    selectedCompany = static_cast<int32_t>(id);

    std::string sql;
    if (m_db && m_archive && m_archive->GetText(sql, "/Sql/Selects/GetBonusDetails.sql")) {
        SQLite::Statement statement(*m_db, AnsiToUtf8(sql));
        statement.bind(":IdCompany", selectedCompany);
        LoadDetails(*details, statement);
    } else {
        CLogger::Error("CKVBonusTab1Model::OnCompanySelected(): no query \"/Sql/Selects/GetBonusDetails.sql\"");
    }

    // The list object is made once and then reused with the new company's id. Load's result is not
    // needed: after a failure ComboItems still gives the entry for all departments, so the box
    // stays usable at index 0.
    if (!departments)
        departments = std::make_unique<CKVDepartmentList>(selectedCompany);
    departments->Clear();
    departments->IdCompany = selectedCompany;
    departments->Load(m_db, m_archive);
    comboItems = departments->ComboItems();
    comboIndex = comboItems.empty() ? -1 : 0;

    // The new rows start without a search or check-box filters. OnBudgetFilter(false) already
    // clears the expiry filter with it, and a second clearing finds no id left to remove.
    OnSearchChanged(std::wstring());
    budgetChecked = false;
    expiringChecked = false;
    OnBudgetFilter(false);
    OnExpiringFilter(false);
    // The old description belonged to an action of the former company. It stays empty until
    // OnActionSelected runs for one of the new rows.
    description = {};
    Changed();
    return true;
}

// Builds the description from the row's cells in two steps: ActionMessage fills the sentence, then
// FormatActionTemplate wraps it in rich text. All five columns must exist, but their cells may be
// empty: a date then becomes an empty text, and the criterion and price count as 0.
bool CKVBonusTab1Model::OnActionSelected(int32_t row)
{
    CKVGridData& data = details->data;
    const int32_t from = data.GetColumnIndex(L"DateFrom"), to = data.GetColumnIndex(L"DateTo"),
                  name = data.GetColumnIndex(L"Name"), criterion = data.GetColumnIndex(L"Criterion"),
                  price = data.GetColumnIndex(L"Price");
    if (data.viewRowCount <= 0 || row < 0 || row >= data.viewRowCount || from < 0 || to < 0 || name < 0 ||
        criterion < 0 || price < 0)
        return false;
    const auto dateText = [&](int32_t column) {
        int64_t value = 0;
        return CellNumber(data, row, column, value) ? FormatTime(&value, L"%d.%m.%Y", false) : std::wstring();
    };
    eValueType kind = eValueType::Last;
    // Text payloads are read directly by their kind. A name of another kind, or an empty cell,
    // goes through the grid's own text form.
    const void* nameCell = data.GetCell(row, name, &kind);
    std::wstring nameText;
    if (nameCell && kind == eValueType::WString)
        nameText = GetValueWString(nameCell);
    else if (nameCell && kind == eValueType::String)
        nameText = AnsiToWide(GetValueString(nameCell));
    else
        nameText = data.GetCellText(row, name);
    int64_t criterionValue = 0;
    CellNumber(data, row, criterion, criterionValue);
    double priceValue = 0;
    CellNumber(data, row, price, priceValue);
    const std::wstring message =
        ActionMessage(dateText(from), dateText(to), nameText, std::to_wstring(criterionValue),
                      FormatMoney(priceValue));
    std::wstring html;
    // The name comes from the portal: it goes into the rich text escaped.
    if (FormatActionTemplate(actionTemplate, fontSize, L"blue", EscapeHtml(message), html))
        description = {html, true};
    else
        description = {actionTemplate.empty() ? std::wstring() : message, false};
    Changed();
    return true;
}

void CKVBonusTab1Model::OnBudgetFilter(bool checked)
{
    // Checking the box just makes the expiry box available; it does not check it. Clearing it
    // takes the expiry filter away too, since that one may not stand alone.
    budgetChecked = checked;
    CKVGridData& data = details->data;
    if (checked) {
        expiringEnabled = true;
        const int32_t column = data.GetColumnIndex(L"isBudget");
        if (column >= 0) {
            // The former filter goes before the new one is added, so checking the box twice does
            // not stack two filters with one id lost.
            if (budgetFilterId >= 0)
                data.filters.RemoveById(budgetFilterId);
            // The 1 is made in the column's own kind, because the filter gets a bare pointer and
            // the payload has to match the cells it is compared with.
            void* yes = NumberPayload(data.ColumnKind(column), 1);
            if (yes) {
                budgetFilterId = data.AddFilter(L"ActionTypeBudgetFilter", column, yes, kFilterEqual);
                if (budgetFilterId < 0)
                    FreeValuePayload(yes, data.ColumnKind(column));
            }
        }
    } else {
        expiringChecked = false;
        expiringEnabled = false;
        OnExpiringFilter(false);
        if (budgetFilterId >= 0) {
            data.filters.RemoveById(budgetFilterId);
            data.Refresh();
        }
        budgetFilterId = -1;
    }
    data.Refresh();
    Changed();
}

// The window is fixed when the box is set. Later clock time does not move it until this handler
// runs again with true.
void CKVBonusTab1Model::OnExpiringFilter(bool checked)
{
    CKVGridData& data = details->data;
    // The box cannot be set while the budget box is clear.
    expiringChecked = checked && expiringEnabled;
    if (expiringChecked) {
        const int32_t column = data.GetColumnIndex(L"DateTo");
        if (column >= 0) {
            if (expireFilterId >= 0)
                data.filters.RemoveById(expireFilterId);
            // Actions that end within the next ten days and have not ended.
            const int64_t current = now ? now() : LocalClockTime(static_cast<int64_t>(std::time(nullptr)));
            const eValueType kind = data.ColumnKind(column);
            void* low = NumberPayload(kind, current);
            // With `current` at 1000000 the upper bound is 1864000. Both bounds come from one
            // reading of the clock, so the window is exactly 864000 seconds long.
            void* high = NumberPayload(kind, current + kExpiryWindowSeconds);
            // The range needs both payloads. Once the filter is accepted they belong to it; on a
            // refusal, or when one could not be made, both are released here.
            if (low && high) {
                expireFilterId = data.AddFilter(L"ActionTypeBudgetExpireFilter", column, low, kFilterInRange,
                                                kFilterNoConnector, high);
                if (expireFilterId < 0) {
                    FreeValuePayload(low, kind);
                    FreeValuePayload(high, kind);
                }
            } else {
                FreeValuePayload(low, kind);
                FreeValuePayload(high, kind);
            }
        }
    } else {
        if (expireFilterId >= 0) {
            data.filters.RemoveById(expireFilterId);
            data.Refresh();
        }
        expireFilterId = -1;
    }
    data.Refresh();
    Changed();
}

void CKVBonusTab1Model::OnDepartmentChanged(int item)
{
    if (!departments)
        return;
    CKVGridData& data = details->data;
    comboIndex = item;
    // The department filter is kept by its name and not by an id as the check-box filters are, so
    // removing and setting must use the same name.
    if (item == 0) {
        data.RemoveFilter(L"IdDepartmentName");
    } else if (const CKVDepartmentItem* department = departments->ItemOfCombo(item);
               department && department->IdDepartment > 0) {
        const int32_t column = data.GetColumnIndex(L"IdDepartment");
        if (column >= 0) {
            void* value = NumberPayload(data.ColumnKind(column), department->IdDepartment);
            if (value && data.SetFilter(L"IdDepartmentName", column, value, kFilterEqual) < 0)
                FreeValuePayload(value, data.ColumnKind(column));
        }
    }
    data.Refresh();
    Changed();
}

void CKVBonusTab1Model::OnSearchChanged(const std::wstring& text)
{
    searchText = text;
    SearchDetails(details->data, searchColumns, text);
    Changed();
}

void CKVBonusTab1Model::ReloadCompanies()
{
    // After a reload the old row number may mean another company, so the first row is selected
    // anew, which also resets the search, filters and description.
    if (ReloadRows(*companies, m_archive, m_db))
        OnCompanySelected(0);
}

// ------------------------------------------------------------------ page two

CKVBonusTab2Model::CKVBonusTab2Model()
    : CKVBonusPageGrids(eGridKind::UnPaidBonusByProdSum, eGridKind::UnPaidBonusByProdDetails)
{
}

void CKVBonusTab2Model::Attach(CKVGridModel& upper, CKVGridModel& lower, CKVResourceDataWorker* archive,
                               SQLite::Database* db)
{
    Take(owners, upper, lower, archive, db);
    searchColumns = BonusSearchColumns(details->data);
    OnOwnerSelected(0);
}

// The owner is identified by guid and name together, both bound as UTF-8 text. As on page one, an
// unusable row returns false and leaves the details alone.
bool CKVBonusTab2Model::OnOwnerSelected(int32_t row)
{
    CKVGridData& data = owners->data;
    const int32_t guid = data.GetColumnIndex(L"Bonus_GuidOwner"), name = data.GetColumnIndex(L"Bonus_OwnerName");
    if (data.viewRowCount <= 0 || row < 0 || row >= data.viewRowCount || guid < 0 || name < 0)
        return false;
    const std::wstring guidText = data.GetCellText(row, guid);
    const std::wstring nameText = data.GetCellText(row, name);
    std::string sql;
    if (m_db && m_archive && m_archive->GetText(sql, "/Sql/Selects/GetUnPaidByProdDetails.sql")) {
        SQLite::Statement statement(*m_db, AnsiToUtf8(sql));
        statement.bind(":Bonus_GuidOwner", WideToUtf8(guidText));
        statement.bind(":Bonus_OwnerName", WideToUtf8(nameText));
        LoadDetails(*details, statement);
    } else {
        CLogger::Error("CKVBonusTab2Model::OnOwnerSelected(): no query \"/Sql/Selects/GetUnPaidByProdDetails.sql\"");
    }
    // Page two has no check-box filters to preserve, so the empty text clears the search and the
    // filters at once and then tells the listener.
    OnSearchChanged(std::wstring());
    return true;
}

void CKVBonusTab2Model::OnSearchChanged(const std::wstring& text)
{
    searchText = text;
    // Only the emptied text goes as far as clearing filters; a text of two or more characters has
    // already been applied and refreshed by SearchDetails.
    if (SearchDetails(details->data, searchColumns, text))
        details->data.ClearSearchAndFilters();
    if (changed)
        changed();
}

void CKVBonusTab2Model::ReloadOwners()
{
    if (ReloadRows(*owners, m_archive, m_db))
        OnOwnerSelected(0);
}
