/*
 * Backs the loader editor with an in-memory scheme list, and changes reach the table only through
 * Save. The constructors build the loader box entries from the parser catalogue, and Load fills
 * Store separately. After that, Show turns a scheme into control values, and the setters turn
 * control values back into scheme fields, both using positions in ParserGuids and in the kind
 * tables as indexes. Edits are accepted without a name check, so CheckNames has to run before
 * Save. Export and Import move single schemes through JSON files, with their own dialogs and
 * messages.
 */
#include "Dialogs/model/BinderEdit.h"

#include <algorithm>
#include <memory>

#include "parser/ParserEditDialog.h"
#include "parser/ParserSchemeFile.h"
#include "platform/MessageBox.h"
#include "shared/FileDialog.h"
#include "shared/FilePathSplitter.h"
#include "shared/ResString.h"
#include "shared/TextConv.h"

// The position is the value kept in a scheme's Type, so 2 means L"Справочник товаров". Reordering
// this table or the genitive one would change the meaning of schemes already stored; a seventh
// kind also needs the 0 to 5 checks in Show, SetType and ImportQuestion widened.
const wchar_t* const kBinderKindNames[6] = {L"Продажи", L"Закупки", L"Справочник товаров",
                                            L"Справочник поставщиков", L"Остатки", L"Справочник подразделений"};
const wchar_t* const kBinderKindGenitives[6] = {L"продажи", L"закупки", L"справочника товаров",
                                                L"справочника поставщиков", L"остатков", L"справочника подразделений"};

namespace {

constexpr const wchar_t* kSchemeFilter = L"Схема загрузкика";

void AddSchemeFilter(IDialog& dialog)
{
    dialog.AddFilter(kSchemeFilter, L"*.json");
    dialog.SetDefExt(L".json");
}

}  // namespace

CBinderEditModel::CBinderEditModel()
{
    FillLoaderItems();
}

CBinderEditModel::CBinderEditModel(SQLite::Database& db) : Store(db)
{
    FillLoaderItems();
}

// Appends to ParserGuids and LoaderItems without clearing them, so it has to run once per object,
// as the constructors do. Position i must mean the same parser in all three lists, because Show
// and SetLoader exchange bare indexes.
void CBinderEditModel::FillLoaderItems()
{
    std::vector<GUID> guids;
    ParserNames = Parsers.GetParserList(&guids);
    for (size_t i = 0; i < ParserNames.size(); ++i) {
        const std::string guid = GuidToBracedUpperString(guids[i]);
        ParserGuids.push_back(guid);
        // The parser is created just to read its description and is destroyed at the end of the
        // pass. If none can be created the entry is still added, as "Name ()", which keeps the
        // lists aligned.
        std::unique_ptr<IParser> parser(Parsers.CreateParser(guid));
        const std::wstring description = parser ? AnsiToWide(parser->GetDescription()) : std::wstring();
        LoaderItems.push_back(AnsiToWide(ParserNames[i]) + L" (" + description + L")");
    }
}

void CBinderEditModel::Load()
{
    Store.Load();
}

// A negative id gives the disabled, blank state. A non-negative id that the store does not know
// gives enabled controls with an empty name and -1 for both indexes.
CBinderEditModel::CShown CBinderEditModel::Show(int64_t id) const
{
    CShown shown;
    if (id < 0)
        return shown;
    shown.enabled = true;
    const CParserSchemesItem* scheme = Store.FindById(static_cast<int>(id));
    if (!scheme)
        return shown;
    shown.name = scheme->Name;
    // GUIDs are compared as exact text, so a scheme matches only in the braced upper-case form
    // that FillLoaderItems produces. Without a match loader stays -1.
    for (size_t i = 0; i < ParserGuids.size(); ++i)
        if (ParserGuids[i] == scheme->ParserGUID)
            shown.loader = static_cast<int>(i);
    shown.type = scheme->Type >= 0 && scheme->Type <= 5 ? scheme->Type : -1;
    return shown;
}

// Names are compared exactly, without trimming or case folding, so "Base" and "base" count as
// different. exceptId leaves out the loader being edited, which would otherwise clash with its own
// name.
std::wstring CBinderEditModel::NameProblem(const std::wstring& name, int64_t exceptId) const
{
    if (name.find_first_not_of(L" \t\r\n") == std::wstring::npos)
        return L"Имя загрузчика не может быть пустым.";
    for (const CParserSchemesItem* item : Store.Items)
        if (item->ID != exceptId && item->Name == name)
            return L"Загрузчик с именем \"" + name + L"\" уже есть. Имя загрузчика должно быть уникальным.";
    return {};
}

CParserSchemesItem* CBinderEditModel::AddNew(const std::wstring& name)
{
    return Store.AddNew(name);
}

bool CBinderEditModel::Rename(int64_t id, const std::wstring& name)
{
    return Store.Rename(static_cast<int>(id), name);
}

void CBinderEditModel::Remove(int64_t id)
{
    Store.Delete(static_cast<int>(id));
}

// Takes any text, even an empty or duplicate name, so that typing is not interrupted; CheckNames
// reports it later. An unknown id is ignored.
void CBinderEditModel::SetName(int64_t id, const std::wstring& name)
{
    if (CParserSchemesItem* scheme = Store.FindById(static_cast<int>(id)))
        scheme->SetName(name);
}

