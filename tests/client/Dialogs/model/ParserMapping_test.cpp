/*
 * Drives the field mapping models for CSV, dBase and ODBC sources the way a dialog would, without
 * showing one. The usual path is SetScheme, Open, a preview that fills the boxes with source
 * columns, a choice for the target fields, CheckTargetFields and then Save, which writes the
 * binding into the scheme. A second model opened on the same scheme, and for CSV and dBase an
 * import parser too, then show that the saved data is enough by itself. Stock notes and code page
 * lists are checked separately. The scheme object is shared by pointer, so it must outlive the
 * models using it.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "Dialogs/model/ParserMapping.h"
#include "KVResourceDataWorker.h"
#include "SQLiteCpp/SQLiteCpp.h"
#include "client/parser/DbfBuilder.h"
#include "parser/csv/ParserCSV.h"
#include "parser/dbf/ParserDBF.h"
#include "parser/odbc/OdbcSecrets.h"
#include "parser/odbc/ParserODBC.h"
#include "shared/FilePathSplitter.h"
#include "shared/TextConv.h"
#include "support/OdbcTestDriver.h"
#include "support/TempDir.h"

namespace {

using kv::test::TempDir;

// Takes the path's bytes as UTF-8, which is what the models' wide file names are compared with.
std::wstring W(const std::filesystem::path& p)
{
    return Utf8ToWide(p.string());
}

void WriteFile(const std::filesystem::path& path, const std::string& bytes)
{
    // Binary mode keeps line ends and code page bytes as given. The temporary stream closes at the
    // end of the statement, so the file is complete when a test opens it.
    std::ofstream(path, std::ios::binary) << bytes;
}

// The type decides which target fields the model offers: the tests see ten for type 0 and six for
// type 4. The parser's GUID is stored as braced upper-case text.
CParserSchemesItem NewScheme(int type, const GUID& guid)
{
    CParserSchemesItem scheme;
    scheme.ID = 1;
    scheme.Name = L"Остатки аптеки";
    scheme.Type = type;
    scheme.ParserGUID = GuidToBracedUpperString(guid);
    return scheme;
}

// Chooses, for each named target field, the box item whose text begins with
// the bracketed column name.
void ChooseColumns(CParserMappingModel& model, const std::vector<std::pair<std::wstring, std::wstring>>& choices)
{
    for (const auto& [field, column] : choices) {
        bool found = false;
        for (size_t i = 0; i < model.KindCount(); ++i) {
            if (model.KindField(i).Name != field)
                continue;
            const auto& items = model.Box(i).items;
            // Item 0 is the "not assigned" entry, so the search starts at 1. Comparing up to the
            // closing bracket matches both the preview form "[DT] - 2024-03-01" and the reopened
            // form "[DT]", and keeps a longer name with the same beginning from matching.
            for (size_t k = 1; k < items.size(); ++k)
                if (items[k].rfind(L"[" + column + L"]", 0) == 0) {
                    model.Choose(i, static_cast<int>(k));
                    found = true;
                }
        }
        // A failed ASSERT leaves only this helper; the calling test runs on, and its later checks
        // then fail as well.
        ASSERT_TRUE(found) << WideToUtf8(field) << " " << WideToUtf8(column);
    }
}

size_t KindIndex(const CParserMappingModel& model, const std::wstring& name)
{
    for (size_t i = 0; i < model.KindCount(); ++i)
        if (model.KindField(i).Name == name)
            return i;
    // Marks the test as failed but still returns a usable index, so a misspelt name is reported by
    // its text and the caller goes on with field 0.
    ADD_FAILURE() << WideToUtf8(name);
    return 0;
}

// The bindings that are enough for a type 4 scheme to pass the check. PriceRetail is left out on
// purpose, as tests rely on it being optional.
const std::vector<std::pair<std::wstring, std::wstring>> kStockChoices = {
    {L"StockBalanceDate", L"DT"}, {L"DepartmentCode", L"DEP"}, {L"GoodsCode", L"GOODS"}, {L"Quantity", L"QTY"}};

}  // namespace

TEST(StockNote, TemplateIsFilledOnlyWithAnIntegerThenAText)
{
    struct Case {
        std::wstring format;
        bool rich;
        std::wstring text;
    };
    // A template is filled only if its placeholders are exactly one plain integer and then one %s;
    // "%%" is a literal percent sign and does not count. Anything else, such as a width in "%5d",
    // swapped order or a stray "%" at the end, comes back unchanged with rich off, so no
    // placeholder is ever formatted without a matching argument.
    const Case cases[] = {
        {L"<p style='font-size:%dpx;color:%s'>x</p>", true, L"<p style='font-size:13px;color:blue'>x</p>"},
        {L"%i %s", true, L"13 blue"},
        {L"100%% %d %s", true, L"100% 13 blue"},
        {L"%s %d", false, L"%s %d"},
        {L"%d only", false, L"%d only"},
        {L"no placeholders", false, L"no placeholders"},
        {L"%d %s %s", false, L"%d %s %s"},
        {L"%d %x %s", false, L"%d %x %s"},
        {L"%5d %s", false, L"%5d %s"},
        {L"%d %s %", false, L"%d %s %"},
    };
    for (const Case& c : cases) {
        const CStockNote note = FormatStockNote(c.format, 13, L"blue");
        EXPECT_EQ(note.rich, c.rich) << WideToUtf8(c.format);
        EXPECT_EQ(note.text, c.text) << WideToUtf8(c.format);
    }
}

TEST(StockNote, ArchiveNotesAreValidTemplatesShownForStockOnly)
{
    // Reads the notes from the real archive in the binary directory, so a note edited into a
    // template that no longer fits makes the rich check fail.
    CKVResourceDataWorker archive(CKVResourceDataWorker::DefaultPassword(),
                                  Utf8ToWide(std::string(KV_BINARY_DIR) + "/bin/"));
    for (const wchar_t* entry :
         {L"/Str/BinderCSVdlgStocks.txt", L"/Str/BinderDBFdlgStocks.txt", L"/Str/BinderODBCdlgStocks.txt"}) {
        const CStockNote stock = LoadStockNote(&archive, entry, 4);
        EXPECT_TRUE(stock.rich) << WideToUtf8(entry);
        EXPECT_NE(stock.text.find(L"font-size:13px"), std::wstring::npos);
        EXPECT_NE(stock.text.find(L"color:blue"), std::wstring::npos);
        EXPECT_NE(stock.text.find(L"остат"), std::wstring::npos);
        // Kind 4 is the stock scheme; the other kinds get an empty note from the same entry.
        for (int kind : {0, 1, 2, 3, 5})
            EXPECT_TRUE(LoadStockNote(&archive, entry, kind).text.empty());
    }
    EXPECT_TRUE(LoadStockNote(&archive, L"/Str/NoSuchNote.txt", 4).text.empty());
}

TEST(CodePages, BoxTextsAndTheLoadersPage)
{
    // The size is asserted first because the next line indexes the list directly.
    ASSERT_EQ(DelimitedTextCodePages().size(), 14u);
    EXPECT_EQ(DelimitedTextCodePages()[3].BoxText(), L"1251 - windows-1251 (ANSI Cyrillic; Cyrillic (Windows))");
    EXPECT_EQ(CodePageBoxIndex(DelimitedTextCodePages(), 866), 1);
    EXPECT_EQ(CodePageBoxIndex(DelimitedTextCodePages(), 65001), 13);
    // Page 0 (none given) and page 437 (not in the list) both land on 3, the windows-1251 entry,
    // so the box has a selection in either case.
    EXPECT_EQ(CodePageBoxIndex(DelimitedTextCodePages(), 0), 3);
    EXPECT_EQ(CodePageBoxIndex(DelimitedTextCodePages(), 437), 3);
    ASSERT_EQ(DBaseCodePages().size(), 2u);
    EXPECT_EQ(CodePageBoxIndex(DBaseCodePages(), 866), 0);
    EXPECT_EQ(CodePageBoxIndex(DBaseCodePages(), 0), 1);
}

// Gives each test its own folder with a small stock table. dir is a member, so it exists before
// SetUp builds the path inside it.
class CsvMapping : public ::testing::Test {
protected:
    void SetUp() override
    {
        file = dir / "stock.csv";
        WriteFile(file, "DT;DEP;GOODS;QTY;PRICE\n2024-03-01;7;A-1;5;12.5\n2024-03-01;7;B-2;3;1\n");
    }

    // A stock loader split at ";" with the header on line 0, previewed.
    void Preview(CParserCSVMappingModel& model)
    {
        // The page is set up before the refresh and before columns are chosen, because a page
        // change throws away bindings and boxes.
        model.OnDelimiterChanged(";");
        model.OnHeaderLineChanged(0);
        model.OnFirstDataLineChanged(1);
        model.TemplateFile = W(file);
        ASSERT_EQ(model.Refresh(), L"");
    }

    TempDir dir;
    std::filesystem::path file;
};

TEST_F(CsvMapping, NewSchemeHasEmptyBoxesUntilThePreview)
{
    CParserSchemesItem scheme = NewScheme(0, CParserCSV::Guid);
    CParserCSVMappingModel model;
    model.SetScheme(&scheme);
    model.Open();
    EXPECT_EQ(model.Title(), L"Настройка соответствия полей (Остатки аптеки)");
    ASSERT_EQ(model.KindCount(), 10u);
    for (size_t i = 0; i < model.KindCount(); ++i)
        EXPECT_TRUE(model.Box(i).items.empty());
    EXPECT_EQ(model.PageFirstDataLine(), 0);
    EXPECT_EQ(model.PageHeaderLine(), -1);
    EXPECT_EQ(model.PageDelimiter(), L"\\t");
    EXPECT_EQ(model.CodePageIndex, 3);
}

TEST_F(CsvMapping, PreviewCheckSaveAndReopen)
{
    CParserSchemesItem scheme = NewScheme(4, CParserCSV::Guid);
    CParserCSVMappingModel model;
    model.SetScheme(&scheme);
    model.Open();
    ASSERT_EQ(model.KindCount(), 6u);
    Preview(model);
    // The "not assigned" entry comes first, then one item for each column in file order with its
    // value from the first data line. Hence a column's box index is its zero-based position plus
    // one.
    const std::vector<std::wstring> expected = {L"Не назначено",    L"[DT] - 2024-03-01", L"[DEP] - 7",
                                                L"[GOODS] - A-1",   L"[QTY] - 5",         L"[PRICE] - 12.5"};
    for (size_t i = 0; i < model.KindCount(); ++i) {
        EXPECT_EQ(model.Box(i).items, expected);
        // The preview offers columns but picks none, even where a name looks fitting.
        EXPECT_EQ(model.Box(i).selected, -1);
    }

    // Nothing chosen: every required field fails with the error tip.
    EXPECT_FALSE(model.CheckTargetFields());
    const size_t quantity = KindIndex(model, L"Quantity");
    // Tip kind 1 is the error and 3 the passed state. PriceRetail, equally unchosen, gets 3
    // because the field is optional.
    EXPECT_EQ(model.TipFor(quantity).kind, 1);
    EXPECT_EQ(model.TipFor(quantity).text, L"Ошибка\nНе выбрано сопоставление с данными");
    EXPECT_EQ(model.TipFor(KindIndex(model, L"PriceRetail")).kind, 3);

    ChooseColumns(model, kStockChoices);
    ASSERT_TRUE(model.CheckTargetFields());
    EXPECT_EQ(model.TipFor(quantity).text, L"Проверка пройдена\nДанные выбраны");
    // Index 13 is UTF-8, page 65001. Unlike a new delimiter, a new code page leaves the chosen
    // columns in place: the reopened model still finds them.
    model.SetCodePageIndex(13);
    model.Save();
    EXPECT_EQ(scheme.TeplateFileName, W(file));
    ASSERT_FALSE(scheme.Data.empty());

    // Reopened: one bracketed item per saved binding, each field's column
    // selected again, the page and the code page as saved.
    CParserCSVMappingModel again;
    again.SetScheme(&scheme);
    again.Open();
    // Without a preview there are no sample values, and PRICE is gone since no field was bound to
    // it. GOODS is the third binding, so its field shows 3; QTY shows 4.
    const std::vector<std::wstring> saved = {L"Не назначено", L"[DT]", L"[DEP]", L"[GOODS]", L"[QTY]"};
    EXPECT_EQ(again.Box(KindIndex(again, L"GoodsCode")).items, saved);
    EXPECT_EQ(again.Box(KindIndex(again, L"GoodsCode")).selected, 3);
    EXPECT_EQ(again.Box(KindIndex(again, L"Quantity")).selected, 4);
    EXPECT_EQ(again.Box(KindIndex(again, L"PriceRetail")).selected, -1);
    EXPECT_EQ(again.PageDelimiter(), L";");
    EXPECT_EQ(again.PageHeaderLine(), 0);
    EXPECT_EQ(again.PageFirstDataLine(), 1);
    EXPECT_EQ(again.CodePageIndex, 13);
    EXPECT_EQ(again.TemplateFile, W(file));

    // The saved scheme loads into an import parser and reads the file.
    CParserCSV parser;
    // The parser knows the scheme only through its JSON, so delimiter, header line and columns
    // must have been saved for the next steps to work.
    ASSERT_TRUE(parser.Binder->LoadFromJsonText(scheme.GetDataText()));
    ASSERT_TRUE(parser.Open(W(file)));
    CParserRow* raw = nullptr;
    ASSERT_TRUE(parser.ReadRow(&raw));
    // ReadRow hands the row over as a raw pointer; the caller owns it and frees it through the
    // unique_ptr.
    std::unique_ptr<CParserRow> row(raw);
    const auto* goods = parser.Binder->FindColumnByTargetName("GoodsCode");
    ASSERT_NE(goods, nullptr);
    // The types come with the saved binding: "A-1" has to stay text, while the quantity is read as
    // an integer.
    EXPECT_EQ(goods->DataType, eValueType::String);
    const auto* qty = parser.Binder->FindColumnByTargetName("Quantity");
    ASSERT_NE(qty, nullptr);
    EXPECT_EQ(qty->DataType, eValueType::Integer);
    std::vector<std::string> texts;
    for (size_t i = 0; i < row->Size(); ++i)
        texts.push_back(row->GetText(static_cast<int>(i)));
    // Four texts, not five: the unbound PRICE value is not part of the row. The header line has
    // been skipped as well.
    EXPECT_EQ(texts, (std::vector<std::string>{"2024-03-01", "7", "A-1", "5"}));
}

TEST_F(CsvMapping, OneColumnForTwoFieldsIsRefusedWithAClearTip)
{
    CParserSchemesItem scheme = NewScheme(4, CParserCSV::Guid);
    CParserCSVMappingModel model;
    model.SetScheme(&scheme);
    model.Open();
    Preview(model);
    ChooseColumns(model, kStockChoices);
    // QTY already belongs to Quantity from the line before, so this makes a second claim on the
    // same column.
    ChooseColumns(model, {{L"PriceRetail", L"QTY"}});
    EXPECT_FALSE(model.CheckTargetFields());
    const size_t retail = KindIndex(model, L"PriceRetail");
    EXPECT_EQ(model.TipFor(retail).kind, 1);
    EXPECT_EQ(model.TipFor(retail).text, L"Ошибка\nЭтот столбец уже выбран для поля «Количество»");
    // Only the later field carries the error, and its text names the earlier one; Quantity keeps
    // its passed tip.
    EXPECT_EQ(model.TipFor(KindIndex(model, L"Quantity")).kind, 3);
    // Entry 0 takes the choice back. PriceRetail may stay empty, so the check passes again.
    model.Choose(retail, 0);
    EXPECT_TRUE(model.CheckTargetFields());
}

TEST_F(CsvMapping, PageChangesDropTheBindingsAndTheBoxes)
{
    CParserSchemesItem scheme = NewScheme(4, CParserCSV::Guid);
    CParserCSVMappingModel model;
    model.SetScheme(&scheme);
    model.Open();
    Preview(model);
    ChooseColumns(model, kStockChoices);
    int told = 0;
    // Hooked up after the preview and the choices, so the count covers the delimiter change alone.
    // A single change must notify once, not once for each box.
    model.OnBoxesChanged = [&told] { ++told; };
    model.OnDelimiterChanged(",");
    EXPECT_EQ(told, 1);
    EXPECT_TRUE(model.Binder().Columns.empty());
    EXPECT_EQ(model.PreviewRow, nullptr);
    for (size_t i = 0; i < model.KindCount(); ++i) {
        EXPECT_TRUE(model.Box(i).items.empty());
        EXPECT_EQ(model.Box(i).selected, -1);
    }
    // With the bindings gone, the required fields are open again and the old choices cannot slip
    // through the check.
    EXPECT_FALSE(model.CheckTargetFields());
}

TEST_F(CsvMapping, MissingTemplateIsReportedAndChangesNothing)
{
    CParserSchemesItem scheme = NewScheme(4, CParserCSV::Guid);
    CParserCSVMappingModel model;
    model.SetScheme(&scheme);
    model.Open();
    Preview(model);
    // A folder, a missing file and an empty path all get the same message, with the path as it was
    // given. The six items of the earlier preview must survive each failed refresh.
    for (const std::wstring& path : {W(dir.path()), W(dir / "none.csv"), std::wstring()}) {
        model.TemplateFile = path;
        EXPECT_EQ(model.Refresh(), L"Файл " + path + L" не найден");
        EXPECT_EQ(model.Box(0).items.size(), 6u);
    }
}

TEST_F(CsvMapping, LoaderCodePageIsKeptWhenTheBoxIsNotTouched)
{
    CParserCSVBinder binder;
    // 866 is neither the default nor chosen by hand here. It must show up as index 1 on opening
    // and be written back by Save unchanged; falling back to the default would store 1251 and
    // garble the next import.
    binder.SetSourceEncodeCode(866);
    CParserSchemesItem scheme = NewScheme(2, CParserCSV::Guid);
    scheme.SetData(binder.SaveToJson());
    CParserCSVMappingModel model;
    model.SetScheme(&scheme);
    model.Open();
    EXPECT_EQ(model.CodePageIndex, 1);
    model.Save();
    CParserCSVBinder reread;
    ASSERT_TRUE(reread.LoadFromJsonText(scheme.GetDataText()));
    EXPECT_EQ(reread.GetSourceEncodeCode(), 866);
}

TEST(DbfMapping, ATemplateThatIsNoTableIsAnErrorNotAnEmptyPreview)
{
    TempDir dir;
    const auto file = dir / "broken.dbf";
    WriteFile(file, std::string("not a dBase table"));
    CParserSchemesItem scheme = NewScheme(4, CParserDBF::Guid);
    CParserDBFMappingModel model;
    model.SetScheme(&scheme);
    model.Open();
    model.TemplateFile = W(file);
    // Only a non-empty message is required, not its wording. An empty one would mean success, and
    // the user would face boxes without columns and no reason why.
    EXPECT_NE(model.Refresh(), L"");
    EXPECT_FALSE(model.PreviewRow);
}

TEST(DbfMapping, PreviewInTheOemCodePageSaveAndReopen)
{
    TempDir dir;
    kv::test::DbfSpec spec;
    spec.fields = {{"DT", 'C', 10}, {"DEP", 'C', 4}, {"GOODS", 'C', 12}, {"QTY", 'N', 4}};
    // The goods code in code page 866: "Аспирин".
    const std::string oem = "\x80\xe1\xaf\xa8\xe0\xa8\xad";
    // The deleted record comes first, so a preview showing 2024-03-01 proves that it was skipped.
    // QTY is stored right-aligned in four characters and appears trimmed as "5".
    spec.records = {kv::test::DbfRecord(spec.fields, {"deleted", "0", "x", "0"}, true),
                    kv::test::DbfRecord(spec.fields, {"2024-03-01", "7", oem, "   5"})};
    const auto file = dir / "stock.dbf";
    WriteFile(file, kv::test::BuildDbf(spec));

    CParserSchemesItem scheme = NewScheme(4, CParserDBF::Guid);
    CParserDBFMappingModel model;
    model.SetScheme(&scheme);
    model.Open();
    EXPECT_EQ(model.CodePageIndex, 1);
    model.TemplateFile = W(file);
    // Index 0 is page 866. It is set before the refresh so that the goods bytes are decoded with
    // it; the new scheme starts at index 1.
    model.SetCodePageIndex(0);
    ASSERT_EQ(model.Refresh(), L"");
    const std::vector<std::wstring> expected = {L"Не назначено", L"[DT] - 2024-03-01", L"[DEP] - 7",
                                                L"[GOODS] - Аспирин", L"[QTY] - 5"};
    EXPECT_EQ(model.Box(0).items, expected);
    ChooseColumns(model, kStockChoices);
    ASSERT_TRUE(model.CheckTargetFields());
    model.Save();

    CParserDBFMappingModel again;
    again.SetScheme(&scheme);
    again.Open();
    EXPECT_EQ(again.CodePageIndex, 0);  // cp866 stays
    EXPECT_EQ(again.TemplateFile, W(file));
    EXPECT_EQ(again.Box(KindIndex(again, L"GoodsCode")).selected, 3);

    CParserDBF parser;
    ASSERT_TRUE(parser.Binder->LoadFromJsonText(scheme.GetDataText()));
    ASSERT_TRUE(parser.Open(W(file)));
    CParserRow* raw = nullptr;
    ASSERT_TRUE(parser.ReadRow(&raw));
    std::unique_ptr<CParserRow> row(raw);
    // GOODS is field 2 counting from zero, after DT and DEP. The index returned is the one to use
    // on the row.
    const int goods = parser.FindColumnIndex(2);
    ASSERT_GE(goods, 0);
    // The bytes went in as page 866 but decode here with AnsiToWide, so the parser has already
    // converted the text.
    EXPECT_EQ(AnsiToWide(row->GetText(goods)), L"Аспирин");
}

TEST(OdbcMapping, PasswordsAreMaskedAndKeptThroughEdits)
{
    CParserSchemesItem scheme = NewScheme(4, CParserODBC::Guid);
    CParserODBCMappingModel model;
    model.SetScheme(&scheme);
    model.Open();
    CParserODBCBinder& binder = *model.Odbc().GetODBCBinder();
    // Within ODBC braces a semicolon does not end the value and "}}" stands for one brace, so the
    // first password is "se;cr}et". Splitting at each semicolon would show part of it. Both masks
    // have eight stars, whatever the length behind them.
    binder.SetConnectionString("DSN=shop;UID=kassa;PWD={se;cr}}et};Password=two");
    EXPECT_EQ(model.ConnectionText(), L"DSN=shop;UID=kassa;PWD=********;Password=********");

    // The edit's text as shown: the passwords stay.
    model.SetConnectionText(model.ConnectionText());
    // A password put back for its mask is written in braces, so "two" returns as "{two}". One that
    // was typed, as in the next step, stays just as entered.
    EXPECT_EQ(binder.GetConnectionString(), "DSN=shop;UID=kassa;PWD={se;cr}}et};Password={two}");
    // Another source, the masked passwords kept; a new password typed.
    model.SetConnectionText(L"DSN=other;UID=kassa;pwd=********;Password=new");
    EXPECT_EQ(binder.GetConnectionString(), "DSN=other;UID=kassa;pwd={se;cr}}et};Password=new");
    EXPECT_EQ(model.ConnectionText(), L"DSN=other;UID=kassa;pwd=********;Password=********");
    // A mask without a password to stand for stays as typed.
    model.SetConnectionText(L"DSN=x;PWD=********;PWD=********");
    // One stored "pwd" serves the first mask only. The second finds none left, and the value saved
    // under "Password" is not lent to it.
    EXPECT_EQ(binder.GetConnectionString(), "DSN=x;PWD={se;cr}}et};PWD=********");
}

TEST(OdbcMapping, ScriptFromFileAndRefusals)
{
    TempDir dir;
    CParserSchemesItem scheme = NewScheme(4, CParserODBC::Guid);
    CParserODBCMappingModel model;
    model.SetScheme(&scheme);
    model.Open();
    EXPECT_EQ(model.PreviewRefusal(), L"Скрипт для получения данных не задан.");
    model.Odbc().GetODBCBinder()->SetConnectionString("DSN=x");
    // The script is looked at before the connection: this message stays the same with the
    // connection set, and the one about the connection appears only once a script exists.
    EXPECT_EQ(model.PreviewRefusal(), L"Скрипт для получения данных не задан.");

    // Byte C0 is the Cyrillic "А" in windows-1251. The binder keeps the file's bytes, line end
    // included, and only ScriptText decodes them for display.
    WriteFile(dir / "q.sql", "select 1 as \xc0;\r\n");
    EXPECT_TRUE(model.LoadScriptFile(W(dir / "q.sql")));
    EXPECT_EQ(model.Odbc().GetODBCBinder()->GetSqlScript(), "select 1 as \xc0;\r\n");
    EXPECT_FALSE(model.LoadScriptFile(W(dir / "none.sql")));
    EXPECT_FALSE(model.LoadScriptFile(W(dir.path())));
    // Still the first script: the two failed loads above did not replace it.
    EXPECT_EQ(model.ScriptText(), L"select 1 as А;\r\n");
    EXPECT_EQ(model.PreviewRefusal(), L"");
    model.Odbc().GetODBCBinder()->SetConnectionString("");
    EXPECT_EQ(model.PreviewRefusal(), L"Строка подключения не задана.");
}

TEST(OdbcMapping, PreviewThroughTheDriverSaveAndReopen)
{
    // Registered first, because the connection string below refers to the driver by name.
    kv::test::RegisterTestOdbcDriver();
    TempDir dir;
    const std::string database = (dir / "shop.db").string();
    {
        // The block closes this connection, so the table is finished before the ODBC driver opens
        // the same file.
        SQLite::Database db(database, SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE);
        db.exec("create table stock (DT text, DEP text, GOODS text, QTY integer);"
                "insert into stock values ('2024-02-28', '7', 'OLD', 1);"
                "insert into stock values ('2024-03-01', '7', 'A-1', 5);"
                "insert into stock values ('2024-03-02', '8', 'B-2', 3);");
    }
    CParserSchemesItem scheme = NewScheme(4, CParserODBC::Guid);
    CParserODBCMappingModel model;
    model.SetScheme(&scheme);
    model.Open();
    model.SetConnectionText(Utf8ToWide("DRIVER={SQLite3 Kv Test};Database=" + database + ";"));
    // The OLD row of February sorts first but lies outside the range, so seeing A-1 in the preview
    // proves that both dates were filled in. Year-month-day texts compare in date order, which
    // makes the comparison on a text column work.
    model.SetScriptText(L"select DT, DEP, GOODS, QTY from stock where DT >= '%%datefrom' and DT <= '%%dateto' "
                        L"order by DT");
    model.SetDateFormatText(L"%Y-%m-%d");

    // 2024-03-01 .. 2024-03-31
    CParserODBCMappingModel::CPreview preview = model.ReadPreview(DayStartSeconds(19783), DayStartSeconds(19813));
    ASSERT_TRUE(preview.ok) << WideToUtf8(preview.error);
    // Reading and applying are separate steps: the result, rows or error, is carried in the
    // preview object, and the boxes are filled from it here.
    model.ApplyPreview(preview);
    const std::vector<std::wstring> expected = {L"Не назначено", L"[DT] - 2024-03-01", L"[DEP] - 7",
                                                L"[GOODS] - A-1", L"[QTY] - 5"};
    EXPECT_EQ(model.Box(0).items, expected);
    ChooseColumns(model, kStockChoices);
    ASSERT_TRUE(model.CheckTargetFields());
    model.Save();
    // A query has no template file, so the scheme's file name stays empty.
    EXPECT_EQ(scheme.TeplateFileName, L"");

    CParserODBCMappingModel again;
    again.SetScheme(&scheme);
    again.Open();
    EXPECT_EQ(again.DateFormatText(), L"%Y-%m-%d");
    EXPECT_NE(again.ScriptText().find(L"%%datefrom"), std::wstring::npos);
    EXPECT_EQ(again.ConnectionText(), Utf8ToWide("DRIVER={SQLite3 Kv Test};Database=" + database + ";"));
    EXPECT_EQ(again.Box(KindIndex(again, L"Quantity")).selected, 4);

    // A failing script: the driver's text, the boxes as they were.
    again.SetScriptText(L"select * from no_such_table");
    // The script has no date placeholders, so the zero range plays no part in the failure.
    CParserODBCMappingModel::CPreview failed = again.ReadPreview(0, 0);
    EXPECT_FALSE(failed.ok);
    EXPECT_NE(failed.error.find(L"no_such_table"), std::wstring::npos);
    // Applying a failed preview must do nothing, so one bad script does not cost the user the
    // saved choices.
    again.ApplyPreview(failed);
    EXPECT_EQ(again.Box(KindIndex(again, L"Quantity")).selected, 4);
}
