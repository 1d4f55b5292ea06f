/*
 * Shows the rows of a CKVGridData in a Qt table. The model holds no cell texts: it asks the row
 * store for each one, and keeps only its own row count and the check boxes the user has toggled.
 * The store gets the model as its control, and when a new row count arrives through SetVirtualRows
 * the model resets itself. As a reset drops the selection, the view remembers the selected records
 * at every change and finds them again by pointer afterwards. Concrete grids prepare their data
 * first and attach it to the view last.
 */
#include "Dialogs/GridCtrl.h"

#include <QDateTime>
#include <QHeaderView>
#include <QKeyEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPixmap>

#include <algorithm>
#include <cmath>
#include <ctime>
#include <unordered_map>

#include "shared/DateTime.h"

namespace {

QString ToQ(const std::wstring& text)
{
    return QString::fromStdWString(text);
}

// Codes other than 1 and 2 align to the left.
Qt::Alignment AlignmentOf(int32_t code)
{
    switch (code) {
    case 1: return Qt::AlignRight | Qt::AlignVCenter;
    case 2: return Qt::AlignHCenter | Qt::AlignVCenter;
    default: return Qt::AlignLeft | Qt::AlignVCenter;
    }
}

// One flame in a 16 x 16 cell, scaled into the given rectangle.
void DrawFlame(QPainter& p, const QRectF& r)
{
    // The control points lie a tenth of the width outside the rectangle, but the curve itself
    // reaches only about 0.41 of the width from the centre, so the flame stays inside.
    QPainterPath outer;
    outer.moveTo(r.center().x(), r.top());
    outer.cubicTo(r.right() + r.width() * 0.1, r.top() + r.height() * 0.45, r.right(), r.bottom(), r.center().x(), r.bottom());
    outer.cubicTo(r.left(), r.bottom(), r.left() - r.width() * 0.1, r.top() + r.height() * 0.45, r.center().x(), r.top());
    p.fillPath(outer, QColor(232, 72, 20));
    QRectF in = r.adjusted(r.width() * 0.28, r.height() * 0.4, -r.width() * 0.28, 0);
    QPainterPath inner;
    inner.moveTo(in.center().x(), in.top());
    inner.cubicTo(in.right(), in.top() + in.height() * 0.5, in.right(), in.bottom(), in.center().x(), in.bottom());
    inner.cubicTo(in.left(), in.bottom(), in.left(), in.top() + in.height() * 0.5, in.center().x(), in.top());
    p.fillPath(inner, QColor(255, 200, 40));
}

// The flame images of the accrued-bonus details: 1 one flame, 2 three flames,
// 16 x 16 at the screen's scale.
QIcon FlameIcon(int image, qreal scale)
{
    // At a scale of 1.5 the square is 24 pixels wide.
    const int side = static_cast<int>(std::lround(16 * scale));
    QPixmap pixmap(side, side);
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    if (image == 1) {
        DrawFlame(p, QRectF(side * 0.2, side * 0.05, side * 0.6, side * 0.9));
    } else {
        DrawFlame(p, QRectF(0, side * 0.3, side * 0.4, side * 0.65));
        DrawFlame(p, QRectF(side * 0.6, side * 0.3, side * 0.4, side * 0.65));
        // The middle flame is drawn last because it overlaps the side ones: it spans 0.25 to 0.75
        // of the width, they end at 0.4 and begin at 0.6.
        DrawFlame(p, QRectF(side * 0.25, 0, side * 0.5, side * 0.95));
    }
    return QIcon(pixmap);
}

}  // namespace

// -------------------------------------------------------------------- model

CKVGridTableModel::CKVGridTableModel(CKVCBCGPGridCtrlEx* view) : QAbstractTableModel(view), m_view(view) {}

// The kept selection points to records of the former data, so it is dropped before the reset;
// otherwise a later restore could look for rows that no longer belong to this grid. A null `data`
// leaves an empty table.
void CKVGridTableModel::SetData(CKVGridData* data)
{
    m_view->m_keptCells.clear();
    m_view->m_keptCurrent = {nullptr, -1};
    beginResetModel();
    m_data = data;
    m_rows = data ? std::max(data->viewRowCount, 0) : 0;
    m_toggled.clear();
    endResetModel();
}