void CBinderEditModel::SetLoader(int64_t id, int index)
{
    CParserSchemesItem* scheme = Store.FindById(static_cast<int>(id));
    if (!scheme || index < 0 || index >= static_cast<int>(ParserGuids.size()))
        return;
    if (scheme->ParserGUID == ParserGuids[index])
        return;
    // The mapping and the template stay: a change of the loader alone keeps
    // what the user set up.
    scheme->SetParserGuid(ParserGuids[index]);
}

void CBinderEditModel::SetType(int64_t id, int index)
{
    CParserSchemesItem* scheme = Store.FindById(static_cast<int>(id));
    if (!scheme || index < 0 || index > 5)
        return;
    scheme->Type = index;
    // The bindings in Data belong to the previous kind. They are cleared on each accepted call,
    // even if index equals the current Type.
    scheme->Data.clear();
}

// Looks the GUID up in the factory map without creating a parser. MapFields can therefore still
// return false after this said true, when the parser offers no dialog.
bool CBinderEditModel::CanMapFields(int64_t id) const
{
    const CParserSchemesItem* scheme = id >= 0 ? Store.FindById(static_cast<int>(id)) : nullptr;
    return scheme && scheme->Type != -1 && Parsers.FactoryByGuid.count(scheme->ParserGUID) != 0;
}

bool CBinderEditModel::MapFields(int64_t id, QWidget* parent)
{
    CParserSchemesItem* scheme = id >= 0 ? Store.FindById(static_cast<int>(id)) : nullptr;
    if (!scheme || scheme->Type == -1)
        return false;
    std::unique_ptr<IParser> parser(Parsers.CreateParser(scheme->ParserGUID));
    if (!parser)
        return false;
    std::unique_ptr<IParserEditDialog> dialog = parser->CreateEditDialog(parent);
    if (!dialog)
        return false;
    // The dialog gets the store's own scheme, not a copy. The result of DoModal is ignored, so
    // true means that the dialog was shown, not that the user confirmed it.
    dialog->SetScheme(scheme);
    dialog->DoModal();
    return true;
}

// Stops at the first offender in store order: if items 3 and 7 share a name and 3 comes first, 3
// is returned.
CBinderEditModel::CNameCheck CBinderEditModel::CheckNames() const
{
    for (const CParserSchemesItem* item : Store.Items) {
        std::wstring problem = NameProblem(item->Name, item->ID);
        if (!problem.empty())
            return {item->ID, problem};
    }
    return {};
}

void CBinderEditModel::Save()
{
    Store.Save();
}

// False covers an unknown id, a cancelled dialog and a failed write; of these just the failed
// write shows a message.
bool CBinderEditModel::Export(int64_t id, QWidget* parent)
{
    const CParserSchemesItem* scheme = id >= 0 ? Store.FindById(static_cast<int>(id)) : nullptr;
    if (!scheme)
        return false;
    CSaveFileDialog dialog;
    AddSchemeFilter(dialog);
    dialog.GetInitialFileName() = scheme->Name + L".json";
    dialog.SetFlags(kv::platform::OFN_OVERWRITEPROMPT | kv::platform::OFN_PATHMUSTEXIST |
                    kv::platform::OFN_CREATEPROMPT | kv::platform::OFN_NOREADONLYRETURN);
    dialog.SetParent(parent);
    if (dialog.DoModal() != kv::platform::IDOK)
        return false;
    const std::wstring path = dialog.GetPathName();
    if (ExportParserSchemeToFile(path, *scheme))
        return true;
    kv::platform::ShowMessage(L"При экспорте произошла ошибка: не удалось записать файл " + path,
                              LoadResString(225), kv::platform::eMessageIcon::Error, parent);
    return false;
}

std::wstring CBinderEditModel::ImportQuestion(const CParserSchemesItem& scheme)
{
    const std::wstring kind = scheme.Type >= 0 && scheme.Type <= 5 ? kBinderKindGenitives[scheme.Type] : L"";
    return L"Добавить в список загрузчик с именем \"" + scheme.Name + L"\" и типом \"" + kind + L"\"?";
}

int64_t CBinderEditModel::Import(QWidget* parent)
{
    CLoadFileDialog dialog;
    AddSchemeFilter(dialog);
    dialog.GetInitialFileName() = L"*.json";
    dialog.SetFlags(kv::platform::OFN_FILEMUSTEXIST | kv::platform::OFN_PATHMUSTEXIST |
                    kv::platform::OFN_NOREADONLYRETURN);
    dialog.SetParent(parent);
    if (dialog.DoModal() != kv::platform::IDOK)
        return -1;
    CParserSchemesItem* read = nullptr;
    std::wstring error;
    if (!ImportParserSchemeFromFile(dialog.GetPathName(), &read, error)) {
        kv::platform::ShowMessage(L"При импорте произошла ошибка: " + error, LoadResString(225),
                                  kv::platform::eMessageIcon::Error, parent);
        return -1;
    }
    // Owns the scheme while the question is open, so answering no deletes it.
    std::unique_ptr<CParserSchemesItem> scheme(read);
    if (!kv::platform::AskYesNo(ImportQuestion(*scheme), LoadResString(225), parent))
        return -1;
    // Ownership passes to the store here; the ID is read only after Add.
    CParserSchemesItem* added = scheme.release();
    Store.Add(added);
    return added->ID;
}
