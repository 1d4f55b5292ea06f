/*
 * Checks how CKVCompanyList loads the counterparties, finds them by id and fills a combo box. The
 * fixture creates the source tables with the scripts of the program's resource archive and adds a
 * few rows; Load then builds the derived table and runs its query, both taken from an archive as
 * well. The list is empty until Load and is replaced by each further Load. The last two tests take
 * away the catalogue's tables or the query and expect an exception and an empty list.
 */
#include "Dialogs/model/KVCompanyList.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "Dialogs/model/ControlQueryBinder.h"
#include "KVResourceDataWorker.h"
#include "KVTablesList.h"
#include "SQLiteCpp/SQLiteCpp.h"
#include "client/ResourcePack.h"
#include "client/SQLiteCpp/DatabaseTestSupport.h"
#include "shared/TextConv.h"
#include "support/TempDir.h"

namespace {

struct RecordingCombo : IBoundComboBox {
    const void* Control() const override { return this; }
    void ClearItems() override
    {
        items.clear();
        selected = -1;
    }
    void AddItem(const std::wstring& text) override { items.push_back(text); }
    int ItemCount() const override { return static_cast<int>(items.size()); }
    void SelectItem(int index) override { selected = index; }
    // Starts with an old item and a selection of 3, so a fill that forgets to clear the box or to
    // select its first item is noticed.
    std::vector<std::wstring> items{L"старое"};
    int selected = 3;
};

class CompanyListTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        db = std::make_unique<SQLite::Database>((dir / "companies.db3").string(),
                                                SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE);
        for (const char* table : {"CompanyList", "ProdContractList", "COMPANY_TAXTYPES", "BonusTotal"}) {
            std::string script;
            // The ending may be in either case in the archive; the second spelling is tried only
            // when the first is not found.
            ASSERT_TRUE(archive.GetText(script, std::string("/Sql/CreateTables/") + table + ".sql") ||
                        archive.GetText(script, std::string("/Sql/CreateTables/") + table + ".SQL"))
                << table;
            // SQLite takes its statements as UTF-8, so the script's text is converted first.
            db->exec(AnsiToUtf8(script));
        }
        // The rows are chosen for their edge cases. Flags come as text, real and integer; company
        // 8 has NULLs, no contract and no bonus totals; company 9 is marked deleted; company 7 has
        // two BonusTotal rows that have to be added up.
        db->exec(R"(
insert into CompanyList (IdCompany, Name, FullName, AddressJur, AddressReal, IsEntity, Phone, Fax, Tin, Trrc, Psrn, Email,
                         ManagerName, TaxSystem, IdTaxSystem, IndividualSurname, IndividualName, IndividualPatronymic,
                         Comment, OperationDate)
values (7, 'ООО Ромашка', 'Общество «Ромашка»', 'г. Москва', 'г. Химки', 'yes', '+7 495 1', '+7 495 2', '7701234567',
        '770101001', '1027700000001', 'info@romashka.example', 'Иванов И. И.', 'ОСН', 0, '', '', '', 'заметка', 1700000000),
       (8, 'ИП Петров', 'Петров Пётр Петрович', 'г. Тверь', null, 0, null, null, '770987654321', null, null, null,
        null, 'УСН', 1, 'Петров', 'Пётр', 'Петрович', null, 1700000100);
insert into CompanyList (IdCompany, Name, IsDeleted) values (9, 'Удалённый', 1);
insert into ProdContractList (GuidProdContract, IdCompany, IsSigned, IsRead, OperationDate)
values ('C1', 7, 1.0, 'TRUE', 10);
insert into BonusTotal (IdCompany, Paid, Unpaid, Exposed) values (7, 10.5, 2.25, 12.75), (7, 1, 1, 2);
)");
    }

    kv::test::TempDir dir;
    CKVResourceDataWorker archive{CKVResourceDataWorker::DefaultPassword(),
                                  Utf8ToWide(std::string(KV_BINARY_DIR) + "/bin/")};
    std::unique_ptr<SQLite::Database> db;
};

TEST_F(CompanyListTest, LoadReadsEveryFieldOfEachCounterpartyInTheQueryOrder)
{
    CKVCompanyList list(db.get(), &archive);
    list.Load();
    ASSERT_EQ(list.Count(), 2u);  // the deleted one is not listed
    // Company 7 was inserted first but stands second: the order is the query's, not that of
    // insertion.
    const CKVCompanyItem& romashka = *list.At(1);
    EXPECT_EQ(romashka.IdCompany, 7);
    EXPECT_EQ(romashka.GetListName(), L"ООО Ромашка");
    EXPECT_EQ(romashka.FullName, L"Общество «Ромашка»");
    EXPECT_EQ(romashka.AddressJur, L"г. Москва");
    EXPECT_EQ(romashka.AddressReal, L"г. Химки");
    EXPECT_TRUE(romashka.IsEntity);  // the text "yes"
    EXPECT_EQ(romashka.GuidProdContract, "C1");
    EXPECT_TRUE(romashka.IsSigned);  // the real 1.0
    EXPECT_TRUE(romashka.IsRead);    // the text "TRUE"
    EXPECT_EQ(romashka.Phone, L"+7 495 1");
    EXPECT_EQ(romashka.Fax, L"+7 495 2");
    EXPECT_EQ(romashka.GetTin(), L"7701234567");
    EXPECT_EQ(romashka.GetTinA(), "7701234567");
    EXPECT_EQ(romashka.GetTrrc(), L"770101001");
    EXPECT_EQ(romashka.Psrn, L"1027700000001");
    EXPECT_EQ(romashka.Email, L"info@romashka.example");
    EXPECT_EQ(romashka.ManagerName, L"Иванов И. И.");
    EXPECT_EQ(romashka.Comment, L"заметка");
    EXPECT_EQ(romashka.OperationDate, 1700000000);
    // The sums of the two BonusTotal rows: 10.5 + 1 = 11.5, 2.25 + 1 = 3.25 and 12.75 + 2 = 14.75.
    EXPECT_DOUBLE_EQ(romashka.PAID, 11.5);
    EXPECT_DOUBLE_EQ(romashka.UNPAID, 3.25);
    EXPECT_DOUBLE_EQ(romashka.EXPOSED, 14.75);

    const CKVCompanyItem& petrov = *list.At(0);
    EXPECT_EQ(petrov.IdCompany, 8);
    EXPECT_FALSE(petrov.IsEntity);
    EXPECT_EQ(petrov.GuidProdContract, "");  // NULL
    EXPECT_FALSE(petrov.IsSigned);
    EXPECT_EQ(petrov.AddressReal, L"");
    EXPECT_EQ(petrov.IdTaxSystem, 1);
    EXPECT_EQ(petrov.GetIndividualSurname(), L"Петров");
    EXPECT_EQ(petrov.GetIndividualName(), L"Пётр");
    EXPECT_EQ(petrov.GetIndividualPatronymic(), L"Петрович");
    // Without any BonusTotal row the total reads as 0.
    EXPECT_DOUBLE_EQ(petrov.PAID, 0);
}

