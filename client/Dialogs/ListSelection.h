// The selected row of a one-column list: the current item while it is
// selected. A Ctrl+click takes the selection off and leaves the item
// current; a command then has no row to work on.
#pragma once

#include <QListWidget>

inline int SelectedListRow(const QListWidget* list)
{
    const QListWidgetItem* item = list ? list->currentItem() : nullptr;
    return item && item->isSelected() ? list->row(item) : -1;
}
