// The nine grids of the program, free of widgets: each names its description
// document, the columns it looks up, whether it loads its rows when created,
// and the row callback that derives its computed texts and values. The grid
// windows build on CKVGridModel.
#pragma once

#include <cstdint>
#include <ctime>
#include <map>
#include <string>
#include <vector>

#include "Dialogs/grid/GridData.h"
#include "Dialogs/grid/GridInfo.h"

class CKVResourceDataWorker;

enum class eGridKind {
    ContractHistoryView,
    UnPaidBonusByProdDetails,
    UnPaidBonusByProdSum,
    CompanySummaryBonus,
    BonusCompanyViewDetails,
    ActsDetails,
    ActsMain,
    CompanyBankAccountView,
    CompanyView,
};

struct GridSpec {
    eGridKind kind;
    const char* className;
    const char* entry;  // archive entry of the description
    bool loadsAtCreation;
    std::vector<std::wstring> lookedUp;
};

const GridSpec& GetGridSpec(eGridKind kind);
const std::vector<GridSpec>& AllGridSpecs();

// Texts of the kinds of action: A for the unpaid-bonus details and the act
// lines, B for the accrued-bonus details.
std::wstring ActionKindText(uint8_t retail, uint8_t wholesale, bool textB);
// The act state text of a document state.
std::wstring ActStateText(int32_t state);
// The unit price of an act line from its total and quantity, in hundredths
// exact where 64-bit integers hold the figures.
float UnitPrice(const float* total, const int32_t* quantity);
// The same over an amount kept in a double (money columns).
double UnitPrice(const double* total, const int32_t* quantity);

// Description, rows and looked-up columns of one grid.
class CKVGridModel {
public:
    explicit CKVGridModel(eGridKind kind);
    virtual ~CKVGridModel() = default;

    // What the grid does when its window is created, from loading the
    // description to the rows loaded at creation. The archive is the
    // program's when null, the database likewise.
    void Create(IGridControl* control, CKVResourceDataWorker* archive = nullptr, SQLite::Database* db = nullptr);
    // The part of Create after the description was read: binds the row
    // store to it and the control, looks up the columns and installs the row
    // callback.
    void Bind(IGridControl* control);

    // The looked-up column's index; -1 when the description has none.
    int32_t Column(const std::wstring& name) const;

    // Accrued-bonus details: the row's collected quantity has not reached the
    // criterion yet.
    bool IsShortOfCriterion(int32_t viewRow) const;
    // Accrued-bonus details: the flame image of a view row at the time now
    // (0 none, 1 one flame, 2 three flames).
    int32_t FlameImage(int32_t viewRow, int64_t now) const;

    const GridSpec& spec;
    CKVGridInfo info;
    CKVGridData data;

private:
    void InstallCallback();
    std::map<std::wstring, int32_t> m_columns;
};