TEST_F(CompanyListTest, LoadingAgainShowsTheCurrentDataOnce)
{
    CKVCompanyList list(db.get(), &archive);
    list.Load();
    db->exec("update CompanyList set Name = 'ООО Ромашка плюс' where IdCompany = 7");
    list.Load();
    // Still 2 and not 4, as a second Load replaces the items. The new name also shows that the
    // derived table was built again from CompanyList.
    ASSERT_EQ(list.Count(), 2u);
    EXPECT_EQ(list.FindById(7)->GetListName(), L"ООО Ромашка плюс");
}

TEST_F(CompanyListTest, FindByIdAndFillCombo)
{
    CKVCompanyList list(db.get(), &archive);
    RecordingCombo empty;
    // Even before Load the box gets its entry for all counterparties, which is selected, and the
    // old item is gone.
    list.FillCombo(empty);
    EXPECT_EQ(empty.items, std::vector<std::wstring>{L"Все контрагенты"});
    EXPECT_EQ(empty.selected, 0);

    list.Load();
    EXPECT_EQ(list.FindById(8), list.At(0));
    // Company 9 is in the table but deleted, so it cannot be found; id 0 belongs to no
    // counterparty either.
    EXPECT_EQ(list.FindById(9), nullptr);
    EXPECT_EQ(list.FindById(0), nullptr);
    RecordingCombo combo;
    list.FillCombo(combo);
    // The entry for all counterparties takes index 0, so a company's index in the box is one more
    // than in the list: At(0) is item 1.
    EXPECT_EQ(combo.items, (std::vector<std::wstring>{L"Все контрагенты", L"ИП Петров", L"ООО Ромашка"}));
    EXPECT_EQ(combo.selected, 0);
    list.Clear();
    EXPECT_EQ(list.Count(), 0u);
    EXPECT_EQ(list.FindById(7), nullptr);
}

TEST_F(CompanyListTest, AFailingStatementPassesOnItsError)
{
    // A catalogue without the derived table: nothing is built, the query fails.
    CKVTablesList catalogue(db.get(), &archive);
    // Emptied before the list gets it, so Load finds no derived table to build and its query has
    // nothing to read.
    catalogue.Clear();
    CKVCompanyList list(db.get(), &archive, &catalogue);
    bool failed = false;
    try {
        list.Load();
    } catch (const SQLite::ExceptionThrow&) {
        failed = true;
    }
    EXPECT_TRUE(failed);
    EXPECT_EQ(list.Count(), 0u);
}

TEST_F(CompanyListTest, AQueryThatCannotBeReadIsAnErrorNotAnEmptyList)
{
    // An archive with the derived table's scripts but without the query.
    for (const char* entry : {"Sql/CreateTables/CompanyListEx.sql", "Sql/Updates/BuildCompanyListEx.sql"}) {
        std::string bytes;
        ASSERT_TRUE(archive.GetText(bytes, entry)) << entry;
        // Copies the two scripts under their archive paths into a source folder, from which a
        // smaller archive is packed.
        kv::test::Put(dir / "src" / entry, bytes);
    }
    const std::string password = "{00000000-0000-0000-0000-000000000007}";
    kv::test::Pack(dir / "src", dir / "arc" / "Resources.dat", password, "Sql");
    // The same password packs and opens the archive. The folder is passed with a closing slash, as
    // in the fixture.
    CKVResourceDataWorker withoutQuery(password, Utf8ToWide((dir / "arc").string() + "/"));
    CKVCompanyList list(db.get(), &withoutQuery);
    // Has to exist before Load, or the error line would not be captured.
    kv::test::CapturedLog log(dir / "log");
    EXPECT_THROW(list.Load(), SQLite::ExceptionThrow);
    EXPECT_EQ(list.Count(), 0u);
    // The missing entry is named once and is the only error line, so the failure is not logged
    // again on its way up.
    EXPECT_EQ(log.Count("/Sql/Selects/GetCompanyEx.sql"), 1u) << log.Text();
    EXPECT_EQ(log.ErrorLines(), 1u) << log.Text();
}

}  // namespace
