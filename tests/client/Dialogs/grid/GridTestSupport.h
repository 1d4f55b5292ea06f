// A grid control that records what the row store tells it, and a small
// in-memory database for the row store's tests.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "Dialogs/grid/GridData.h"
#include "Dialogs/grid/GridInfo.h"

namespace kv::test {

class RecordingGridControl : public IGridControl {
public:
    void SetVirtualRows(int32_t count) override { rowCounts.push_back(count); }
    void ShowSortMark(int32_t column, bool ascending, bool) override
    {
        markColumn = column;
        markAscending = ascending;
    }
    void ClearSortMark() override { markColumn = -1; }
    void ClearSelectedCells() override { ++clears; }

    std::vector<int32_t> rowCounts;
    int32_t markColumn = -1;
    bool markAscending = true;
    int clears = 0;
};

inline bool LoadInfo(CKVGridInfo& info, const std::string& xml)
{
    return info.LoadXmlBytes(xml.data(), xml.size());
}

}  // namespace kv::test
