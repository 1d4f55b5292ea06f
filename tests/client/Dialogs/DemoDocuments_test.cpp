// The documents a demo user opens: after a refresh from the demo portal the
// act, the invoice and the contract are real one-page PDFs that Qt PDF opens,
// the act's XML for the document service is a real act, and the archive's
// default contract reads in Russian.
#include <gtest/gtest.h>

#include <QByteArray>
#include <QFile>
#include <QPdfDocument>
#include <QPdfSelection>
#include <QTemporaryDir>

#include <memory>
#include <vector>

#include <pugixml.hpp>

#include "Dialogs/acts/ActDocuments.h"
#include "KVResourceDataWorker.h"
#include "client/Dialogs/company/CompanyTestSupport.h"
#include "demo/DemoFiles.h"
#include "shared/TextConv.h"
#include "support/TempDir.h"

namespace {

struct Opened {
    QPdfDocument::Status status = QPdfDocument::Status::Null;
    int pages = 0;
    QString text;
};

// Opens the bytes as a file, as the viewer's copies are opened.
Opened OpenPdf(const QByteArray& bytes)
{
    QTemporaryDir folder;
    const QString path = folder.filePath(QStringLiteral("document.pdf"));
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size())
        return {};
    file.close();
    QPdfDocument document;
    document.load(path);
    Opened opened;
    opened.status = document.status();
    opened.pages = document.pageCount();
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
        SQLite::Statement query(*g_pDataBase, std::string("select Data from ") + document.table);
        ASSERT_TRUE(query.executeStep());
        const SQLite::Column data = query.getColumn(0);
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
    act.Gid = Utf8ToWide(g_pDataBase->execAndGet("select GuidProdAct from ProdActList").getString());
    act.DocNum = Utf8ToWide(g_pDataBase->execAndGet("select DocNum from ProdActList").getString());
    QTemporaryDir folder;
    const std::wstring path = folder.filePath(QStringLiteral("act.xml")).toStdWString();
    std::wstring error;
    ASSERT_TRUE(ExportActEdiXml(act, path, error, g_pDataBase)) << WideToUtf8(error);
    const std::string bytes = kv::test::ReadFileBytes(WideToUtf8(path));
    EXPECT_EQ(bytes, std::string(kv::demo::ActXml()));
    ASSERT_EQ(bytes.rfind("<?xml version=\"1.0\" encoding=\"windows-1251\"?>", 0), 0u);

    const std::string utf8 = WideToUtf8(CodePageToWide(bytes, 1251));
    pugi::xml_document xml;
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
        sums.push_back(work.attribute("СумУчНДС").value());
        withoutVat += work.attribute("СумБезНДС").as_double();
        vat += work.attribute("СумНДС").as_double();
        total += work.attribute("СумУчНДС").as_double();
    }
    EXPECT_EQ(sums, (std::vector<std::string>{"1250.00", "625.00"}));
    EXPECT_NEAR(works.attribute("СумБезНДСИт").as_double(), withoutVat, 0.005);
    EXPECT_NEAR(works.attribute("СумНДСИт").as_double(), vat, 0.005);
    EXPECT_NEAR(works.attribute("СумУчНДСИт").as_double(), total, 0.005);
    EXPECT_NEAR(total, g_pDataBase->execAndGet("select TotalSum from ProdActList").getDouble(), 0.005);
    EXPECT_NEAR(vat, g_pDataBase->execAndGet("select TotalSumVat from ProdActList").getDouble(), 0.005);
    EXPECT_FALSE(document.child("Подписант").child("ЮЛ").empty());
}

TEST_F(DemoDocumentsTest, TheArchivesDefaultContractIsARussianPage)
{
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