// Null without data, without column info or for a column out of range. Callers rely on this: a
// column that is not null also proves that m_data and its info are set.
const GridColumnInfo* CKVGridTableModel::Column(int column) const
{
    if (!m_data || !m_data->info || column < 0 || static_cast<size_t>(column) >= m_data->info->columns.size())
        return nullptr;
    return &m_data->info->columns[static_cast<size_t>(column)];
}

int CKVGridTableModel::rowCount(const QModelIndex& parent) const
{
    // Table cells have no children, so a valid parent has no rows. The count is the model's own
    // copy, changed only inside a reset, as Qt must be told before and after it changes.
    return parent.isValid() ? 0 : m_rows;
}

int CKVGridTableModel::columnCount(const QModelIndex& parent) const
{
    if (parent.isValid() || !m_data || !m_data->info)
        return 0;
    return static_cast<int>(m_data->info->columns.size());
}

QVariant CKVGridTableModel::data(const QModelIndex& index, int role) const
{
    const GridColumnInfo* column = Column(index.column());
    // Both counts are checked, since the store's row count can differ from the model's copy until
    // SetVirtualRows brings the new one.
    if (!column || index.row() < 0 || index.row() >= m_rows || index.row() >= m_data->viewRowCount)
        return {};
    // Represented decides what a cell shows: 1 a text, 0 a check box. The alignment, row colour
    // and image do not depend on it.
    switch (role) {
    case Qt::DisplayRole:
        if (column->Represented != 1)
            return {};
        return ToQ(m_data->GetCellText(index.row(), index.column()));
    case Qt::CheckStateRole: {
        if (column->Represented != 0)
            return {};
        // A box the user has toggled wins over the store's value.
        const auto toggled = m_toggled.find({index.row(), index.column()});
        if (toggled != m_toggled.end())
            return toggled->second ? Qt::Checked : Qt::Unchecked;
        eValueType kind = eValueType::Last;
        const void* cell = m_data->GetCell(index.row(), index.column(), &kind);
        // A missing cell, or one that does not hold a Bool, shows as an unchecked box.
        const bool checked = cell && kind == eValueType::Bool && *static_cast<const uint8_t*>(cell) != 0;
        return checked ? Qt::Checked : Qt::Unchecked;
    }
    case Qt::TextAlignmentRole: return QVariant::fromValue(AlignmentOf(column->ColumnAlign));
    case Qt::BackgroundRole:
        if (rowBackground) {
            const QColor colour = rowBackground(index.row());
            if (colour.isValid())
                return colour;
        }
        return {};
    case Qt::DecorationRole:
        if (cellImage) {
            const QIcon icon = cellImage(index.row(), index.column());
            if (!icon.isNull())
                return icon;
        }
        return {};
    default: return {};
    }
}

bool CKVGridTableModel::setData(const QModelIndex& index, const QVariant& value, int role)
{
    if (role != Qt::CheckStateRole || !(flags(index) & Qt::ItemIsUserCheckable))
        return false;
    // The toggle stays in the model and is not written to the store, so it lasts until the next
    // reset or until the cell is cleared.
    m_toggled[{index.row(), index.column()}] = value.toInt() == Qt::Checked;
    Q_EMIT dataChanged(index, index, {Qt::CheckStateRole});
    return true;
}

QVariant CKVGridTableModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation == Qt::Vertical) {
        if (role == Qt::DisplayRole)
            return QVariant();  // a plain row header
        return {};
    }
    const GridColumnInfo* column = Column(section);
    if (!column)
        return {};
    switch (role) {
    case Qt::DisplayRole: return ToQ(column->Grid);
    case Qt::TextAlignmentRole: {
        Qt::Alignment alignment = AlignmentOf(column->HeaderAlign);
        // The text wraps only when the column asks for it and the view has more than one header
        // line to hold it.
        if (column->isHeaderMultiLine && m_view->HeaderLineCount() > 1)
            alignment |= Qt::Alignment(Qt::TextWordWrap);
        return QVariant::fromValue(alignment);
    }
    default: return {};
    }
}

