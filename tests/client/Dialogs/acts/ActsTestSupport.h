// A database for the acts window: counterparties, acts in every state with
// their lines and documents, the status list; the settings and the secret
// store of the EDI service; and the fake EDI service with a certificate for
// each company. Dates are fixed (March 2024, UTC).
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "Dialogs/acts/ActSigning.h"
#include "Dialogs/acts/ActsModel.h"
#include "Dialogs/grid/ConcreteGrids.h"
#include "KVResourceDataWorker.h"
#include "KVSecretStore.h"
#include "KVSettings.h"
#include "SQLiteCpp/SQLiteCpp.h"
#include "fakes/FakeSbis.h"
#include "sbis/SbisService.h"
#include "shared/TextConv.h"
#include "support/TempDir.h"

namespace kv::test {

// 2024-03-<day> 10:00 UTC.
inline int64_t March(int day)
{
    // Ten hours into the day, so an act never lies exactly on a day bound. March(20) is later than
    // DayStart(2024, 3, 20), which is what the tests of the To date rely on.
    return CKVActsModel::DayStart(2024, 3, day) + 10 * 3600;
}

// Builds the service's JSON for one certificate. Both arguments are pasted in without escaping, so
// they must hold no quotes or backslashes. The validity runs from 2020 to 2999, so the tests do
// not start to fail with the calendar.
inline std::string ActsCertificateJson(const std::string& inn, const std::string& thumbprint)
{
    return R"({"ДвоичныеДанные":"TUlJQg==","ДействителенПо":"31.12.2999","ДействителенС":"01.01.2020",)"
           R"("Должность":"Директор","ИНН":")" +
           inn + R"(","Издатель":"УЦ","Квалифицированный":"Да","Название":"Подпись","Отпечаток":")" + thumbprint +
           R"(","СерийныйНомер":"01","ФИО":"Иванов И. И.","Ключ":{"Активирован":"Да","СпособАктивации":"Облако","Тип":"Сервер"}})";
}

// Records what a grid's row store tells its window.
struct RecordingGridControl : IGridControl {
    void SetVirtualRows(int32_t count) override { rows = count; }
    void ShowSortMark(int32_t, bool, bool) override {}
    void ClearSortMark() override {}
    void ClearSelectedCells() override {}
    // -1 means the grid has not reported yet, which keeps it apart from a reported 0.
    int32_t rows = -1;
};

class ActsData {
public:
    // Creates the tables with the program's own scripts from the resource archive, so the tests
    // run on the shipped table layout, and then fills in a small fixed set of rows.
    ActsData()
    {
        // Set before the loop, because the scripts pass through AnsiToUtf8 on their way into the
        // database.
        SetAnsiCodePage(1251);
        db = std::make_unique<SQLite::Database>((dir / "acts.db3").string(), SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE);
        for (const char* table :
             {"CompanyList", "ProdActList", "PROD_ACT_STATUS", "GuidProdAction", "GuidProdAct", "ProdContractList",
              "COMPANY_TAXTYPES", "BonusTotal", "CompanyListEx", "ProdActXml", "ProdActPdf", "ProdInvoiceXml",
              "ProdInvoicePdf"}) {
            std::string script;
            // Tries the lower-case extension first and the upper-case one if that fails, so a
            // script is found under either spelling.
            if (!archive.GetText(script, std::string("/Sql/CreateTables/") + table + ".sql"))
                archive.GetText(script, std::string("/Sql/CreateTables/") + table + ".SQL");
            // EXPECT and not ASSERT, because ASSERT returns from the function and cannot be used
            // in a constructor. The table's name in the message tells which script is missing.
            EXPECT_FALSE(script.empty()) << table;
            db->exec(AnsiToUtf8(script));
        }
        // The tests count on these rows. States: A1 5, A2 and A6 3, A3 99, A4 4, A5 2, and none in
        // state 1. Only A2 (one line) and A6 (two) have lines, A3 has no act XML, and only A2 has
        // an invoice and a PDF. The tax numbers must match those of the certificates in EdiSide.
        // The string is broken up just to splice in the dates, so a new act also changes the
        // expected counts and date range.
        db->exec(R"(
insert into CompanyList (IdCompany, Name, IsEntity, Tin, Trrc, IdTaxSystem, IndividualSurname, IndividualName, IndividualPatronymic)
values (7, 'ООО Ромашка', 1, '7701234567', '770101001', 2, null, null, null),
       (8, 'ИП Петров', 0, '770987654321', null, 1, 'Петров', 'Пётр', 'Петрович');
insert into ProdContractList (GuidProdContract, IdCompany, IsSigned, IsRead, OperationDate)
values ('C7', 7, 1, 1, 1), ('C8', 8, 1, 1, 1);
insert into ProdActList (GuidProdAct, IdCompany, DocNum, DocDate, TotalSum, TotalSumVat, IdDocState, Signed, PRINTED)
values ('A1', 7, '17', )" + std::to_string(March(1)) + R"(, 15200.5, 2533.42, 5, 1, 1),
       ('A2', 8, '18', )" + std::to_string(March(5)) + R"(, 3150, -0.5, 3, 0, 0),
       ('A3', 7, '19', )" + std::to_string(March(10)) + R"(, 870.75, 145.13, 99, 0, 0),
       ('A4', 7, '20', )" + std::to_string(March(15)) + R"(, 1200, 200, 4, 0, 0),
       ('A5', 8, '21', )" + std::to_string(March(20)) + R"(, 640, 106.67, 2, 0, 1),
       ('A6', 7, '22', )" + std::to_string(March(25)) + R"(, 1000, 166.67, 3, 0, 0);
insert into guidProdAction (GuidProdAction, Name, ActionType, Producer) values ('P1', 'Весенние витамины', 'Продажа', 'Фармстандарт');
insert into GuidProdAct (IdActItem, GuidProdAct, GuidProdAction, Name, Quantity, Price, Sum, SumVat)
values (1, 'A2', 'P1', 'Весенние витамины', 3, 0, 3150, -0.5), (2, 'A6', 'P1', 'Весенние витамины', 2, 0, 1000, 166.67),
       (3, 'A6', 'P1', 'Весенние витамины', 1, 0, 0, 0);
insert into ProdActXml (guidProdAct, Data) values ('A2', cast('<Файл ИдФайл="A2"/>' as blob)),
       ('A6', cast('<Файл ИдФайл="A6"/>' as blob)), ('A4', cast('<Файл ИдФайл="A4"/>' as blob)),
       ('A1', cast('<Файл ИдФайл="A1"/>' as blob)), ('A5', cast('<Файл ИдФайл="A5"/>' as blob));
insert into ProdInvoiceXml (guidProdAct, Data) values ('A2', cast('<Файл ИдФайл="ON_SFACT-A2"/>' as blob));
insert into ProdActPdf (guidProdAct, Data) values ('A2', x'255044462D');
)");
    }

