// The description of one data grid: its columns, display options, the name of
// its query script and names for an XML rendering of its rows, read from a
// small XML document of the resource archive ("/Xml/<Grid>.xml").
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

class CKVResourceDataWorker;

// One column of a grid description.
struct GridColumnInfo {
    int32_t index = -1;
    std::wstring Name;     // looked up by grids and dialogs
    std::wstring Sqlite;   // the query result column that feeds it
    std::wstring Grid;     // header caption
    std::wstring Xml;      // element name in an XML rendering (kept, unused)
    bool isHiden = false;
    bool isReadOnly = false;
    bool ShouldSort = false;
    int32_t Width = 0;        // pixels at 96 dots per inch
    int32_t ColumnAlign = 0;  // 0 left, 1 right, 2 centre
    int32_t HeaderAlign = 2;
    bool isHeaderMultiLine = false;
    int32_t Type = 0;  // an eValueType; 14 for an unrecognised name
    std::wstring Format;
    int32_t isMoney = 0;      // 1 when Format holds the token "Money"
    int32_t Represented = 1;  // 1 text, 0 check box
};

class CKVGridInfo {
public:
    // More columns than this make a description unreadable.
    static constexpr int32_t kMaxColumns = 512;

    CKVGridInfo() = default;
    virtual ~CKVGridInfo() = default;

    // Reads the description from an archive entry (the program's archive when
    // none is given). True when the document was read and "Root" with its
    // "Grid", "Sqlite", "Columns" and "Xml" elements was found; otherwise
    // false and nothing changes. Columns are appended: load once.
    bool LoadXml(const std::string& entryName, CKVResourceDataWorker* archive = nullptr);
    // The same from the document's bytes.
    bool LoadXmlBytes(const void* data, size_t size);

    bool isSingleSel = false;
    bool isReadOnly = false;
    bool isWholeRowSel = false;
    int32_t HeaderLineCount = 1;
    bool isRowHeader = false;
    std::wstring Select;
    std::vector<GridColumnInfo> columns;
    std::wstring RootTableName;
    std::wstring NodeName;
};
