// The program's grid window: a table view over the current view of a row
// store (virtual: the model answers from the rows, it never copies them),
// with the columns, header lines, alignments, widths and options of the
// grid's description, and a selection callback. The nine grids of the
// program derive from CKVConcreteGrid.
#pragma once

#include <QAbstractTableModel>
#include <QColor>
#include <QIcon>
#include <QTableView>

#include <functional>
#include <map>
#include <utility>
#include <vector>

#include "Dialogs/grid/ConcreteGrids.h"
#include "Dialogs/grid/GridData.h"
#include "Dialogs/grid/GridInfo.h"

class CKVCBCGPGridCtrlEx;

// The model: as many rows as the row store's view, cells as their display
// texts or check states. Toggling an editable check box changes only what is
// shown, never the row store.
class CKVGridTableModel : public QAbstractTableModel, public IGridControl {
    Q_OBJECT
public:
    explicit CKVGridTableModel(CKVCBCGPGridCtrlEx* view);

    void SetData(CKVGridData* data);
    CKVGridData* Data() const { return m_data; }

    // Per-row extras of a grid (background colour, image of a column).
    std::function<QColor(int row)> rowBackground;
    std::function<QIcon(int row, int column)> cellImage;

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    bool setData(const QModelIndex& index, const QVariant& value, int role) override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;
    void sort(int column, Qt::SortOrder order) override;

    // IGridControl
    void SetVirtualRows(int32_t count) override;
    void ShowSortMark(int32_t column, bool ascending, bool add) override;
    void ClearSortMark() override;
    void ClearSelectedCells() override;

private:
    const GridColumnInfo* Column(int column) const;

    CKVCBCGPGridCtrlEx* m_view;
    CKVGridData* m_data = nullptr;
    int m_rows = 0;
    // Check states the user toggled, by (view row, column); dropped whenever
    // the rows change.
    std::map<std::pair<int, int>, bool> m_toggled;
};

class CKVCBCGPGridCtrlEx : public QTableView {
    Q_OBJECT
public:
    explicit CKVCBCGPGridCtrlEx(QWidget* parent = nullptr);
    ~CKVCBCGPGridCtrlEx() override;

    // Builds the columns and options from the row store's description.
    void SetupFromData(CKVGridData& data);

    CKVGridTableModel* Model() const { return m_model; }
    // Called with the changed rows (top, bottom) and whether they were
    // selected. When the rows change (sort, filter, search, reload) the
    // selected records stay selected at their new rows without a call; when
    // selected records left the rows, it is called once with top and bottom
    // -1 and selected false.
    std::function<void(int top, int bottom, bool selected)> selectionCallback;
    // The view row of the live selection: the current row when it is
    // selected, else the first selected row; -1 when no row is selected.
    int SelectedViewRow() const;
    // The record of that row; null when no row is selected.
    const GridRow* SelectedRecord() const;
    // Header lines of the description (at least one).
    int HeaderLineCount() const { return m_headerLines; }
    // What the grid shows without rows.
    const QString& EmptyText() const { return m_emptyText; }
    void SetEmptyText(const QString& text);

protected:
    void selectionChanged(const QItemSelection& selected, const QItemSelection& deselected) override;
    void currentChanged(const QModelIndex& current, const QModelIndex& previous) override;
    void keyPressEvent(QKeyEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    friend class CKVGridTableModel;
    // A selected cell by its record (rows move, records stay).
    struct KeptCell {
        const GridRow* record;
        int column;
    };
    void UpdateHeaderHeight();
    // Notes the records of the selection and of the current cell.
    void KeepSelection();
    // After the rows changed: the kept records selected again where they are
    // now; the callback told when some are gone.
    void RestoreSelection();

    CKVGridTableModel* m_model;
    int m_headerLines = 1;
    QString m_emptyText;
    std::vector<KeptCell> m_keptCells;
    KeptCell m_keptCurrent{nullptr, -1};
    uint64_t m_keptGeneration = 0;
    bool m_restoring = false;
};

// A grid of the program: description, row store and derived texts of one of
// the nine kinds.
class CKVConcreteGrid : public CKVCBCGPGridCtrlEx {
    Q_OBJECT
public:
    CKVConcreteGrid(eGridKind kind, QWidget* parent = nullptr);

    // What window creation does: reads the description, binds the row store,
    // loads the rows of the grids that load at creation, sets the grid up.
    void Create(CKVResourceDataWorker* archive = nullptr, SQLite::Database* db = nullptr);

    CKVGridModel& Grid() { return m_grid; }
    CKVGridData& Rows() { return m_grid.data; }
    const CKVGridInfo& Info() const { return m_grid.info; }

private:
    CKVGridModel m_grid;
};

#define KV_CONCRETE_GRID(Name, Kind)                                                             \
    class Name : public CKVConcreteGrid {                                                        \
    public:                                                                                      \
        explicit Name(QWidget* parent = nullptr) : CKVConcreteGrid(eGridKind::Kind, parent) {} \
    }

KV_CONCRETE_GRID(CKVContractHistoryViewGrid, ContractHistoryView);
KV_CONCRETE_GRID(CKVUnPaidBonusByProdDetailsGrid, UnPaidBonusByProdDetails);
KV_CONCRETE_GRID(CKVUnPaidBonusByProdSum, UnPaidBonusByProdSum);
KV_CONCRETE_GRID(CKVCompanySummaryBonusGrid, CompanySummaryBonus);
KV_CONCRETE_GRID(CKVBonusCompanyViewDetailsGrid, BonusCompanyViewDetails);
KV_CONCRETE_GRID(CKVActsDetailsGrid, ActsDetails);
KV_CONCRETE_GRID(CKVActsMainGrid, ActsMain);
KV_CONCRETE_GRID(CKVCompanyBankAccountViewGrid, CompanyBankAccountView);
KV_CONCRETE_GRID(CKolvaneCompanyViewGrid, CompanyView);

#undef KV_CONCRETE_GRID