    // The callbacks hold this object's address and read the flags at each call. A test can flip
    // edoEnabled or netClient later, but the object must outlive the environment and must not be
    // moved.
    CKVActsEnvironment Environment()
    {
        CKVActsEnvironment env;
        env.db = db.get();
        env.resources = &archive;
        env.edoEnabled = [this] { return edoEnabled; };
        env.netClientMode = [this] { return netClient; };
        return env;
    }

    // Declared first and so destroyed last: the database closes its file before the folder is
    // removed.
    TempDir dir;
    CKVResourceDataWorker archive{CKVResourceDataWorker::DefaultPassword(), Utf8ToWide(std::string(KV_BINARY_DIR) + "/bin/")};
    std::unique_ptr<SQLite::Database> db;
    // With these defaults signing is allowed, so a test has to change a flag to see it refused.
    bool edoEnabled = true;
    bool netClient = false;
};

// The EDI side: the fake service with both accounts and a certificate for
// each company, the settings and the secret store pointing at it.
class EdiSide {
public:
    explicit EdiSide(const std::filesystem::path& folder)
    {
        fake = std::make_unique<kv::fakes::FakeSbis>(folder);
        fake->SetAdministrator(adminLogin, adminPassword);
        fake->SetUser(userLogin, userPassword);
        // The numbers are the Tin values of companies 7 and 8 in ActsData, which lets a
        // certificate be matched to its company.
        fake->AddCertificate(ActsCertificateJson("7701234567", "ROMASHKA"));
        fake->AddCertificate(ActsCertificateJson("770987654321", "PETROV"));
        // A fixed pattern, the same in every run: byte 0 is 0x5A, byte 1 is 0x5A ^ 7 = 0x5D. The
        // largest term, 31 * 7 = 217, still fits in a byte.
        std::vector<uint8_t> key(32);
        for (size_t i = 0; i < key.size(); ++i)
            key[i] = static_cast<uint8_t>(0x5A ^ (i * 7));
        store = std::make_unique<CKVSecretStore>(key.data(), key.size());
        // The settings get a plain pointer to the store. The store is therefore made first and
        // declared before them, so it is also destroyed after them.
        settings = std::make_unique<CKVSettings>(nullptr, store.get());
        ApplySettings();
    }

    // Every EDI setting as the tests start with it.
    void ApplySettings()
    {
        // Kept apart from the constructor so that a test which changed a setting can bring them
        // all back. The addresses are asked from the fake, which must already exist.
        settings->SetEdoEnabled(true);
        settings->SetEdoAuthServer(Secure(fake->AuthUrl()));
        settings->SetEdoServer(Secure(fake->ServiceUrl()));
        settings->SetEdoAdminName(Secure(adminLogin));
        settings->SetEdoAdminPassword(Secure(adminPassword));
        settings->SetEdoUserName(Secure(userLogin));
        settings->SetEdoUserPassword(Secure(userPassword));
    }

    static esapi::SecureStringW Secure(const std::string& utf8)
    {
        const std::wstring wide = Utf8ToWide(utf8);
        return esapi::SecureStringW(wide.begin(), wide.end());
    }

    // Hands out plain pointers into this object and into data, so both must outlive the context.
    CKVActSignContext Context(ActsData& data)
    {
        CKVActSignContext context;
        context.settings = settings.get();
        context.store = store.get();
        context.db = data.db.get();
        context.resources = &data.archive;
        context.timeOutSeconds = 20;
        const std::string ca = fake->CaFile().string();
        // The path is captured by value, so the hook does not depend on the local string. It gives
        // each service object the fake's CA file before use.
        context.prepareService = [ca](CSbisService& service) { service.m_cURL.m_CaInfo = ca; };
        return context;
    }

    // The logins and passwords stand before the fake and the settings, and are initialised before
    // the constructor body passes them on.
    const std::string adminLogin = "admin@аптека";
    const std::string adminPassword = "Пароль-Админ-1";
    const std::string userLogin = "user@аптека";
    const std::string userPassword = "Пароль-Кассир-2";
    std::unique_ptr<kv::fakes::FakeSbis> fake;
    std::unique_ptr<CKVSecretStore> store;
    std::unique_ptr<CKVSettings> settings;
};

}  // namespace kv::test
