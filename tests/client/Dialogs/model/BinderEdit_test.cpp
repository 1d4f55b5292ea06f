/*
 * Tests the model behind the loader editor against a real SQLite file in a temporary folder, with
 * a fake desktop that answers the file dialogs and message boxes. A model loads the ParserSchemes
 * table into its Store, edits change those items in memory, and Save writes them back, so the
 * tests look at the table or at a second model to see what was kept. Answers have to be queued on
 * the desktop before the call that asks for them; a file dialog without a queued path acts as
 * cancelled. The last test runs the whole path together with the CSV mapping model.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "Dialogs/model/BinderEdit.h"
#include "Dialogs/model/ParserMapping.h"
#include "SQLiteCpp/SQLiteCpp.h"
#include "fakes/FakeDesktop.h"
#include "parser/ParserEditDialog.h"
#include "parser/csv/ParserCSV.h"
#include "parser/dbf/ParserDBF.h"
#include "parser/odbc/ParserODBC.h"
#include "shared/FilePathSplitter.h"
#include "shared/TextConv.h"
#include "support/TempDir.h"

namespace {

using kv::platform::eMessageAnswer;
using kv::platform::eMessageIcon;
using kv::test::FakeDesktop;
using kv::test::TempDir;

// Braced upper-case text is the form in which a scheme keeps its ParserGUID, so the tests can
// compare these strings directly.
const std::string kCsv = GuidToBracedUpperString(CParserCSV::Guid);
const std::string kDbf = GuidToBracedUpperString(CParserDBF::Guid);
const std::string kOdbc = GuidToBracedUpperString(CParserODBC::Guid);

// Takes the narrow form of the path to be UTF-8.
std::wstring W(const std::filesystem::path& p)
{
    return Utf8ToWide(p.string());
}

// A field-mapping dialog that records what the editor asked of it and
// writes a mark into the scheme's Data, as a save would.
struct FakeMappingDialog : IParserEditDialog {
    // Static, because MapFields gets the dialog from the registered factory and the test never
    // holds the object. The values outlive each dialog, so a test resets the counter before it
    // counts.
    static inline int opened = 0;
    static inline CParserSchemesItem* scheme = nullptr;
    void SetScheme(CParserSchemesItem* s) override { scheme = s; }
    int DoModal() override
    {
        ++opened;
        if (scheme)
            scheme->SetData(std::string("{\"Bind\":{}}"));
        return 1;
    }
};

class BinderEdit : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The file is new for each test, so the IDs handed out start at 1.
        db = std::make_unique<SQLite::Database>((dir / "schemes.db3").string(),
                                                SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE);
        db->exec("create table ParserSchemes (ID INTEGER PRIMARY KEY, Name TEXT, Type INTEGER DEFAULT 0, "
                 "TeplateFileName TEXT, ParserGUID TEXT, Data BLOB);");
    }

    // A table with two loaders: a mapped CSV sales loader and a new one.
    void TwoLoaders()
    {
        // This model is gone when the function returns, so a test has to load its own from the
        // table. The loaders get the IDs 1 and 2, which the tests use as plain numbers.
        CBinderEditModel model(*db);
        CParserSchemesItem* sales = model.AddNew(L"Продажи аптеки");
        model.SetLoader(sales->ID, 0);
        model.SetType(sales->ID, 0);
        // Comes after SetType, because a change of type clears the mapping.
        sales->SetData(std::string("{\"Bind\":{\"Parser\":\"x\"}}"));
        model.AddNew(L"Новый");
        model.Save();
    }

    // Counts what is in the table, not the items of a model, and so shows whether a Save has
    // happened.
    int64_t Rows()
    {
        return db->execAndGet("select count(*) from ParserSchemes").getInt64();
    }

    // Declared before the database: members are destroyed in reverse order, so the file is closed
    // before its folder object goes.
    TempDir dir;
    std::unique_ptr<SQLite::Database> db;
    FakeDesktop desktop;
};

}  // namespace

TEST_F(BinderEdit, LoaderTypesAndWhatIsShownForALoader)
{
    TwoLoaders();
    CBinderEditModel model(*db);
    model.Load();
    ASSERT_EQ(model.LoaderItems.size(), 3u);
    // SetLoader takes an index into this list, hence 0 for CSV and 1 for DBF in the tests.
    EXPECT_EQ(model.ParserGuids, (std::vector<std::string>{kCsv, kDbf, kOdbc}));
    EXPECT_EQ(model.LoaderItems[2], L"ParserODBC (Импорт данных из источников через ODBC интерфейс)");

    // An ID of -1 means that no loader is selected: the fields are disabled, and loader and type
    // are -1 as well.
    const auto none = model.Show(-1);
    EXPECT_FALSE(none.enabled);
    EXPECT_EQ(none.loader, -1);
    EXPECT_EQ(none.type, -1);
    const auto sales = model.Show(1);
    EXPECT_TRUE(sales.enabled);
    EXPECT_EQ(sales.name, L"Продажи аптеки");
    EXPECT_EQ(sales.loader, 0);
    EXPECT_EQ(sales.type, 0);
    // A new loader can be edited but has no loader or type yet, and both are still -1 after being
    // saved and loaded again.
    const auto fresh = model.Show(2);
    EXPECT_TRUE(fresh.enabled);
    EXPECT_EQ(fresh.loader, -1);
    EXPECT_EQ(fresh.type, -1);
}

TEST_F(BinderEdit, ChangingTheTypeDropsTheMappingChangingTheLoaderKeepsIt)
{
    TwoLoaders();
    CBinderEditModel model(*db);
    model.Load();
    CParserSchemesItem* sales = model.Store.FindById(1);
    sales->TeplateFileName = L"/tmp/x.csv";
    // Choosing the loader the scheme already has leaves the mapping alone.
    model.SetLoader(1, 0);
    EXPECT_FALSE(sales->Data.empty());
    // Another loader keeps the mapping and the template; another type drops
    // the mapping.
    const auto data = sales->Data;
    model.SetLoader(1, 1);
    EXPECT_EQ(sales->ParserGUID, kDbf);
    EXPECT_EQ(sales->Data, data);
    EXPECT_EQ(sales->TeplateFileName, L"/tmp/x.csv");
    sales->SetData(std::string("{}"));
    // The type goes from 0 to 4, so the mapping stored just above is dropped.
    model.SetType(1, 4);
    EXPECT_EQ(sales->Type, 4);
    EXPECT_TRUE(sales->Data.empty());
    // Types run from 0 to 5, so 6 is refused and the 4 stays.
    model.SetType(1, 6);
    EXPECT_EQ(sales->Type, 4);
}

TEST_F(BinderEdit, NamesMustBeFilledAndUnique)
{
    TwoLoaders();
    CBinderEditModel model(*db);
    model.Load();
    // The second argument is the ID of the loader being named. It is left out of the comparison,
    // so loader 2 may keep its own name, while -1 compares with all the loaders.
    EXPECT_EQ(model.NameProblem(L"", -1), L"Имя загрузчика не может быть пустым.");
    // Spaces alone count as empty.
    EXPECT_EQ(model.NameProblem(L"  ", -1), L"Имя загрузчика не может быть пустым.");
    EXPECT_EQ(model.NameProblem(L"Новый", -1),
              L"Загрузчик с именем \"Новый\" уже есть. Имя загрузчика должно быть уникальным.");
    EXPECT_EQ(model.NameProblem(L"Новый", 2), L"");
    EXPECT_EQ(model.NameProblem(L"Остатки", -1), L"");
    // An ID of -1 means that no name has a problem.
    EXPECT_EQ(model.CheckNames().id, -1);
    model.SetName(2, L"Продажи аптеки");
    // Both loaders now have the same name, and the first of the pair is the one reported.
    EXPECT_EQ(model.CheckNames().id, 1);
    model.SetName(2, L"");
    EXPECT_EQ(model.CheckNames().id, 2);
    EXPECT_EQ(model.CheckNames().message, L"Имя загрузчика не может быть пустым.");
}

TEST_F(BinderEdit, EditsReachTheTableOnlyOnSave)
{
    TwoLoaders();
    {
        // This model goes out of scope without a Save, so none of its edits may reach the table.
        CBinderEditModel model(*db);
        model.Load();
        model.Remove(1);
        CParserSchemesItem* added = model.AddNew(L"Третий");
        // One item is left after the removal, yet the new ID is 3: it follows the highest ID, 2,
        // and not the number of items, which would give 2 again.
        EXPECT_EQ(added->ID, 3);
        EXPECT_EQ(added->Type, -1);
        EXPECT_TRUE(model.Rename(2, L"Переименован"));
        // An unknown ID is reported as false.
        EXPECT_FALSE(model.Rename(9, L"Нет"));
    }
    EXPECT_EQ(Rows(), 2);
    EXPECT_EQ(db->execAndGet("select Name from ParserSchemes where ID = 2").getString(), WideToUtf8(L"Новый"));
    CBinderEditModel model(*db);
    model.Load();
    model.Remove(1);
    model.Rename(2, L"Переименован");
    model.Save();
    // Save removes as well as updates: the row of loader 1 is gone, and the only one left has the
    // new name.
    EXPECT_EQ(Rows(), 1);
    EXPECT_EQ(db->execAndGet("select Name from ParserSchemes").getString(), WideToUtf8(L"Переименован"));
}

TEST_F(BinderEdit, FieldMappingOpensTheRegisteredDialogOfTheLoaderType)
{
    TwoLoaders();
    CBinderEditModel model(*db);
    model.Load();
    // The counter is static, so it may still hold the value from an earlier run.
    FakeMappingDialog::opened = 0;
    // No dialog registered for the type yet.
    RegisterParserEditDialog(kCsv, nullptr);
    // Registering an empty factory takes the entry away. Loader 1 has a type and a GUID here, so
    // the missing dialog is the only reason for the refusal.
    EXPECT_FALSE(model.MapFields(1, nullptr));
    RegisterParserEditDialog(kCsv, [](QWidget*) { return std::make_unique<FakeMappingDialog>(); });
    EXPECT_TRUE(model.CanMapFields(1));
    EXPECT_TRUE(model.MapFields(1, nullptr));
    EXPECT_EQ(FakeMappingDialog::opened, 1);
    // The dialog is given the stored item itself and not a copy, so what it writes is in the model
    // at once.
    EXPECT_EQ(FakeMappingDialog::scheme, model.Store.FindById(1));
    EXPECT_EQ(model.Store.FindById(1)->GetDataText(), "{\"Bind\":{}}");
    // A loader without a type, or without a loader type, opens nothing.
    EXPECT_FALSE(model.CanMapFields(2));
    EXPECT_FALSE(model.MapFields(2, nullptr));
    // The type alone is not enough, as loader 2 still has no ParserGUID.
    model.SetType(2, 1);
    EXPECT_FALSE(model.MapFields(2, nullptr));
    // A GUID that is filled in but has no registered dialog is refused too.
    model.Store.FindById(2)->ParserGUID = "{00000000-0000-0000-0000-000000000000}";
    EXPECT_FALSE(model.MapFields(2, nullptr));
    EXPECT_FALSE(model.MapFields(-1, nullptr));
    // Still one, so none of the refused calls opened a dialog.
    EXPECT_EQ(FakeMappingDialog::opened, 1);
    // The registration is not part of the fixture and would otherwise carry over to later tests in
    // the same process.
    RegisterParserEditDialog(kCsv, nullptr);
}

TEST_F(BinderEdit, ExportAsksForTheFileAndReportsAFailedWrite)
{
    TwoLoaders();
    CBinderEditModel model(*db);
    model.Load();
    // Without a selected loader the export ends before it asks for a file, so the list of dialogs
    // stays empty.
    EXPECT_FALSE(model.Export(-1, nullptr));
    EXPECT_TRUE(desktop.files.asked.empty());

    desktop.files.AnswerPath(W(dir / "sales.json"));
    ASSERT_TRUE(model.Export(1, nullptr));
    ASSERT_EQ(desktop.files.asked.size(), 1u);
    const auto& asked = desktop.files.asked[0];
    EXPECT_TRUE(asked.save);
    // The suggested file name is the loader's name with the extension added.
    EXPECT_EQ(asked.initialFileName, L"Продажи аптеки.json");
    EXPECT_EQ(asked.defaultExtension, L".json");
    ASSERT_EQ(asked.filters.size(), 1u);
    EXPECT_EQ(asked.filters[0].first, L"Схема загрузкика");
    EXPECT_EQ(asked.filters[0].second, L"*.json");
    EXPECT_EQ(asked.flags, kv::platform::OFN_OVERWRITEPROMPT | kv::platform::OFN_PATHMUSTEXIST |
                               kv::platform::OFN_CREATEPROMPT | kv::platform::OFN_NOREADONLYRETURN);
    EXPECT_TRUE(std::filesystem::exists(dir / "sales.json"));
    EXPECT_TRUE(desktop.messages.Shown().empty());

    // Cancel writes nothing and says nothing.
    EXPECT_FALSE(model.Export(1, nullptr));
    EXPECT_TRUE(desktop.messages.Shown().empty());

    // The folder does not exist, so the write fails after the user has chosen a path. That is
    // reported with the full path, unlike a cancel.
    const std::wstring bad = W(dir / "no-folder" / "sales.json");
    desktop.files.AnswerPath(bad);
    EXPECT_FALSE(model.Export(1, nullptr));
    ASSERT_EQ(desktop.messages.Shown().size(), 1u);
    EXPECT_EQ(desktop.messages.Shown()[0].icon, eMessageIcon::Error);
    EXPECT_EQ(desktop.messages.Shown()[0].caption, L"Подтвердите действие");
    EXPECT_EQ(desktop.messages.Shown()[0].text, L"При экспорте произошла ошибка: не удалось записать файл " + bad);
}

TEST_F(BinderEdit, ImportReportsErrorsAsksAndAddsWithTheNextId)
{
    TwoLoaders();
    CBinderEditModel model(*db);
    model.Load();
    // Writes the file that the successful imports further down read back.
    desktop.files.AnswerPath(W(dir / "sales.json"));
    ASSERT_TRUE(model.Export(1, nullptr));

    // Cancel in the file dialog ends the command.
    EXPECT_EQ(model.Import(nullptr), -1);
    // The first entry is the export's save dialog, so the import's is at index 1.
    ASSERT_EQ(desktop.files.asked.size(), 2u);
    const auto& asked = desktop.files.asked[1];
    EXPECT_FALSE(asked.save);
    EXPECT_EQ(asked.initialFileName, L"*.json");
    EXPECT_EQ(asked.flags, kv::platform::OFN_FILEMUSTEXIST | kv::platform::OFN_PATHMUSTEXIST |
                               kv::platform::OFN_NOREADONLYRETURN);
    EXPECT_TRUE(desktop.messages.Shown().empty());

    struct Bad {
        std::string content;
        std::wstring error;
    };
    // The three documents fail in different ways: Data is missing, Type is text instead of a
    // number, and Type is 6 although the last kind is 5.
    const Bad bads[] = {
        {"{\"Parser\":\"{X}\",\"Name\":\"QQ==\",\"TeplateFileName\":\"\",\"Type\":0}", L"Отсутствует значение: Data"},
        {"{\"Parser\":\"{X}\",\"Name\":\"QQ==\",\"TeplateFileName\":\"\",\"Type\":\"2\",\"Data\":\"\"}",
         L"Не верный тип для: Type"},
        {"{\"Parser\":\"{X}\",\"Name\":\"QQ==\",\"TeplateFileName\":\"\",\"Type\":6,\"Data\":\"\"}",
         L"Не верное значение: Type"},
    };
    for (const Bad& b : bads) {
        // The stream is a temporary and closes at the end of the statement, so the file is
        // complete before the import opens it.
        std::ofstream(dir / "bad.json", std::ios::binary | std::ios::trunc) << b.content;
        desktop.files.AnswerPath(W(dir / "bad.json"));
        EXPECT_EQ(model.Import(nullptr), -1);
        // The list of shown messages keeps growing through the test, so the latest one is at the
        // back.
        const auto shown = desktop.messages.Shown();
        ASSERT_FALSE(shown.empty());
        EXPECT_EQ(shown.back().text, L"При импорте произошла ошибка: " + b.error);
        EXPECT_EQ(shown.back().icon, eMessageIcon::Error);
        EXPECT_EQ(shown.back().caption, L"Подтвердите действие");
    }
    // The error messages are still in the list, so the question is checked as one more than this
    // count.
    const size_t before = desktop.messages.Shown().size();

    // No: nothing added.
    desktop.files.AnswerPath(W(dir / "sales.json"));
    // An import of a readable file asks twice, first for the path and then for consent, so both
    // answers are queued.
    desktop.messages.Answer(eMessageAnswer::No);
    EXPECT_EQ(model.Import(nullptr), -1);
    ASSERT_EQ(desktop.messages.Shown().size(), before + 1);
    const auto question = desktop.messages.Shown().back();
    EXPECT_EQ(question.text, L"Добавить в список загрузчик с именем \"Продажи аптеки\" и типом \"продажи\"?");
    EXPECT_EQ(question.icon, eMessageIcon::Question);
    EXPECT_EQ(question.buttons, kv::platform::eMessageButtons::YesNo);
    EXPECT_EQ(model.Store.Items.size(), 2u);

    // Yes, twice: two loaders of the same name with new IDs and the same scheme.
    for (int64_t expected : {3, 4}) {
        desktop.files.AnswerPath(W(dir / "sales.json"));
        desktop.messages.Answer(eMessageAnswer::Yes);
        EXPECT_EQ(model.Import(nullptr), expected);
        // Looked up afresh in each round by the ID that Import returned.
        const CParserSchemesItem* imported = model.Store.FindById(static_cast<int>(expected));
        ASSERT_NE(imported, nullptr);
        EXPECT_EQ(imported->Name, L"Продажи аптеки");
        EXPECT_EQ(imported->ParserGUID, kCsv);
        EXPECT_EQ(imported->Type, 0);
        EXPECT_EQ(imported->Data, model.Store.FindById(1)->Data);
    }
    EXPECT_EQ(Rows(), 2);  // nothing saved yet
}

TEST(BinderEditTexts, ImportQuestionNamesTheKindInTheGenitive)
{
    CParserSchemesItem scheme;
    scheme.Name = L"Склад";
    // The place in the array is the Type value, 0 to 5, so the order of the words must follow the
    // numbering of the types.
    const wchar_t* const genitives[] = {L"продажи", L"закупки", L"справочника товаров", L"справочника поставщиков",
                                        L"остатков", L"справочника подразделений"};
    for (int type = 0; type <= 5; ++type) {
        scheme.Type = type;
        EXPECT_EQ(CBinderEditModel::ImportQuestion(scheme),
                  L"Добавить в список загрузчик с именем \"Склад\" и типом \"" + std::wstring(genitives[type]) + L"\"?");
    }
}

// A delimited-text loader created, mapped, saved, reloaded, exported and
// imported back through the models, against a real file and database.
TEST_F(BinderEdit, DelimitedTextLoaderFromCreationToImport)
{
    std::ofstream(dir / "sales.csv") << "CODE\tQTY\n17\t5\n";
    // Kept outside the block, because the scheme pointer is of no use once the first editor is
    // gone.
    int64_t id = -1;
    {
        CBinderEditModel editor(*db);
        editor.Load();
        CParserSchemesItem* scheme = editor.AddNew(L"Склад");
        id = scheme->ID;
        editor.SetLoader(id, 0);
        editor.SetType(id, 3);  // suppliers: Name and Code required

        CParserCSVMappingModel mapping;
        // The mapping model works on the item in the editor's Store, so the editor has to outlive
        // it.
        mapping.SetScheme(scheme);
        mapping.Open();
        mapping.OnHeaderLineChanged(0);
        mapping.OnFirstDataLineChanged(1);
        mapping.TemplateFile = W(dir / "sales.csv");
        // Refresh reads the columns from the template file, so the path and the line numbers have
        // to be set first. An empty text means success.
        ASSERT_EQ(mapping.Refresh(), L"");
        // The second argument is a place in the box's list, where 0 stands for not assigned; so 1
        // is [CODE] and 2 is [QTY].
        mapping.Choose(0, 1);  // Name <- CODE
        mapping.Choose(1, 2);  // Code <- QTY
        ASSERT_TRUE(mapping.CheckTargetFields());
        // The order matters: the mapping first writes itself into the scheme, and only then does
        // the editor write the scheme to the table. The other way round the row would be stored
        // without the mapping.
        mapping.Save();
        editor.Save();
    }
    // A new editor, so the scheme exported below comes from the table and not from memory.
    CBinderEditModel editor(*db);
    editor.Load();
    const CParserSchemesItem* saved = editor.Store.FindById(static_cast<int>(id));
    ASSERT_NE(saved, nullptr);
    desktop.files.AnswerPath(W(dir / "s.json"));
    ASSERT_TRUE(editor.Export(id, nullptr));
    // The same path again, so the import reads back what was just exported.
    desktop.files.AnswerPath(W(dir / "s.json"));
    desktop.messages.Answer(eMessageAnswer::Yes);
    const int64_t copy = editor.Import(nullptr);
    ASSERT_GT(copy, id);
    const CParserSchemesItem* imported = editor.Store.FindById(static_cast<int>(copy));
    EXPECT_EQ(imported->Data, saved->Data);
    EXPECT_EQ(imported->TeplateFileName, saved->TeplateFileName);
    EXPECT_EQ(imported->Type, 3);

    CParserCSVMappingModel reopened;
    // SetScheme takes a pointer to a scheme it may change, while the imported item is held as
    // const, so a copy is used.
    CParserSchemesItem copyOfImported = *imported;
    reopened.SetScheme(&copyOfImported);
    reopened.Open();
    // No Refresh is called on this model; Open alone brings back the column list and the choices 1
    // and 2 made before the export.
    EXPECT_EQ(reopened.Box(0).items, (std::vector<std::wstring>{L"Не назначено", L"[CODE]", L"[QTY]"}));
    EXPECT_EQ(reopened.Box(0).selected, 1);
    EXPECT_EQ(reopened.Box(1).selected, 2);
}
