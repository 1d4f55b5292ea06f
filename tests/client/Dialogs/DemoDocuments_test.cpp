// The documents a demo user opens: after a refresh from the demo portal the
// act, the invoice and the contract are real one-page PDFs that Qt PDF opens,
// the act's XML for the document service is a real act, and the archive's
// default contract reads in Russian.
#include <gtest/gtest.h>

#include <QByteArray>
#include <QFile>
#include <QImage>
#include <QPdfDocument>
#include <QPdfSelection>
#include <QTemporaryDir>

#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <pugixml.hpp>

#include "Dialogs/acts/ActDocuments.h"
#include "Dialogs/company/BankAccounts.h"
#include "KVResourceDataWorker.h"
#include "client/Dialogs/company/CompanyTestSupport.h"
#include "demo/DemoFiles.h"
#include "SQLiteCpp/SQLiteCpp.h"
#include "shared/BankChecks.h"
#include "shared/TextConv.h"
#include "support/TempDir.h"

namespace {

// A default Opened is what OpenPdf gives back when the temporary file cannot be written: status
// Null, no pages and an empty text. The status and page checks of the tests then fail with
// readable values.
struct Opened {
    QPdfDocument::Status status = QPdfDocument::Status::Null;
    int pages = 0;
    QString text;
};

// Opens the bytes as a file, as the viewer's copies are opened.
Opened OpenPdf(const QByteArray& bytes)
{
    // The folder deletes itself at the end of the scope. The document below is declared later and
    // so is destroyed first, which lets go of the file before its folder is removed.
    QTemporaryDir folder;
    const QString path = folder.filePath(QStringLiteral("document.pdf"));
    QFile file(path);
    // A short write counts as a failure too, so a cut-off file is not handed to the PDF reader.
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size())
        return {};
    // Closing writes out what QFile still buffers; the document opens the file by its path and
    // could otherwise read it incomplete.
    file.close();
    QPdfDocument document;
    document.load(path);
    Opened opened;
    opened.status = document.status();
    opened.pages = document.pageCount();
    // A document that did not load has no page 0 to read, so its text stays empty. The text is
    // that of the first page alone.
    if (opened.pages > 0)
        opened.text = document.getAllText(0).text();
    return opened;
}

class DemoDocumentsTest : public kv::test::CompanyPortalTest {};

TEST_F(DemoDocumentsTest, ARefreshOfTheDemoDataGivesDocumentsQtPdfOpens)
{
    Refresh();
    const struct {
        const char* table;
        const char* title;
    } documents[] = {{"ProdActPdf", "Акт № А-17"},
                     {"ProdInvoicePdf", "Счёт-фактура № СФ-17"},
                     {"ProdContractPdf", "Договор оказания маркетинговых услуг № Д-2024/15"}};
    for (const auto& document : documents) {
        SCOPED_TRACE(document.table);
        // A table name cannot be bound as an SQL parameter, so it is put into the query's text; it
        // comes from the constants above.
        SQLite::Statement query(*g_pDataBase, std::string("select Data from ") + document.table);
        ASSERT_TRUE(query.executeStep());
        const SQLite::Column data = query.getColumn(0);
        // QByteArray copies the blob here. SQLite owns the memory behind getBlob() and may free it
        // once the statement steps again or is finalized.
        const QByteArray bytes(static_cast<const char*>(data.getBlob()), data.getBytes());
        const Opened opened = OpenPdf(bytes);
        EXPECT_EQ(opened.status, QPdfDocument::Status::Ready);
        EXPECT_EQ(opened.pages, 1);
        EXPECT_TRUE(opened.text.contains(QString::fromUtf8(document.title))) << opened.text.toStdString();
    }
}