Qt::ItemFlags CKVGridTableModel::flags(const QModelIndex& index) const
{
    const GridColumnInfo* column = Column(index.column());
    if (!column)
        return Qt::NoItemFlags;
    Qt::ItemFlags flags = Qt::ItemIsEnabled | Qt::ItemIsSelectable;
    // Either the column's or the whole grid's read-only mark is enough to lock the box; setData
    // relies on the missing flag to refuse the change.
    const bool readOnly = column->isReadOnly || m_data->info->isReadOnly;
    if (column->Represented == 0 && !readOnly)
        flags |= Qt::ItemIsUserCheckable;
    return flags;
}

// The order of the rows belongs to the store, so the model announces no change of its own here.
void CKVGridTableModel::sort(int column, Qt::SortOrder order)
{
    if (m_data)
        m_data->Sort(column, order == Qt::AscendingOrder, false);
}

void CKVGridTableModel::SetVirtualRows(int32_t count)
{
    // The reset drops the view's selection without a signal; the view
    // selects the same records again at their new rows.
    beginResetModel();
    m_rows = std::max(count, 0);
    // Toggles are keyed by view row. Kept over a sort, the mark of row 3 would land on whichever
    // record comes to row 3.
    m_toggled.clear();
    endResetModel();
    // This has to follow endResetModel: the indexes it builds are valid only for the new rows.
    m_view->RestoreSelection();
}

void CKVGridTableModel::ShowSortMark(int32_t column, bool ascending, bool)
{
    QHeaderView* header = m_view->horizontalHeader();
    // With the signals blocked the mark is display only, and nothing that listens to the header
    // takes it for a request to sort.
    const QSignalBlocker block(header);
    header->setSortIndicatorShown(true);
    header->setSortIndicator(column, ascending ? Qt::AscendingOrder : Qt::DescendingOrder);
}

void CKVGridTableModel::ClearSortMark()
{
    QHeaderView* header = m_view->horizontalHeader();
    const QSignalBlocker block(header);
    // Section -1 stands for no column.
    header->setSortIndicator(-1, Qt::AscendingOrder);
}

void CKVGridTableModel::ClearSelectedCells()
{
    // Cells show texts only; what a user can clear are the toggled boxes.
    if (m_data && m_data->info && m_data->info->isReadOnly)
        return;
    // Erasing an entry does not uncheck the box; it gives the cell back to the store's value.
    for (const QModelIndex& index : m_view->selectionModel()->selectedIndexes())
        m_toggled.erase({index.row(), index.column()});
}

// --------------------------------------------------------------------- view

CKVCBCGPGridCtrlEx::CKVCBCGPGridCtrlEx(QWidget* parent) : QTableView(parent), m_model(new CKVGridTableModel(this))
{
    // The model is a child of the view and is deleted with it. Setting it also creates the
    // selection model the other methods use.
    setModel(m_model);
    horizontalHeader()->setSectionsClickable(true);
    horizontalHeader()->setHighlightSections(false);
    verticalHeader()->setDefaultSectionSize(fontMetrics().height() + 6);
    verticalHeader()->setFixedWidth(30);
    setWordWrap(false);
    // A click on a column's header sorts; it does not select the column in
    // place of the user's selection.
    disconnect(horizontalHeader(), SIGNAL(sectionPressed(int)), this, SLOT(selectColumn(int)));
    // sectionEntered fires while the pointer is dragged across the headers with the button held.
    disconnect(horizontalHeader(), SIGNAL(sectionEntered(int)), this, SLOT(_q_selectColumn(int)));
    // The header's clicks sort through the row store; sortByColumn is not used.
    connect(horizontalHeader(), &QHeaderView::sectionClicked, this, [this](int section) {
        CKVGridData* data = m_model->Data();
        if (!data || !data->info || section < 0 || static_cast<size_t>(section) >= data->info->columns.size() ||
            !data->info->columns[static_cast<size_t>(section)].ShouldSort)
            return;
        // A click on the column already sorted by turns the order round; another column starts
        // ascending. With column 2 sorted ascending, a click on 2 gives descending and a click on
        // 5 gives ascending.
        const bool ascending = data->sortColumn == section ? !data->sortAscending : true;
        data->Sort(section, ascending, false);
    });
}

