// A small demo database for the grids: the tables they read, created from
// the archive's scripts, with a few counterparties, acts, act lines, bonuses,
// contracts and bank accounts. Times are relative to the given moment.
#pragma once

#include <cstdint>
#include <string>

#include "KVResourceDataWorker.h"
#include "SQLiteCpp/SQLiteCpp.h"
#include "shared/TextConv.h"

namespace kv::test {

// Builds the tables the grids read, then puts a fixed set of linked rows in them. The scripts come
// out of the archive one table at a time and run on the given database, and one large batch of
// inserts follows, with its dates computed from the given moment. A script that cannot be fetched
// gives false before a row is inserted here, but the tables created up to then stay, as no
// transaction is opened. SQL that fails does not give false: SQLiteCpp's exec throws, and the
// exception passes to the caller.
inline bool FillGridDemoData(SQLite::Database& db, CKVResourceDataWorker& archive, int64_t now)
{
    // These words serve as script file names; the inserts below may spell a table in another case
    // (guidProdAction), since SQLite compares table names without regard to ASCII case.
    for (const char* table : {"CompanyList", "ProdActList", "PROD_ACT_STATUS", "GuidProdAction", "GuidProdAct",
                              "BonusDetailEx", "ProdContractList", "GuidProdContract", "BankDetails", "CompanyListEx"}) {
        std::string script;
        // The extension is tried in both cases, so a script stored under either one is found; only
        // when both lookups fail is the table given up.
        if (!archive.GetText(script, std::string("/Sql/CreateTables/") + table + ".sql") &&
            !archive.GetText(script, std::string("/Sql/CreateTables/") + table + ".SQL"))
            return false;
        // SQLite takes its SQL as UTF-8, so the script's text is converted first; the literals
        // below go in unconverted.
        db.exec(AnsiToUtf8(script));
    }
    // Gives the moment as decimal text to be spliced into the SQL: with now = 1000000, at(-1 *
    // day) is "913600".
    const auto at = [now](int64_t offset) { return std::to_string(now + offset); };
    const int64_t day = 86400;
    // The sums agree across tables, so change them together: act A1's 15200.5 is its lines' 100 +
    // 15000 + 100.5, and company 7's UNPAID of 82.5 is its bonuses' 12.5 + 0 + 70. In each bonus
    // row Amount is Price times Quantity (1.75 * 40 = 70). A raw string ends at its first
    // parenthesis followed by a quote, so that parenthesis is not part of the SQL.
    db.exec(R"(
insert into CompanyList (IdCompany, Name) values (7, 'ООО Ромашка'), (8, 'ИП Петров');
insert into ProdActList (GuidProdAct, IdCompany, DocNum, DocDate, TotalSum, TotalSumVat, IdDocState, Signed, SignedDate, PRINTED)
values ('A1', 7, 'БТ-000101', )" + at(-40 * day) + R"(, 15200.5, 2533.42, 5, 1, )" + at(-30 * day) + R"(, 1),
       ('A2', 8, 'БТ-000102', )" + at(-20 * day) + R"(, 3150, 525, 3, 0, null, 0),
       ('A3', 7, 'БТ-000103', )" + at(-10 * day) + R"(, 870.75, 145.13, 99, 0, null, 0),
       ('A4', 7, 'БТ-000104', )" + at(-5 * day) + R"(, 1200, 200, 4, 1, )" + at(-4 * day) + R"(, 1),
       ('A5', 8, 'БТ-000105', )" + at(-1 * day) + R"(, 640, 106.67, 2, 1, )" + at(-1 * day) + R"(, 1);
insert into guidProdAction (GuidProdAction, Name, ActionType, Producer) values
       ('P1', 'Весенние витамины', 'Продажа и закупка', 'Фармстандарт'), ('P2', 'Летний запас', 'Закупка', 'Фармстандарт'),
       ('P3', 'Осенний иммунитет', 'Продажа', 'Биокад');
insert into GuidProdAct (IdActItem, GuidProdAct, GuidProdAction, Name, Quantity, Price, Sum, SumVat) values
       (1, 'A1', 'P1', 'Весенние витамины', 3, 0, 100, 16.67), (2, 'A1', 'P2', 'Летний запас', 12, 0, 15000, 2500),
       (3, 'A1', 'P3', 'Осенний иммунитет', 0, 0, 100.5, 16.75);
insert into BonusDetailEx (IdCompany, CompanyName, IdDepartment, DepartmentName, Name, ActionType, Producer, DateFrom,
       DateTo, Criterion, Price, isBudget, Quantity, Amount, Paid, Unpaid) values
       (7, 'ООО Ромашка', 1, 'Аптека на Ленина', 'Весенние витамины', 'Продажа и закупка', 'Фармстандарт', )" + at(-60 * day) + ", " + at(10 * day + 3600) + R"(, 10, 2.5, 1, 5, 12.5, 0, 12.5),
       (7, 'ООО Ромашка', 1, 'Аптека на Ленина', 'Летний запас', 'Закупка', 'Фармстандарт', )" + at(-60 * day) + ", " + at(20 * day) + R"(, 10, 1, 0, 10, 10, 10, 0),
       (7, 'ООО Ромашка', 2, 'Аптека на Мира', 'Осенний иммунитет', 'Продажа', 'Биокад', )" + at(-30 * day) + ", " + at(90 * day) + R"(, 0, 1.75, 1, 40, 70, 0, 70),
       (8, 'ИП Петров', 3, 'Аптека у вокзала', 'Весенние витамины', 'Продажа и закупка', 'Фармстандарт', )" + at(-60 * day) + ", " + at(5 * day) + R"(, 10, 2.5, 1, 2, 5, 0, 5);
insert into ProdContractList (GuidProdContract, IdCompany, IsSigned, IsRead, OperationDate) values
       ('C1', 7, 1, 1, )" + at(-300 * day) + R"(), ('C2', 7, 0, 0, )" + at(-3 * day) + R"(), ('C3', 8, 1, 1, )" + at(-200 * day) + R"();
insert into guidProdContract (GuidProdContract, IdCompany, Number, Name, DateFrom, DateTo) values
       ('C1', 7, 'Д-17', 'Договор об участии в программе', )" + at(-365 * day) + ", " + at(365 * day) + R"(),
       ('C2', 7, 'Д-18', 'Дополнительное соглашение', )" + at(-3 * day) + ", " + at(362 * day) + R"(),
       ('C3', 8, 'Д-21', 'Договор об участии в программе', )" + at(-200 * day) + ", " + at(165 * day) + R"();
insert into BankDetails (IdBankDetails, IdCompany, Bic, OperatingAccount, BankName, BankAddress, CorrespondentAccount, IsCurrent, RowVer) values
       (11, 7, '044525225', '40702810938000000001', 'ПАО Сбербанк', 'г. Москва, ул. Вавилова, 19', '30101810400000000225', 1, 5),
       (12, 7, '044525974', '40702810910000000002', 'АО «Т-Банк»', 'г. Москва, 2-я Хуторская, 38А', '30101810145250000974', 0, 6);
insert into CompanyListEx (IdCompany, CompanyList_Name, Tin, Trrc, AddressJur, IsSigned, UNPAID, IsEntity) values
       (7, 'ООО Ромашка', '7701234567', '770101001', 'г. Москва, ул. Ленина, 1', 1, 82.5, 1),
       (8, 'ИП Петров', '770987654321', '', 'г. Тверь, ул. Мира, 5', 0, 5, 0);
)");
    return true;
}

}  // namespace kv::test
