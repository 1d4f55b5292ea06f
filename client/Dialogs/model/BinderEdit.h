// The state and rules of the loader editor, free of any window: its own copy
// of the loader schemes, the loader types of the catalogue, what the
// settings controls show for a loader, the edits of a loader, the export and
// import of a scheme file, and the save of the whole list.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "parser/ParserSchemesStore.h"
#include "parser/ParsersList.h"

class QWidget;

namespace SQLite {
class Database;
}

// The data kinds as the type box lists them, and in the genitive.
extern const wchar_t* const kBinderKindNames[6];
extern const wchar_t* const kBinderKindGenitives[6];

class CBinderEditModel {
public:
    // On the program's database.
    CBinderEditModel();
    explicit CBinderEditModel(SQLite::Database& db);
    CBinderEditModel(const CBinderEditModel&) = delete;
    CBinderEditModel& operator=(const CBinderEditModel&) = delete;

    // Reads the schemes of the table.
    void Load();

    // The loader box's entries: "<name> (<description>)" per loader type.
    std::vector<std::wstring> LoaderItems;
    std::vector<std::string> ParserNames;
    std::vector<std::string> ParserGuids;  // braced upper-case texts, index for index

    // What the settings controls show for a loader (-1: none selected).
    struct CShown {
        bool enabled = false;
        std::wstring name;
        int loader = -1;  // index in LoaderItems
        int type = -1;    // data kind
    };
    CShown Show(int64_t id) const;

    // The rule of the name edit's tip: a name is not empty and no other
    // loader has it. The reason it breaks the rule, or empty.
    std::wstring NameProblem(const std::wstring& name, int64_t exceptId) const;

    // The list's edits; each works on the in-memory copy only.
    CParserSchemesItem* AddNew(const std::wstring& name);
    bool Rename(int64_t id, const std::wstring& name);
    void Remove(int64_t id);
    // The settings controls' edits of a loader.
    void SetName(int64_t id, const std::wstring& name);
    // A loader of another type cannot read the settings and bindings written
    // for this one: they are dropped with the change.
    void SetLoader(int64_t id, int index);
    void SetType(int64_t id, int index);

    // "Настройка полей": opens the loader type's field-mapping dialog for the
    // scheme; false when there is none to open (no type, no parser, no
    // dialog registered).
    bool CanMapFields(int64_t id) const;
    bool MapFields(int64_t id, QWidget* parent);

    // "Сохранить": the first loader whose name breaks the rule and the
    // message saying so (id -1: none), checked before the table is written.
    struct CNameCheck {
        int64_t id = -1;
        std::wstring message;
    };
    CNameCheck CheckNames() const;
    // Writes the whole list to the table (one transaction).
    void Save();

    // "Экспорт...": asks for the file and writes the scheme; a failed write
    // is reported. False when nothing was written.
    bool Export(int64_t id, QWidget* parent);
    // "Импорт...": asks for the file, reads it, reports an error or asks
    // whether to add the loader. The new loader's ID, or -1.
    int64_t Import(QWidget* parent);
    // The question of an import.
    static std::wstring ImportQuestion(const CParserSchemesItem& scheme);

    CParserSchemesStore Store;
    CParsersList Parsers;

private:
    void FillLoaderItems();
};
