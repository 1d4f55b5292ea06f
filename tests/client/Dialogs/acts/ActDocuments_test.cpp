// The act's documents: names, stamps, and the two XML exports.
#include "Dialogs/acts/ActDocuments.h"

#include <gtest/gtest.h>

#include "client/Dialogs/acts/ActsTestSupport.h"
#include "support/TimeZoneScope.h"

namespace {

using kv::test::March;

// Each test gets its own fixture object, and with it newly built data, so the rows one test
// inserts or stamps do not reach the next.
class ActDocumentsTest : public ::testing::Test {
protected:
    CKVActRecord Act()
    {
        CKVActRecord act;
        act.Gid = L"A2";
        act.DocNum = L"17";
        // Noon, 43200 seconds past the day's start. The expected name and title show only the date
        // part, 2020-03-31.
        act.DocDate = CKVActsModel::DayStart(2020, 3, 31) + 12 * 3600;
        act.CompanyName = L"ООО Ромашка";
        act.IdCompany = 7;
        act.TotalSum = 1234.5;
        // Between -1 and 0 on purpose: the whole part is zero, so the sign is lost if the number
        // is put together from whole part and fraction. The XML must read -0.50.
        act.TotalSumVat = -0.5;
        return act;
    }

    kv::test::ActsData data;
};

TEST_F(ActDocumentsTest, NamesAndTitles)
{
    // Set before the act is made, so that its date is built and printed under the same zone,
    // whatever the machine's own zone is.
    kv::test::TimeZoneScope zone("UTC");
    CKVActRecord act = Act();
    EXPECT_EQ(MakeActFileName(act), L"_№17_от_2020-03-31_ООО Ромашка.pdf");
    EXPECT_EQ(MakeActTitle(act), L"№17 от 2020-03-31 ООО Ромашка");
    act.CompanyName = L"ООО \"Рога/Копыта: юг\"";
    const std::wstring name = MakeActFileName(act);
    EXPECT_EQ(name.find(L'/'), std::wstring::npos);
    EXPECT_EQ(name.find(L':'), std::wstring::npos);
    // The slash and the colon each become one underscore and the space stays, while the title
    // below keeps the name as typed.
    EXPECT_NE(name.find(L"Рога_Копыта_ юг"), std::wstring::npos) << WideToUtf8(name);
    EXPECT_NE(MakeActTitle(act).find(L"Рога/Копыта: юг"), std::wstring::npos);
}

TEST_F(ActDocumentsTest, DocumentsAreReadByTheActsGid)
{
    std::vector<uint8_t> bytes;
    EXPECT_TRUE(ReadActDocument(kActPdfTable, L"A2", bytes, data.db.get()));
    EXPECT_EQ(std::string(bytes.begin(), bytes.end()), "%PDF-");
    EXPECT_FALSE(ReadActDocument(kActPdfTable, L"A6", bytes, data.db.get()));
    // The vector still held the five bytes of the read before, so a failed read has to empty it.
    EXPECT_TRUE(bytes.empty());
    // An empty blob and a null both count as no document, though a row exists for each act.
    data.db->exec("insert into ProdInvoicePdf (guidProdAct, Data) values ('A6', x''), ('A5', null)");
    EXPECT_FALSE(ReadActDocument(kInvoicePdfTable, L"A6", bytes, data.db.get()));
    EXPECT_FALSE(ReadActDocument(kInvoicePdfTable, L"A5", bytes, data.db.get()));
    // A Gid that would change the statement is only a value.
    EXPECT_FALSE(ReadActDocument(kActPdfTable, L"A2' or '1'='1", bytes, data.db.get()));
}

TEST_F(ActDocumentsTest, StampsWriteTheirDates)
{
    CKVActRecord act = Act();
    SetActPrintDate(act, 1711111111, data.db.get(), &data.archive);
    SetActSignDate(act, 1722222222, data.db.get(), &data.archive);
    SQLite::Statement row(*data.db, "select PRINTED, PrintedDate, SignedDate from ProdActList where GuidProdAct = 'A2'");
    ASSERT_TRUE(row.executeStep());
    EXPECT_EQ(row.getColumn(0).getInt(), 1);
    EXPECT_EQ(row.getColumn(1).getInt64(), 1711111111);
    // The second stamp leaves what the first one wrote in the row as it was.
    EXPECT_EQ(row.getColumn(2).getInt64(), 1722222222);
    act.Gid.clear();
    SetActPrintDate(act, 5, data.db.get(), &data.archive);  // nothing
    // No other call here uses the date 5, so a row that carries it could only come from the call
    // with the empty Gid.
    EXPECT_EQ(data.db->execAndGet("select count(*) from ProdActList where PrintedDate = 5").getInt(), 0);
}

TEST_F(ActDocumentsTest, EdiExportWritesTheBytesUnchanged)
{
    const std::wstring path = Utf8ToWide((data.dir / "act.xml").string());
    std::wstring error;
    CKVActRecord act = Act();
    ASSERT_TRUE(ExportActEdiXml(act, path, error, data.db.get())) << WideToUtf8(error);
    // Compared as raw bytes: an added byte order mark, XML declaration or line end would fail
    // here.
    EXPECT_EQ(kv::test::ReadFileBytes(data.dir / "act.xml"), "<Файл ИдФайл=\"A2\"/>");
    act.Gid = L"A3";  // no XML: nothing written, nothing said
    const std::wstring other = Utf8ToWide((data.dir / "none.xml").string());
    EXPECT_FALSE(ExportActEdiXml(act, other, error, data.db.get()));
    EXPECT_TRUE(error.empty());
    EXPECT_FALSE(std::filesystem::exists(data.dir / "none.xml"));
}

TEST_F(ActDocumentsTest, UniversalXmlMatchesTheFixture)
{
    const std::string fixture = kv::test::ReadFileBytes(std::filesystem::path(KV_TEST_DATA_DIR) / "acts" / "universal-act.xml");
    // Stops here if the fixture is missing or empty, before anything is compared with it.
    ASSERT_FALSE(fixture.empty());
    std::wstring error, written;
    const CKVActRecord act = Act();
    ASSERT_TRUE(ExportActUniversalXml(Utf8ToWide((data.dir / "Акт").string()), act, error, &written, data.db.get(),
                                      &data.archive))
        << WideToUtf8(error);
    EXPECT_EQ(written, Utf8ToWide((data.dir / "Акт.xml").string()));  // typed without an extension
    EXPECT_EQ(kv::test::ReadFileBytes(data.dir / "Акт.xml"), fixture);

    // A company that is not in the list: no Recipient.
    CKVActRecord unknown = act;
    unknown.IdCompany = 99;
    const std::string xml = BuildUniversalActXml(unknown, nullptr);
    EXPECT_EQ(xml.find("Recipient"), std::string::npos);
    EXPECT_NE(xml.find("SumVat=\"-0.50\""), std::string::npos);
    // The dot in a directory name is not taken for an extension, so .xml is added; in the next
    // line a real extension is replaced.
    EXPECT_EQ(WithXmlExtension(L"/a.b/c"), L"/a.b/c.xml");
    EXPECT_EQ(WithXmlExtension(L"/a/c.txt"), L"/a/c.xml");
}

}  // namespace
