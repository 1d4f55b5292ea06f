// The demo data set of the fake portal: two companies with departments,
// bank details, marketing actions, bonuses, acts with their documents,
// contracts, a data gap and a data query. The documents are real one-page
// PDFs and the act's XML in the tax service's format (demo/DemoFiles.h).
#include "fakes/FakePortal.h"
#include "demo/DemoFiles.h"
#include "kv_version.h"

namespace kv::fakes {

// Fills the portal through AddRow, SetKeyed, SetAnswer and SetDocument. The entries refer to one
// another by id: department 11 belongs to company 1 and department 12 to company 2, while the
// action, the act and the contract hang on company 1. An id that changes has to change in each
// entry that names it. The number given to AddRow repeats the RowVer inside the row's JSON, so the
// two are edited together.
void FakePortal::SeedDemoData(int32_t clientCode, const std::string& passwordUtf8)
{
    AddAccount(clientCode, passwordUtf8);
    // The update service assigns the version that was built: a client of
    // this build has nothing to update.
    SetUpdateServiceUrl(UpdateServiceBaseUrl());
    SetUpdateSettingsAnswer(UpdateSettingsJson(KV_VERSION_MAJOR, KV_VERSION_MINOR, KV_VERSION_BUILD, KV_VERSION_REVISION));

    // In a raw literal the backslash before a quote reaches the JSON as it stands and escapes the
    // quotes inside the company's name there. The pieces are joined into one text, so each piece
    // but the last ends with its own comma.
    AddRow("CompanyList", 101,
           R"({"IdCompany":1,"Name":"ООО \"Аптека Здоровье\"","FullName":"Общество с ограниченной ответственностью \"Аптека Здоровье\"",)"
           R"("AddressJur":"г. Москва, ул. Лесная, д. 5","AddressReal":"г. Москва, ул. Лесная, д. 5","IsEntity":true,)"
           R"("Phone":"+7 495 000-00-01","Fax":null,"Tin":"7701234560","Trrc":"770101001","Psrn":"1027700000008",)"
           R"("Email":"info@zdorovie.example","ManagerName":"Иванова Мария Петровна","TaxSystem":"ОСН","IdTaxSystem":1,)"
           R"("IndividualSurname":null,"IndividualName":null,"IndividualPatronymic":null,"Comment":"",)"
           R"("OperationDate":"2024-03-01T09:30:00","IsDeleted":false,"RowVer":101})");
    // A sole trader: IsEntity is false and the Individual members are filled. Fax, Trrc,
    // ManagerName and Comment are absent here, while company 1 sends Fax as null, so a reader
    // meets both forms.
    AddRow("CompanyList", 102,
           R"({"IdCompany":2,"Name":"ИП Петров А. В.","FullName":"Индивидуальный предприниматель Петров Алексей Викторович",)"
           R"("AddressJur":"г. Тверь, пр. Мира, д. 12","AddressReal":"г. Тверь, пр. Мира, д. 12","IsEntity":false,)"
           R"("Phone":"+7 4822 00-00-02","Tin":"690100000047","Psrn":"304690000000003","Email":"petrov@apteka.example",)"
           R"("TaxSystem":"УСН","IdTaxSystem":2,"IndividualSurname":"Петров","IndividualName":"Алексей",)"
           R"("IndividualPatronymic":"Викторович","OperationDate":"2024-03-02T12:00:00","IsDeleted":false,"RowVer":102})");

    AddRow("DepartmentList", 201,
           R"({"IdDepartment":11,"IdCompany":1,"Name":"Аптека №1","DepartmentAddress":"г. Москва, ул. Лесная, д. 5","IsDeleted":false,"RowVer":201})");
    AddRow("DepartmentList", 202,
           R"({"IdDepartment":12,"IdCompany":2,"Name":"Аптека на Мира","DepartmentAddress":"г. Тверь, пр. Мира, д. 12","IsDeleted":false,"RowVer":202})");
    // Ties an external code to a department; IdCompany and IdDepartment have to name a pair that
    // exists in DepartmentList, here 1 and 11.
    AddRow("DepartmentMap", 301,
           R"({"IdDepartmentMap":21,"IdCompany":1,"IdDepartment":11,"ExternalCode":"A-001","IsDeleted":false,"RowVer":301})");
    AddRow("DepartmentMap", 302,
           R"({"IdDepartmentMap":22,"IdCompany":2,"IdDepartment":12,"ExternalCode":"T-012","IsDeleted":false,"RowVer":302})");

    AddRow("BankDetails", 401,
           R"({"IdBankDetails":31,"IdCompany":1,"Bic":"040025225","OperatingAccount":"40702810200000000001",)"
           R"("BankName":"АО Банк Пример","BankAddress":"г. Москва, ул. Примерная, д. 1",)"
           R"("CorrespondentAccount":"30101810700250000225","IsCurrent":true,"IsDeleted":false,"RowVer":401})");
    // Keyed by the Bic of the bank details row and holding the same name, address and
    // correspondent account, so a lookup by Bic agrees with that row.
    SetKeyed("Bank", "040025225",
             R"({"Bic":"040025225","BankName":"АО Банк Пример","BankAddress":"г. Москва, ул. Примерная, д. 1",)"
             R"("CorrespondentAccount":"30101810700250000225","IsDeleted":false})");

