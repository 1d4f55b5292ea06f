// The portal's requests for data again: data gaps (the rows of one data kind
// over a period, table DataGap) and data queries (an SQL text whose result is
// uploaded, table DataQuery). Texts are kept in the ANSI code page in memory
// and stored as UTF-8.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class CKVResourceDataWorker;

namespace Osprin::models {

enum eImportDataType : int32_t {
    Unknown = 0,
    Department = 1,
    Goods = 2,
    GoodsMoveTotal = 3,
    GoodsPurchase = 4,
    GoodsSale = 5,
    StockBalance = 6,
    Supplier = 7,
};

// The data kind a DataType text names, ignoring letter case; 0 for a text
// that names none.
eImportDataType ImportDataTypeFromText(const std::string& text);

}  // namespace Osprin::models

class CDataGapItem {
public:
    // Sets the row's IsExecuted to 1 (and the item's flag when that worked).
    // Errors are swallowed.
    void MarkExecuted();

    int32_t ID = -1;
    int32_t IdInstallPoint = -1;
    int64_t DateFrom = 0;
    int64_t DateTo = 0;
    std::string DataType;
    bool isExecuted = false;
};

class CDataGapList {
public:
    // Appends one item per row of DataGap; any error ends the load and keeps
    // the items read so far.
    void Load();
    std::shared_ptr<CDataGapItem> FindNotExecuted(int32_t idInstallPoint, int32_t dataType) const;
    bool HasNotExecuted() const;
    bool HasNotExecutedFor(int32_t idInstallPoint, int32_t dataType) const;

    std::vector<std::shared_ptr<CDataGapItem>> Items;
};

class CDataQueryItem {
public:
    // Rewrites the row's query with the text (ANSI code page); the item keeps
    // its old text. Errors are swallowed.
    void UpdateQuery(const std::string& query);
    // Sets the row's isExecuted back to 0. Errors are swallowed.
    void ResetExecuted();
    // Sets the row's IsExecuted to 1 (and the item's flag when that worked).
    // Errors are swallowed.
    void MarkExecuted();

    int32_t ID = -1;
    int32_t IdInstallPoint = -1;
    std::string Query;
    std::string DataType;
    bool isExecuted = false;
};

class CDataQueryList {
public:
    // The archive holds the insert script that AddQuery runs.
    explicit CDataQueryList(CKVResourceDataWorker* resources = nullptr) : m_resources(resources) {}

    void Load();
    std::shared_ptr<CDataQueryItem> FindNotExecuted(int32_t idInstallPoint, int32_t dataType) const;
    std::shared_ptr<CDataQueryItem> FindByDataType(int32_t idInstallPoint, const std::string& dataType) const;
    int32_t NextId() const;
    // Appends the item, then inserts its row; database errors pass to the
    // caller (the item stays in the list).
    void AddQuery(int32_t idInstallPoint, const std::string& dataType, const std::string& query);

    std::vector<std::shared_ptr<CDataQueryItem>> Items;

private:
    CKVResourceDataWorker* m_resources;
};