// "Xml файл для СБИС" of the demo act: the act in the tax service's format
// of an act of services (the executor's part), in windows-1251, describing
// the act the portal listed: its number, date, company and lines.
TEST_F(DemoDocumentsTest, TheDemoActsXmlForTheDocumentServiceIsTheActInTheTaxServicesFormat)
{
    Refresh();
    CKVActRecord act;
    // Gid and DocNum are the two fields filled in; the rest of the record keeps its defaults. Both
    // are read after the refresh, so the export is asked for the act the portal listed.
    act.Gid = Utf8ToWide(g_pDataBase->execAndGet("select GuidProdAct from ProdActList").getString());
    act.DocNum = Utf8ToWide(g_pDataBase->execAndGet("select DocNum from ProdActList").getString());
    QTemporaryDir folder;
    const std::wstring path = folder.filePath(QStringLiteral("act.xml")).toStdWString();
    std::wstring error;
    ASSERT_TRUE(ExportActEdiXml(act, path, error, g_pDataBase)) << WideToUtf8(error);
    const std::string bytes = kv::test::ReadFileBytes(WideToUtf8(path));
    EXPECT_EQ(bytes, std::string(kv::demo::ActXml()));
    // rfind with position 0 can match at the start alone, so this tests a prefix. It is an ASSERT
    // because the conversion from code page 1251 below relies on what the declaration says.
    ASSERT_EQ(bytes.rfind("<?xml version=\"1.0\" encoding=\"windows-1251\"?>", 0), 0u);

    const std::string utf8 = WideToUtf8(CodePageToWide(bytes, 1251));
    pugi::xml_document xml;
    // The text is UTF-8 by now while its declaration still says windows-1251. Naming the encoding
    // keeps pugixml from working it out itself.
    ASSERT_TRUE(xml.load_buffer(utf8.data(), utf8.size(), pugi::parse_default | pugi::parse_declaration,
                                pugi::encoding_utf8));
    const pugi::xml_node file = xml.child("Файл");
    EXPECT_EQ(std::string(file.attribute("ВерсФорм").value()), "5.01");
    EXPECT_EQ(std::string(file.attribute("ИдФайл").value()).rfind("DP_IAKTPRM_", 0), 0u);
    const pugi::xml_node document = file.child("Документ");
    EXPECT_EQ(std::string(document.attribute("КНД").value()), "1175012");
    const pugi::xml_node actInfo = document.child("СвАктИ");
    EXPECT_EQ(Utf8ToWide(actInfo.attribute("НомАкт").value()), act.DocNum);
    EXPECT_EQ(std::string(actInfo.attribute("ДатаАкт").value()), "01.04.2024");
    // pugixml answers a missing child with an empty node and a missing attribute with an empty
    // string, so a wrong step in such a chain ends in a failed comparison, not in a crash.
    const pugi::xml_node company = actInfo.child("Исполнитель").child("ИдСв").child("СвЮЛ");
    EXPECT_EQ(std::string(company.attribute("ИННЮЛ").value()),
              g_pDataBase->execAndGet("select Tin from CompanyList where IdCompany = 1").getString());
    EXPECT_EQ(std::string(company.attribute("КПП").value()),
              g_pDataBase->execAndGet("select Trrc from CompanyList where IdCompany = 1").getString());
    // The lines and their sums are the act's items; the totals add up.
    const pugi::xml_node works = actInfo.child("ОписРабот");
    std::vector<std::string> sums;
    double withoutVat = 0, vat = 0, total = 0;
    for (const pugi::xml_node work : works.children("Работа")) {
        // The sums are kept as text to check their order and their two decimals, and added as
        // numbers for the totals. The two lines give 1250.00 + 625.00 = 1875.00, which the XML's
        // total and TotalSum both have to match.
        sums.push_back(work.attribute("СумУчНДС").value());
        withoutVat += work.attribute("СумБезНДС").as_double();
        vat += work.attribute("СумНДС").as_double();
        total += work.attribute("СумУчНДС").as_double();
    }
    EXPECT_EQ(sums, (std::vector<std::string>{"1250.00", "625.00"}));
    // Doubles add up with rounding noise. Half of the last decimal place, 0.005, lets that pass
    // and still catches a sum that is off by 0.01.
    EXPECT_NEAR(works.attribute("СумБезНДСИт").as_double(), withoutVat, 0.005);
    EXPECT_NEAR(works.attribute("СумНДСИт").as_double(), vat, 0.005);
    EXPECT_NEAR(works.attribute("СумУчНДСИт").as_double(), total, 0.005);
    EXPECT_NEAR(total, g_pDataBase->execAndGet("select TotalSum from ProdActList").getDouble(), 0.005);
    EXPECT_NEAR(vat, g_pDataBase->execAndGet("select TotalSumVat from ProdActList").getDouble(), 0.005);
    EXPECT_FALSE(document.child("Подписант").child("ЮЛ").empty());
}