CKVCBCGPGridCtrlEx::~CKVCBCGPGridCtrlEx()
{
    // Cleared first, so that the rest of the teardown reports nothing to an owner that may itself
    // be going.
    selectionCallback = nullptr;
}

// Attaches `data` by pointer, so it must outlive its use here. The header line count is set before
// the model's reset because the header texts depend on it. Without column info the setup stops
// with an empty table.
void CKVCBCGPGridCtrlEx::SetupFromData(CKVGridData& data)
{
    const CKVGridInfo* info = data.info;
    m_headerLines = info ? std::max(info->HeaderLineCount, 1) : 1;
    m_model->SetData(&data);
    data.control = m_model;
    if (!info)
        return;
    // Rows are selected whole only when the grid is both read-only and single-selection; otherwise
    // single cells are. The mode is extended in both cases, so several rows can be selected.
    const bool wholeRows = info->isReadOnly && info->isSingleSel;
    setSelectionBehavior(wholeRows ? QAbstractItemView::SelectRows : QAbstractItemView::SelectItems);
    setSelectionMode(QAbstractItemView::ExtendedSelection);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    const qreal scale = logicalDpiX() / 96.0;
    for (size_t i = 0; i < info->columns.size(); ++i) {
        const GridColumnInfo& column = info->columns[i];
        const int section = static_cast<int>(i);
        // Widths are given for 96 dots per inch and rounded: 75 at 120 dots per inch is 93.75,
        // which becomes 94.
        setColumnWidth(section, static_cast<int>(column.Width * scale + 0.5));
        setColumnHidden(section, column.isHiden);
    }
    UpdateHeaderHeight();
}

void CKVCBCGPGridCtrlEx::UpdateHeaderHeight()
{
    const int line = horizontalHeader()->fontMetrics().height();
    // Two lines of 15 pixels make a header of 38.
    horizontalHeader()->setFixedHeight(line * m_headerLines + 8);
}

int CKVCBCGPGridCtrlEx::SelectedViewRow() const
{
    const QItemSelectionModel* selection = selectionModel();
    if (!selection)
        return -1;
    // The current row counts only while it is selected, as a Ctrl-click can leave it current but
    // deselected. Then the topmost selected row is taken: with 5 and 3 selected, 3. The ranges
    // come in no set order, so all of them are compared.
    const QModelIndex current = currentIndex();
    if (current.isValid() && selection->isSelected(current))
        return current.row();
    int first = -1;
    for (const QItemSelectionRange& range : selection->selection())
        if (range.isValid() && (first < 0 || range.top() < first))
            first = range.top();
    return first;
}

// Null when nothing is selected. The record belongs to the store and should not be held over a
// reload of the rows.
const GridRow* CKVCBCGPGridCtrlEx::SelectedRecord() const
{
    const CKVGridData* data = m_model->Data();
    const int row = SelectedViewRow();
    return data && row >= 0 && row < m_model->rowCount() ? data->ViewRow(row) : nullptr;
}

