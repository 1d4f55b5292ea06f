// The documents a demo user opens: after a refresh from the demo portal the
// act, the invoice and the contract are real one-page PDFs that Qt PDF opens,
// and the archive's default contract reads in Russian.
#include <gtest/gtest.h>

#include <QByteArray>
#include <QFile>
#include <QPdfDocument>
#include <QPdfSelection>
#include <QTemporaryDir>

#include <memory>
#include <vector>

#include "KVResourceDataWorker.h"
#include "client/Dialogs/company/CompanyTestSupport.h"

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