// The control digits of a taxpayer number: ten digits for a company, twelve
// for a person.
bool TaxNumberValid(const std::string& text)
{
    const auto digit = [&text](size_t i) { return text[i] - '0'; };
    // Multiplies the leading digits by the weights, adds them up and takes the remainder by 11, a
    // remainder of 10 counting as 0. For 123456789 with the ten-digit weights the sum is 279 and
    // 279 % 11 = 4, so 1234567894 is valid.
    const auto control = [&](const std::vector<int>& weights) {
        int sum = 0;
        for (size_t i = 0; i < weights.size(); ++i)
            sum += digit(i) * weights[i];
        return sum % 11 % 10;
    };
    // digit() subtracts '0' without a check, so other characters have to be turned away first. A
    // length other than 10 or 12 reaches the last return without a digit being read.
    if (!IsDigitsOnlyA(text))
        return false;
    if (text.size() == 10)
        return control({2, 4, 10, 3, 5, 9, 4, 6, 8}) == digit(9);
    // The second control digit is computed over the first eleven and so covers the first control
    // digit as well: 1234567890 gives 257 % 11 = 4, then 12345678904 gives 282 % 11 = 7, and
    // 123456789047 passes.
    if (text.size() == 12)
        return control({7, 2, 4, 10, 3, 5, 9, 4, 6, 8}) == digit(10) &&
               control({3, 7, 2, 4, 10, 3, 5, 9, 4, 6, 8}) == digit(11);
    return false;
}

// The demo's companies, banks and documents are invented: their numbers pass
// the checks a user's numbers pass, and none is a real organisation's.
TEST_F(DemoDocumentsTest, TheDemosNumbersAreInventedAndPassTheirChecks)
{
    Refresh();
    const auto text = [](const SQLite::Column& column) { return column.getString(); };
    int companies = 0;
    SQLite::Statement company(*g_pDataBase, "select Tin, coalesce(Trrc, ''), Psrn, IsEntity from CompanyList");
    while (company.executeStep()) {
        ++companies;
        const std::string tin = text(company.getColumn(0)), trrc = text(company.getColumn(1));
        const std::string psrn = text(company.getColumn(2));
        SCOPED_TRACE(tin);
        EXPECT_TRUE(TaxNumberValid(tin));
        EXPECT_TRUE(trrc.empty() || (trrc.size() == 9 && IsDigitsOnlyA(trrc)));
        // TaxNumberValid takes either length, so the length is tied to the kind here: ten digits
        // for an entity, twelve for an individual, each with its own check of Psrn.
        if (company.getColumn(3).getInt() != 0) {
            EXPECT_EQ(tin.size(), 10u);
            EXPECT_EQ(CheckPsrn(psrn), kPsrnValid);
        } else {
            EXPECT_EQ(tin.size(), 12u);
            EXPECT_EQ(CheckPsrnOfIndividual(psrn), kPsrnValid);
        }
    }
    EXPECT_EQ(companies, 2);
    // The bank accounts, with the bank the portal names for each BIC.
    std::vector<std::pair<std::string, std::string>> accounts;
    SQLite::Statement account(*g_pDataBase, "select Bic, OperatingAccount from BankDetails");
    while (account.executeStep())
        accounts.emplace_back(text(account.getColumn(0)), text(account.getColumn(1)));
    EXPECT_FALSE(accounts.empty());
    std::string banks;
    for (const auto& [bic, settlement] : accounts) {
        SCOPED_TRACE(bic);
        EXPECT_TRUE(CheckSettlementAccountA(settlement, bic));
        const CKVBicLookup found = LookupBic(*web, Utf8ToWide(bic), CKVBankServicesConfig(), nullptr, resources.get());
        EXPECT_TRUE(found.foundOnPortal);
        EXPECT_TRUE(CheckCorrespondentAccount(found.correspondent, Utf8ToWide(bic)));
        // Collected for the search for real names at the end of the test. The spaces keep a match
        // from forming across two neighbouring values.
        banks += bic + ' ' + WideToUtf8(found.name) + ' ' + WideToUtf8(found.correspondent) + ' ';
    }

    // The act's XML: every taxpayer number, and the executor's account.
    const std::string utf8 = WideToUtf8(CodePageToWide(std::string(kv::demo::ActXml()), 1251));
    pugi::xml_document xml;
    ASSERT_TRUE(xml.load_buffer(utf8.data(), utf8.size()));
    int numbers = 0;
    for (const pugi::xpath_node& node : xml.select_nodes("//*[@ИННЮЛ]")) {
        ++numbers;
        EXPECT_TRUE(TaxNumberValid(node.node().attribute("ИННЮЛ").value())) << node.node().attribute("ИННЮЛ").value();
    }
    // Without a lower bound the loop would pass on an XML in which the query found nothing.
    EXPECT_GE(numbers, 3);
    const pugi::xml_node bank = xml.select_node("//БанкРекв").node();
    ASSERT_FALSE(bank.empty());
    EXPECT_TRUE(CheckSettlementAccountA(bank.attribute("НомерСчета").value(),
                                        bank.child("СвБанк").attribute("БИК").value()));

    // Numbers and names of real organisations the demo once carried.
    for (const char* real : {"7605016030", "Тензор", "2BE", "044525225", "30101810400000000225", "Сбербанк",
                             "Фармстандарт"}) {
        SCOPED_TRACE(real);
        EXPECT_EQ(utf8.find(real), std::string::npos);
        EXPECT_EQ(banks.find(real), std::string::npos);
        // The PDFs are searched through the text Qt extracts from them, since a PDF's raw bytes
        // need not hold its words in readable form.
        for (const auto& pdf : {kv::demo::ActPdf(), kv::demo::InvoicePdf(), kv::demo::ContractPdf()})
            EXPECT_FALSE(OpenPdf(QByteArray(pdf.data(), static_cast<qsizetype>(pdf.size())))
                             .text.contains(QString::fromUtf8(real)));
    }
}