// Runs at every change rather than just before a reset: by the time SetVirtualRows is called the
// store may already have its new order, and the old view rows would lead to other records.
void CKVCBCGPGridCtrlEx::KeepSelection()
{
    m_keptCells.clear();
    m_keptCurrent = {nullptr, -1};
    const CKVGridData* data = m_model->Data();
    const QItemSelectionModel* selection = selectionModel();
    if (!data || !selection)
        return;
    // The record pointers hold for this generation of rows only; RestoreSelection compares it
    // before it uses them.
    m_keptGeneration = data->rowsGeneration;
    const bool wholeRows = selectionBehavior() == QAbstractItemView::SelectRows;
    for (const QItemSelectionRange& range : selection->selection()) {
        for (int row = range.top(); row <= range.bottom(); ++row) {
            const GridRow* record = row < m_model->rowCount() ? data->ViewRow(row) : nullptr;
            if (!record)
                continue;
            if (wholeRows) {
                // Column -1 marks a whole row. Rows 4 to 6 give three entries here; as cells over
                // two columns they would give six.
                m_keptCells.push_back({record, -1});
                continue;
            }
            for (int column = range.left(); column <= range.right(); ++column)
                m_keptCells.push_back({record, column});
        }
    }
    const QModelIndex current = currentIndex();
    if (current.isValid() && current.row() < m_model->rowCount())
        m_keptCurrent = {data->ViewRow(current.row()), current.column()};
}

// Finds the kept records at their new view rows and selects them again. A record that is no longer
// in view is left out and counts as lost. After a change of generation no old pointer is looked up
// at all.
void CKVCBCGPGridCtrlEx::RestoreSelection()
{
    const std::vector<KeptCell> kept = std::move(m_keptCells);
    const KeptCell current = m_keptCurrent;
    m_keptCells.clear();
    m_keptCurrent = {nullptr, -1};
    const CKVGridData* data = m_model->Data();
    QItemSelectionModel* selection = selectionModel();
    bool lost = false;
    if (!data || !selection || data->rowsGeneration != m_keptGeneration) {
        // Reloaded: the kept records are gone.
        lost = !kept.empty();
    } else if (!kept.empty() || current.record) {
        // Each record starts at -1, not found. One pass over the view rows then fills in the
        // positions, which avoids a search through all rows for each kept cell.
        std::unordered_map<const GridRow*, int> rowOf;
        for (const KeptCell& cell : kept)
            rowOf.emplace(cell.record, -1);
        if (current.record)
            rowOf.emplace(current.record, -1);
        const int rows = std::min(m_model->rowCount(), data->viewRowCount);
        for (int row = 0; row < rows; ++row) {
            const auto found = rowOf.find(data->ViewRow(row));
            if (found != rowOf.end())
                found->second = row;
        }
        const int lastColumn = m_model->columnCount() - 1;
        QItemSelection again;
        std::vector<int> wholeRows;
        for (const KeptCell& cell : kept) {
            const int row = rowOf[cell.record];
            if (row < 0) {
                lost = true;
                continue;
            }
            if (cell.column < 0)
                wholeRows.push_back(row);
            else
                again.select(m_model->index(row, cell.column), m_model->index(row, cell.column));
        }
        // Whole rows as runs of adjacent rows: one range for a run.
        std::sort(wholeRows.begin(), wholeRows.end());
        // Rows 2, 3, 4 and 7 become the ranges 2 to 4 and 7 to 7. The comparison also takes in a
        // repeated row.
        for (size_t first = 0; first < wholeRows.size();) {
            size_t last = first;
            while (last + 1 < wholeRows.size() && wholeRows[last + 1] <= wholeRows[last] + 1)
                ++last;
            again.select(m_model->index(wholeRows[first], 0), m_model->index(wholeRows[last], lastColumn));
            first = last + 1;
        }
        // The flag keeps currentChanged and selectionChanged from saving or reporting a
        // half-restored selection.
        m_restoring = true;
        // NoUpdate moves the current cell without touching the selection, which is set separately
        // below.
        if (current.record && rowOf[current.record] >= 0)
            selection->setCurrentIndex(m_model->index(rowOf[current.record], std::max(current.column, 0)),
                                       QItemSelectionModel::NoUpdate);
        if (!again.isEmpty())
            selection->select(again, QItemSelectionModel::Select);
        m_restoring = false;
    }
    // Saves what was really restored, with the present generation, so that lost records are not
    // looked for again.
    KeepSelection();
    // Sent last, so an owner that reads the selection in its callback sees the final one. The rows
    // -1, -1 name no range: they say that some of the selection is gone.
    if (lost && selectionCallback)
        selectionCallback(-1, -1, false);
}

