// The source of each upload kind (sales, purchases, goods, suppliers, stock,
// departments): which loader scheme reads it and, for file loaders, which
// file. Saved in the table SettingGoodsMovementUpload.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

class CKVResourceDataWorker;

class CSettingsGoodsMoveItem {
public:
    int64_t ID = -1;
    std::wstring FileName;  // empty for sources that are not files
    int32_t Type = 0;       // KVParserBinderType::Type
    int32_t IdScheme = -1;  // ParserSchemes.ID; -1 when none is chosen
};

class CGoodsMovementUploadList {
public:
    CGoodsMovementUploadList() = default;
    ~CGoodsMovementUploadList();
    CGoodsMovementUploadList(const CGoodsMovementUploadList&) = delete;
    CGoodsMovementUploadList& operator=(const CGoodsMovementUploadList&) = delete;

    // Appends a new item (ID one above the largest in the list, 1 in an
    // empty list); the list owns it.
    CSettingsGoodsMoveItem* AddSettingsGoodsMoveItem(int32_t type, int32_t idScheme, const std::wstring& fileName);
    // The first item of the kind; a new one (no scheme, no file) when there
    // is none. Never null.
    CSettingsGoodsMoveItem* GetByType(int32_t type);
    // Whether the item can be uploaded: a scheme of its kind is chosen, the
    // loader catalogue makes its parser, and a file loader's file exists
    // (a folder is none; `folderCounts`: a folder of that name is taken as
    // there, for the upload to refuse it by name). Defined with the loaders
    // (the parser area), which its callers link.
    bool IsItemReady(const CSettingsGoodsMoveItem* item, bool folderCounts = false) const;

    void ClearSettingsGoodsMoveItems();
    void FreeSettingsGoodsMoveItems();

    // Empties the list and reads the table. Database errors pass on.
    void Load();
    // Replaces the table's rows by the list (the table gives the IDs), in
    // one transaction (or inside the caller's). Database errors pass on.
    void Save(CKVResourceDataWorker* resources) const;

    std::vector<CSettingsGoodsMoveItem*> Items;
};
