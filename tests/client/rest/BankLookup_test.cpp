// The bank directory and the central bank's service against TLS fakes.
#include <gtest/gtest.h>

#include <string>

#include "fakes/FakeBankServices.h"
#include "rest/BankInfoDownloader.h"
#include "rest/CreditOrgInfoClient.h"
#include "shared/TextConv.h"
#include "support/TempDir.h"

using kv::fakes::FakeBankServices;
using kv::test::TempDir;

namespace {

// Fixture for lookups against the fake bank services: a test sets an answer in banks, calls a real
// client with the fake's address and CA file, then checks the parsed result and the requests the
// fake recorded.
class BankLookup : public ::testing::Test {
protected:
    TempDir dir;
    // banks is initialised from dir, so dir has to be declared first; it is also destroyed last,
    // after the fake.
    FakeBankServices banks{dir.path()};
};

// The directory answers in the ANSI code page.
std::string Ansi(const std::wstring& text)
{
    return WideToAnsi(text);
}

TEST_F(BankLookup, DirectoryAnswerBecomesARecord)
{
    // The declaration says utf-8 while the bytes are in the ANSI code page. The Cyrillic names
    // below come out right only if the reader ignores the declared encoding.
    banks.SetDirectoryAnswer("044525225",
                             Ansi(L"<?xml version=\"1.0\" encoding=\"utf-8\"?><root><bik bik=\"044525225\" "
                                  L"ks=\"30101810400000000225\" name=\"ПАО Сбербанк\" namemini=\"Сбербанк\" "
                                  L"city=\"Москва\" dateadd=\"01.02.2003\" datechange=\"2003-02-01\"/></root>"));
    BankInfoDownloader directory(banks.BaseUrl(), banks.CaFile().string());
    const auto record = directory.LookupBic(44525225);
    ASSERT_TRUE(record);
    EXPECT_EQ(record->Bic, 44525225u);
    EXPECT_EQ(record->CorrAccount, L"30101810400000000225");
    EXPECT_EQ(record->Name, L"ПАО Сбербанк");
    EXPECT_EQ(record->ShortName, L"Сбербанк");
    EXPECT_EQ(record->City, L"Москва");
    EXPECT_EQ(record->Address, L"");
    EXPECT_EQ(record->Phone, L"");
    EXPECT_EQ(record->DateAdd, 1044057600);  // 1 February 2003, 00:00 UTC
    // dateadd is day.month.year; 2003-02-01 is not in that form and gives 0 without failing the
    // record.
    EXPECT_EQ(record->DateChange, 0);

    // The BIC went with its leading zero, by POST, over https.
    const auto requests = banks.Requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].method, "POST");
    EXPECT_EQ(requests[0].target, "/api.html?type=xml&bik=044525225");
}

TEST_F(BankLookup, DirectoryAnswersWithoutABankGiveNothing)
{
    struct Case {
        const char* name;
        std::string body;  // empty: no answer set (HTML error page)
    };
    const Case cases[] = {
        {"html error page", ""},
        {"xml without a bik element", "<root><bank name=\"x\"/></root>"},
        {"not xml", "bik=044525225"},
    };
    BankInfoDownloader directory(banks.BaseUrl(), banks.CaFile().string());
    for (const Case& c : cases) {
        // banks serves all the cases and nothing here removes an answer, so the case without one
        // has to come first.
        if (!c.body.empty())
            banks.SetDirectoryAnswer("000000001", c.body);
        EXPECT_FALSE(directory.LookupBic(1)) << c.name;
    }
}

// The element is found in capitals too, while its attributes are in lower case here. Attributes
// left out, such as name, do not stop a record.
TEST_F(BankLookup, DirectoryElementNameInCapitalsIsFound)
{
    banks.SetDirectoryAnswer("040702615", "<root><BIK bik=\"040702615\" ks=\"30101810907020000615\"/></root>");
    BankInfoDownloader directory(banks.BaseUrl(), banks.CaFile().string());
    const auto record = directory.LookupBic(40702615);
    ASSERT_TRUE(record);
    EXPECT_EQ(record->Bic, 40702615u);
    EXPECT_EQ(record->CorrAccount, L"30101810907020000615");
}