void CKVCBCGPGridCtrlEx::currentChanged(const QModelIndex& current, const QModelIndex& previous)
{
    QTableView::currentChanged(current, previous);
    if (!m_restoring)
        KeepSelection();
}

void CKVCBCGPGridCtrlEx::selectionChanged(const QItemSelection& selected, const QItemSelection& deselected)
{
    QTableView::selectionChanged(selected, deselected);
    if (m_restoring)
        return;
    // Saved before the callbacks, so that a callback which makes the store sort finds the new
    // selection kept.
    KeepSelection();
    if (!selectionCallback)
        return;
    // Deselected ranges are reported before selected ones; when the selection moves, the owner's
    // last call is about the new rows.
    for (const QItemSelectionRange& range : deselected)
        selectionCallback(range.top(), range.bottom(), false);
    for (const QItemSelectionRange& range : selected)
        selectionCallback(range.top(), range.bottom(), true);
}

void CKVCBCGPGridCtrlEx::SetEmptyText(const QString& text)
{
    m_emptyText = text;
    viewport()->update();
}

void CKVCBCGPGridCtrlEx::paintEvent(QPaintEvent* event)
{
    QTableView::paintEvent(event);
    // The text is drawn over the base painting, and only while the model has no rows.
    if (m_model->rowCount() > 0 || m_emptyText.isEmpty())
        return;
    QPainter painter(viewport());
    painter.setPen(palette().color(QPalette::Disabled, QPalette::Text));
    painter.drawText(viewport()->rect().adjusted(4, 4, -4, -4), Qt::AlignHCenter | Qt::AlignTop | Qt::TextWordWrap,
                     m_emptyText);
}

void CKVCBCGPGridCtrlEx::keyPressEvent(QKeyEvent* event)
{
    // In a whole-row grid the left and right keys do not move between cells.
    if (selectionBehavior() == QAbstractItemView::SelectRows &&
        (event->key() == Qt::Key_Left || event->key() == Qt::Key_Right)) {
        // Ignored rather than swallowed, so the key goes on to the parent widget.
        event->ignore();
        return;
    }
    QTableView::keyPressEvent(event);
}

// ----------------------------------------------------------- concrete grids

CKVConcreteGrid::CKVConcreteGrid(eGridKind kind, QWidget* parent) : CKVCBCGPGridCtrlEx(parent), m_grid(kind)
{
    setObjectName(QString::fromLatin1(m_grid.spec.className));
    // The program's grids say so when they have no rows.
    SetEmptyText(QStringLiteral("Нет данных"));
}

void CKVConcreteGrid::Create(CKVResourceDataWorker* archive, SQLite::Database* db)
{
    if (m_grid.spec.kind == eGridKind::BonusCompanyViewDetails) {
        // At a device ratio of 2 and 96 dots per inch the scale is 2, which makes images of 32
        // pixels.
        const qreal scale = devicePixelRatioF() * logicalDpiX() / 96.0;
        const QIcon flames[] = {QIcon(), FlameIcon(1, scale), FlameIcon(2, scale)};
        // An invalid colour tells the model to leave the row's normal background.
        Model()->rowBackground = [this](int row) {
            return m_grid.IsShortOfCriterion(row) ? QColor(254, 165, 1) : QColor();
        };
        // The images are drawn once and copied into the callback, which then only picks one for
        // each cell.
        Model()->cellImage = [this, flames](int row, int column) {
            if (column != m_grid.Column(L"Img"))
                return QIcon();
            // The end date is the portal's clock digits: now is read the same way.
            const int image = m_grid.FlameImage(row, LocalClockTime(static_cast<int64_t>(std::time(nullptr))));
            // The range check protects the three-element array; an image number outside 1 and 2
            // shows no flame.
            return image > 0 && image < 3 ? flames[image] : QIcon();
        };
    }
    m_grid.Create(Model(), archive, db);
    // Comes after the grid's own Create, because the column info and the row count are read from
    // the data at this point.
    SetupFromData(m_grid.data);
}