    // Shared by the action's row, its keyed body, the bonuses and the act's items. It is spliced
    // into JSON without escaping, which works because braces, hex digits and dashes need none.
    const std::string action = "{5B0E7D3A-9C1F-4E2B-8A6D-2F4C1B7E9A01}";
    AddRow("ProdActionList", 501,
           R"({"GuidProdAction":")" + action + R"(","IdCompany":1,"IdDepartment":11,"IsActive":true,"IsDeleted":false,"RowVer":501})");
    // The keyed body has a RowVer of its own, 77, apart from the 501 of the list row.
    SetKeyed("prodaction", action,
             R"({"GuidProdAction":")" + action + R"(","Name":"Весенняя акция: витамины","ActionType":"Закупка",)"
             R"("Producer":"АО \"Фармпример\"","DateFrom":"2024-03-01T00:00:00","DateTo":"2024-05-31T00:00:00",)"
             R"("Criterion":100,"Price":12.5,"Budget":50000,"BudgetRest":31250.75,"isBudget":true,)"
             R"("Description":"Бонус за закупку от 100 упаковок","RowVer":77})");
    // Set as one whole array, not row by row. 150 at 12.5 gives 1875.0; less the 1000.0 paid,
    // 875.0 stays unpaid.
    SetAnswer("BonusTotal",
              R"([{"IdCompany":1,"GuidProdAction":")" + action + R"(","Quantity":150,"Amount":1875.0,"Paid":1000.0,)"
              R"("Unpaid":875.0,"Exposed":1875.0,"RowVer":601}])");
    // Same action, quantity and price as the total above, so the detail also comes to 1875.0.
    AddRow("BonusDetail", 701,
           R"({"IdBonusDetail":41,"IdCompany":1,"IdDepartment":11,"GuidProdAction":")" + action +
               R"(","DateFrom":"2024-03-01T00:00:00","DateTo":"2024-03-31T00:00:00","Quantity":150,"Price":12.5,)"
               R"("Amount":1875.0,"IsPaid":false,"IsDeleted":false,"RowVer":701})");

    const std::string act = "{0D2C4E6A-1B3D-4F5A-9C7E-8A6B4C2D0E11}";
    // The totals are the sums of the act's two items: 1250.0 + 625.0 = 1875.0, and for VAT 208.33
    // + 104.17 = 312.5.
    AddRow("ProdActList", 801,
           R"({"GuidProdAct":")" + act + R"(","IdCompany":1,"DocNum":"А-17","DocDate":"2024-04-01T00:00:00",)"
           R"("TotalSum":1875.0,"TotalSumVat":312.5,"IdState":1,"IdDocState":2,"IsDeleted":false,"RowVer":801})");
    // The quantities 100 and 50 make up the 150 of the bonus. Adjacent literals join before + is
    // applied, so each spliced id stands between two complete literals.
    SetKeyed("ProdAct", act,
             R"({"GuidProdAct":")" + act + R"(","Items":[{"IdActItem":1,"GuidProdAction":")" + action +
                 R"(","Name":"Витамин C 500 мг","Quantity":100,"Price":12.5,"Sum":1250.0,"SumVat":208.33,"RowVer":901},)"
                 R"({"IdActItem":2,"GuidProdAction":")" + action +
                 R"(","Name":"Витамин D3","Quantity":50,"Price":12.5,"Sum":625.0,"SumVat":104.17,"RowVer":902}]})");
    SetDocument("ProdActXml", act, std::string(kv::demo::ActXml()));
    SetDocument("ProdActPdf", act, std::string(kv::demo::ActPdf()));
    // A bare root element with a number, unlike the act's XML, which DemoFiles supplies.
    SetDocument("ProdInvoiceXml", act, "<?xml version=\"1.0\" encoding=\"UTF-8\"?><Invoice Number=\"СФ-17\"/>");
    SetDocument("ProdInvoicePdf", act, std::string(kv::demo::InvoicePdf()));

    const std::string contract = "{7E9A1C3B-5D2F-4A6C-8B0E-1F3D5C7A9B22}";
    // ProdContractRowVer 55 is the RowVer of the keyed contract below, while 1001 versions the
    // list row itself.
    AddRow("ProdContractList", 1001,
           R"({"GuidProdContract":")" + contract + R"(","IdCompany":1,"IsSigned":false,"OperationDate":"2024-02-15T10:00:00",)"
           R"("ProdContractRowVer":55,"IsDeleted":false,"RowVer":1001})");
    SetKeyed("ProdContract", contract,
             R"({"GuidProdContract":")" + contract + R"(","IdCompany":1,"Number":"Д-2024/15",)"
             R"("FullName":"Договор оказания маркетинговых услуг №Д-2024/15","Name":"Маркетинговые услуги",)"
             R"("DateFrom":"2024-01-01T00:00:00","DateTo":"2024-12-31T00:00:00","RowVer":55})");
    SetDocument("ProdContractRtf", contract, "{\\rtf1\\ansi Договор}");
    SetDocument("ProdContractPdf", contract, std::string(kv::demo::ContractPdf()));

    // The client code goes in as an unquoted number, so the gap belongs to the account added at
    // the top.
    SetAnswer("DataGapList",
              R"([{"ID":5,"IdInstallPoint":)" + std::to_string(clientCode) +
                  R"(,"DateFrom":"2024-03-01T00:00:00","DateTo":"2024-03-31T00:00:00","DataType":"GoodsSale"}])");
    SetAnswer("DataQueryList",
              R"([{"ID":1,"IdInstallPoint":)" + std::to_string(clientCode) +
                  R"(,"Query":"select count(*) from CompanyList","DataType":"Goods"}])");
}

}  // namespace kv::fakes