TEST_F(BankLookup, DirectoryAnswerOverTheBoundIsRefused)
{
    // The XML is well formed and holds the right BIC, so its size is the one ground for refusal:
    // the filler alone is kMaxAnswerBytes long and the tags come on top.
    std::string big = "<root><bik bik=\"044525225\" name=\"";
    big.append(BankInfoDownloader::kMaxAnswerBytes, 'x');
    big += "\"/></root>";
    banks.SetDirectoryAnswer("044525225", big);
    BankInfoDownloader directory(banks.BaseUrl(), banks.CaFile().string());
    EXPECT_FALSE(directory.LookupBic(44525225));
}

TEST_F(BankLookup, PlainHttpAndUntrustedPeersAreRefused)
{
    banks.SetDirectoryAnswer("044525225", "<root><bik bik=\"044525225\"/></root>");
    std::string plain = banks.BaseUrl();
    // Swaps the five letters of https for http and keeps host and port as they are.
    plain.replace(0, 5, "http");
    BankInfoDownloader overHttp(plain, banks.CaFile().string());
    EXPECT_FALSE(overHttp.LookupBic(44525225));
    // Without a CA file the fake's certificate has no known issuer, so the TLS handshake fails.
    BankInfoDownloader untrusted(banks.BaseUrl());
    EXPECT_FALSE(untrusted.LookupBic(44525225));
    BankInfoDownloader tooLong(banks.BaseUrl(), banks.CaFile().string());
    // Address and CA file are right this time; the number has ten digits where a BIC has nine, so
    // it is refused before a request is made.
    EXPECT_FALSE(tooLong.LookupBic(1000000000));
    // An empty list proves the refusals came before any HTTP request reached the fake, not from a
    // bad answer.
    EXPECT_TRUE(banks.Requests().empty());

    CreditOrgInfoClient soapOverHttp(plain, kDefaultCreditOrgInfoNamespace, banks.CaFile().string());
    EXPECT_TRUE(soapOverHttp.EnumBIC().empty());
    EXPECT_TRUE(banks.Requests().empty());
}

TEST(CreditOrgInfoRequests, EnvelopesHoldOneCall)
{
    EXPECT_EQ(BuildSoapRequest("EnumBIC"),
              "<?xml version=\"1.0\" encoding=\"utf-8\"?>"
              "<soap:Envelope xmlns:soap=\"http://schemas.xmlsoap.org/soap/envelope/\""
              " xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\""
              " xmlns:xsd=\"http://www.w3.org/2001/XMLSchema\"><soap:Body>"
              "<EnumBIC xmlns=\"http://web.cbr.ru/\" /></soap:Body></soap:Envelope>");
    // With an argument the call element holds InternalCode as a child; without one, as above, it
    // is a single empty element.
    const std::string call = BuildCreditInfoRequest(12345);
    EXPECT_NE(call.find("<soap:Body><CreditInfoByIntCode xmlns=\"http://web.cbr.ru/\"><InternalCode>12345"
                        "</InternalCode></CreditInfoByIntCode></soap:Body>"),
              std::string::npos)
        << call;
}