// The banners' texts stay inside their pictures: the strips along the left
// and right edges, inside the frame, hold nothing but the background.
TEST(DemoBanners, TheTextFitsThePicture)
{
    const std::vector<std::string_view> banners = kv::demo::BannerPngs();
    ASSERT_EQ(banners.size(), 2u);
    for (size_t b = 0; b < banners.size(); ++b) {
        SCOPED_TRACE(b);
        // Data that cannot be decoded gives a null image of size 0 by 0, which the size check
        // stops before a pixel is read.
        const QImage picture = QImage::fromData(
            QByteArray(banners[b].data(), static_cast<qsizetype>(banners[b].size())), "PNG");
        ASSERT_EQ(picture.size(), QSize(468, 60));
        const QRgb background = picture.pixel(4, 4);
        int marked = 0;
        // Rows 4 to 55 and five columns on either side: 4 to 8 on the left and their mirror, 459
        // to 463, on the right (467 - 8 and 467 - 4). One pixel of another colour in them fails
        // the test.
        for (int y = 4; y < picture.height() - 4; ++y)
            for (const int x : {4, 5, 6, 7, 8, 459, 460, 461, 462, 463})
                marked += picture.pixel(x, y) != background;
        EXPECT_EQ(marked, 0);
        // The text is there.
        int ink = 0;
        // The middle row of the picture, between x = 100 and 367; one pixel that differs from the
        // background is enough.
        for (int x = 100; x < 368; ++x)
            ink += picture.pixel(x, 30) != background;
        EXPECT_GT(ink, 0);
    }
}

TEST_F(DemoDocumentsTest, TheArchivesDefaultContractIsARussianPage)
{
    // The unique_ptr takes ownership of the vector GetDataA returns, and the check below comes
    // before its first use.
    const std::unique_ptr<std::vector<uint8_t>> bytes(resources->GetDataA("/Pdf/contract.pdf"));
    ASSERT_TRUE(bytes);
    const Opened opened = OpenPdf(QByteArray(reinterpret_cast<const char*>(bytes->data()),
                                             static_cast<qsizetype>(bytes->size())));
    EXPECT_EQ(opened.status, QPdfDocument::Status::Ready);
    EXPECT_EQ(opened.pages, 1);
    EXPECT_TRUE(opened.text.contains(QStringLiteral("Договор аптеки с маркетинговым порталом")))
        << opened.text.toStdString();
    EXPECT_FALSE(opened.text.contains(QStringLiteral("Contract")));
}

}  // namespace
