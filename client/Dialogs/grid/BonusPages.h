// The two pages of the bonus view without widgets. Page one: accrued bonuses
// per counterparty (upper grid) and the actions of the selected counterparty
// (lower grid) with a department choice, a search, the budget and expiry
// filters and a description of the selected action. Page two: unpaid bonus
// sums per owner and the details of the selected owner with a search. The
// widgets show what these hold and hand the user's actions to them.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "Dialogs/grid/ConcreteGrids.h"

class CKVResourceDataWorker;
namespace SQLite {
class Database;
}

struct CKVDepartmentItem {
    int64_t ID = 0;
    int32_t IdCompany = 0;
    int32_t IdDepartment = 0;
    std::wstring Name;
    std::wstring DepartmentAddress;
    int64_t RowVer = 0;
};

// The departments of one counterparty, in query order.
class CKVDepartmentList {
public:
    explicit CKVDepartmentList(int32_t idCompany) : IdCompany(idCompany) {}

    // "/Sql/Selects/GetDepartmentList.sql" with :IdCompany; false when the
    // entry is missing. A failing statement raises the wrapper's exception.
    bool Load(SQLite::Database* db = nullptr, CKVResourceDataWorker* archive = nullptr);
    void Clear() { items.clear(); }
    // "Все подразделения", then each department's name; item k > 0 is
    // department k - 1.
    std::vector<std::wstring> ComboItems() const;
    const CKVDepartmentItem* ItemOfCombo(int k) const;

    int32_t IdCompany;
    std::vector<std::unique_ptr<CKVDepartmentItem>> items;
};

// The description of an action: rich text when the archive's template took
// the message, else the message as plain text.
struct ActionDescription {
    std::wstring text;
    bool rich = false;
};

// Text with the HTML special characters written as entities.
std::wstring EscapeHtml(const std::wstring& text);
// The template as a format taking an integer, a text and a text, in this
// order (%d or %i, then %s, then %s; %% is a percent sign; nothing else).
// The texts go in as given. False, and `out` empty, for any other template.
bool FormatActionTemplate(const std::wstring& format, int fontSize, const std::wstring& colour,
                          const std::wstring& message, std::wstring& out);
// String 280 with its five fields put in.
std::wstring ActionMessage(const std::wstring& dateFrom, const std::wstring& dateTo, const std::wstring& name,
                           const std::wstring& criterion, const std::wstring& price);

// What the models of both pages share: the page's two grids, either made
// here over the grid controls or the page's windows' own, and the archive
// and database their rows come from (the program's where null).
class CKVBonusPageGrids {
public:
    virtual ~CKVBonusPageGrids() = default;

    // Creates both grids of the page's own over the controls, then Attach.
    void Create(IGridControl* upper, IGridControl* lower, CKVResourceDataWorker* archive = nullptr,
                SQLite::Database* db = nullptr);
    // The page's set-up over grids that were already created (the page's
    // windows).
    virtual void Attach(CKVGridModel& upper, CKVGridModel& lower, CKVResourceDataWorker* archive = nullptr,
                        SQLite::Database* db = nullptr) = 0;

    CKVGridModel* details = nullptr;

protected:
    CKVBonusPageGrids(eGridKind upperKind, eGridKind lowerKind) : m_upperKind(upperKind), m_lowerKind(lowerKind) {}
    // Takes the grids (the upper one into `upperOf`), the archive and the
    // database.
    void Take(CKVGridModel*& upperOf, CKVGridModel& upper, CKVGridModel& lower, CKVResourceDataWorker* archive,
              SQLite::Database* db);

    CKVResourceDataWorker* m_archive = nullptr;
    SQLite::Database* m_db = nullptr;

private:
    eGridKind m_upperKind;
    eGridKind m_lowerKind;
    std::unique_ptr<CKVGridModel> m_ownUpper;
    std::unique_ptr<CKVGridModel> m_ownLower;
};

class CKVBonusTab1Model : public CKVBonusPageGrids {
public:
    static constexpr int64_t kExpiryWindowSeconds = 864000;  // ten days

    explicit CKVBonusTab1Model(int startMode = 0);

    // Reads the template, selects the first counterparty and its first
    // action, collects the search columns and applies the start mode.
    void Attach(CKVGridModel& upper, CKVGridModel& lower, CKVResourceDataWorker* archive = nullptr,
                SQLite::Database* db = nullptr) override;

    bool OnCompanySelected(int32_t row);
    bool OnActionSelected(int32_t row);
    // The check boxes "бюджетные" and "с истекающим сроком" set or cleared.
    void OnBudgetFilter(bool checked);
    void OnExpiringFilter(bool checked);
    void OnDepartmentChanged(int item);
    void OnSearchChanged(const std::wstring& text);
    void ReloadCompanies();

    CKVGridModel* companies = nullptr;

    std::wstring actionTemplate;
    int startMode;
    int32_t selectedCompany = 0;
    std::unique_ptr<CKVDepartmentList> departments;
    std::vector<std::wstring> comboItems;
    int comboIndex = -1;
    std::wstring searchText;  // the search edit's text
    std::vector<int32_t> searchColumns;
    int32_t budgetFilterId = -1;
    int32_t expireFilterId = -1;
    bool budgetChecked = false;
    bool expiringChecked = false;
    bool expiringEnabled = false;
    ActionDescription description;

    // The description's font size (13 scaled to the display) and the clock.
    int fontSize = 13;
    std::function<int64_t()> now;
    // Called after every change of the rows or of the controls' states.
    std::function<void()> changed;

private:
    void Init();
    void Changed();
};

class CKVBonusTab2Model : public CKVBonusPageGrids {
public:
    CKVBonusTab2Model();

    // Collects the search columns and selects the first owner.
    void Attach(CKVGridModel& upper, CKVGridModel& lower, CKVResourceDataWorker* archive = nullptr,
                SQLite::Database* db = nullptr) override;
    bool OnOwnerSelected(int32_t row);
    void OnSearchChanged(const std::wstring& text);
    void ReloadOwners();

    CKVGridModel* owners = nullptr;
    std::wstring searchText;
    std::vector<int32_t> searchColumns;
    std::function<void()> changed;
};

// The search columns of the bonus details: Name, Producer, CompanyName and
// ActionType, those the grid has.
std::vector<int32_t> BonusSearchColumns(const CKVGridData& data);