TEST_F(BankLookup, EnumBicGivesTheRowsInAnswerOrder)
{
    // Answers are stored per SOAP action, so the key must equal the SOAPAction header checked
    // below.
    banks.SetSoapAnswer("http://web.cbr.ru/EnumBIC",
                        FakeBankServices::EnumBicAnswer({{"044525225", "ПАО СБЕРБАНК", "350000004"},
                                                         {"044525593", "АО \"АЛЬФА-БАНК\"", "450000036"},
                                                         {"040702615", "СТАВРОПОЛЬСКОЕ ОТДЕЛЕНИЕ", "50000001"}}));
    CreditOrgInfoClient service(banks.BaseUrl(), kDefaultCreditOrgInfoNamespace, banks.CaFile().string());
    const auto rows = service.EnumBIC();
    ASSERT_EQ(rows.size(), 3u);
    // A BIC is a number in these rows, so 044525225 loses its leading zero.
    EXPECT_EQ(rows[0].Bic, 44525225);
    EXPECT_EQ(rows[0].Name, L"ПАО СБЕРБАНК");
    EXPECT_EQ(rows[0].RowId, L"BIC1");
    EXPECT_EQ(static_cast<int64_t>(rows[0].IntCode), 350000004);
    EXPECT_EQ(rows[1].Name, L"АО \"АЛЬФА-БАНК\"");
    // RowOrder counts from 0 while RowId counts from 1: the first row is BIC1 and the third has
    // order 2.
    EXPECT_EQ(rows[2].RowOrder, 2);
    EXPECT_EQ(rows[2].Bic, 40702615);
    EXPECT_NE(rows[0].RC, 0);

    // The header lines in their order, after the user agent.
    const auto requests = banks.Requests();
    ASSERT_EQ(requests.size(), 1u);
    const auto& r = requests[0];
    EXPECT_EQ(r.path, "/CreditInfoWebServ/CreditOrgInfo.asmx");
    EXPECT_EQ(r.Header("Content-Type"), "text/xml; charset=utf-8");
    EXPECT_EQ(r.Header("SOAPAction"), "http://web.cbr.ru/EnumBIC");
    // Skips the eight characters of the https prefix, which leaves host and port.
    EXPECT_EQ(r.Header("Host"), banks.BaseUrl().substr(8));
    EXPECT_EQ(r.Header("Content-Length"), std::to_string(BuildSoapRequest("EnumBIC").size()));
    EXPECT_EQ(r.Header("User-Agent"), "Mozilla/4.0 (compatible; MSIE 6.0; MS Web Services Client Protocol 2.0.50727.8009)");
    EXPECT_EQ(r.body, BuildSoapRequest("EnumBIC"));
}

TEST_F(BankLookup, CreditInfoGivesTheOrganisationWithItsLicences)
{
    banks.SetSoapAnswer("http://web.cbr.ru/CreditInfoByIntCode",
                        FakeBankServices::CreditInfoAnswer("ПАО Сбербанк", "117997, г. Москва, ул. Вавилова, 19",
                                                           {"Генеральная лицензия", "Лицензия на привлечение"}));
    CreditOrgInfoClient service(banks.BaseUrl(), kDefaultCreditOrgInfoNamespace, banks.CaFile().string());
    const auto records = service.CreditInfoByIntCode(350000004);
    ASSERT_EQ(records.size(), 1u);
    const auto& co = records[0];
    EXPECT_EQ(co.OrgName, L"ПАО Сбербанк");
    EXPECT_EQ(co.UstavAdr, L"117997, г. Москва, ул. Вавилова, 19");
    // The director and the numbers below are not passed to CreditInfoAnswer above; they are fixed
    // in the fake, so both must change together.
    EXPECT_EQ(co.Director, L"Иванов И. И.");
    EXPECT_EQ(co.RegNumber, 1481);
    // Here the BIC is text and keeps its leading zero, unlike in the EnumBIC rows.
    EXPECT_EQ(co.Bic, L"044525225");
    EXPECT_EQ(co.RegCode, 45);
    EXPECT_DOUBLE_EQ(co.UstMoney, 67760844.0);
    ASSERT_EQ(co.Licences.size(), 2u);
    EXPECT_EQ(co.Licences[0].LType, L"Генеральная лицензия");
    EXPECT_EQ(co.Licences[1].LCode, 2);
    EXPECT_NE(co.Licences[1].LDate, 0);
    const auto requests = banks.Requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_NE(requests[0].body.find("<InternalCode>350000004</InternalCode>"), std::string::npos);
}

// An error page and an envelope without data both come back as an empty list, so a caller cannot
// tell a failure from an answer with no rows.
TEST_F(BankLookup, ServiceFailuresGiveEmptyLists)
{
    CreditOrgInfoClient service(banks.BaseUrl(), kDefaultCreditOrgInfoNamespace, banks.CaFile().string());
    // No answer set: an HTML error page.
    EXPECT_TRUE(service.EnumBIC().empty());
    EXPECT_TRUE(service.CreditInfoByIntCode(1).empty());
    // XML without the data set.
    banks.SetSoapAnswer("http://web.cbr.ru/EnumBIC", "<soap:Envelope><soap:Body/></soap:Envelope>");
    EXPECT_TRUE(service.EnumBIC().empty());
}

}  // namespace
