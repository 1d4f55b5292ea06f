// Readiness of an upload source: it needs the loader schemes and the loader
// catalogue, so it lives with the loaders.
#include <sys/stat.h>

#include <memory>

#include "GoodsMovementUploadList.h"
#include "SQLiteCpp/SQLiteCpp.h"
#include "parser/ParserSchemesStore.h"
#include "parser/ParsersList.h"
#include "shared/TextConv.h"

namespace {

bool IsExistingFile(const std::wstring& path, bool folderCounts)
{
    if (path.empty())
        return false;
    struct stat info {};
    return ::stat(WideToUtf8(path).c_str(), &info) == 0 && (folderCounts || !S_ISDIR(info.st_mode));
}

}  // namespace

bool CGoodsMovementUploadList::IsItemReady(const CSettingsGoodsMoveItem* item, bool folderCounts) const
{
    if (!item || item->IdScheme == -1 || !g_pDataBase)
        return false;
    try {
        CParserSchemesStore schemes(*g_pDataBase);
        schemes.Load();
        const CParserSchemesItem* scheme = schemes.FindById(item->IdScheme);
        if (!scheme || scheme->Type != item->Type)
            return false;
        CParsersList parsers;
        std::unique_ptr<IParser> parser(parsers.CreateParser(scheme->ParserGUID));
        if (!parser)
            return false;
        if (parser->IsFileBased())
            return IsExistingFile(item->FileName, folderCounts);
        return true;
    } catch (const SQLite::ExceptionThrow&) {
        return false;  // logged by the wrapper
    }
}
