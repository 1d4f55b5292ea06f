// Clicks on a grid window as the user makes them: on a row's cell, with keys
// held or not, and on a column's header.
#pragma once

#include <QApplication>
#include <QHeaderView>
#include <QTableView>
#include <QTest>

namespace kv::test {

inline void ClickGridRow(QTableView& grid, int row, Qt::KeyboardModifiers modifiers = Qt::NoModifier, int column = 1)
{
    const QRect cell = grid.visualRect(grid.model()->index(row, column));
    QTest::mouseClick(grid.viewport(), Qt::LeftButton, modifiers, cell.center());
    // The application keeps the keys of the last event: let go of them, or
    // the next selection made by the program would toggle.
    if (modifiers != Qt::NoModifier)
        QTest::keyRelease(grid.viewport(), Qt::Key_Control);
    QApplication::processEvents();
}

inline void ClickGridHeader(QTableView& grid, int section)
{
    QHeaderView* header = grid.horizontalHeader();
    const QPoint at(header->sectionViewportPosition(section) + header->sectionSize(section) / 2, header->height() / 2);
    QTest::mouseClick(header->viewport(), Qt::LeftButton, Qt::NoModifier, at);
    QApplication::processEvents();
}

}  // namespace kv::test
