// The merge scripts against the forms they had before they took what they
// keep of the rows already there into a copy: over the same random pages
// (rows already there, new ones, the same key twice, no key, numbers given as
// text or with a fraction) both leave every table the same, with and without
// the LAN server's triggers.
#include <gtest/gtest.h>
#include <sqlcipher/sqlite3.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "KVResourceDataWorker.h"
#include "SQLiteCpp/SQLiteCpp.h"
#include "shared/TextConv.h"

namespace {

// A fixed stamp in place of the server's clock, so both runs stamp alike.
void FixedTimestamp(sqlite3_context* context, int, sqlite3_value**) { sqlite3_result_int64(context, 1700000000); }

// The merges whose select read the table they write, in the form they had
// before they took what they keep of the rows already there into a copy.
struct FormerMerge {
    const char* name;  // Upd<name>.sql, <name>.sql and Tmp<name>.sql
    // One or more complete SQL statements. The test puts this text directly between "begin
    // immediate;" and "commit;", so the last statement has to end with its own semicolon.
    const char* script;
};
// Most entries look up the stored row's ID by its key, so a replaced row keeps its ID and a new
// key yields null. Some keep more. DataGap takes the ID from the page but keeps isExecuted.
// ProdActList keeps SignedDate, PRINTED and PrintedDate where they are already nonzero.
// ProdContractList keeps IsRead while ProdContractRowVer is unchanged. Three entries have a second
// statement that adds the keys of rows not marked deleted to a GUIDS table, skipping those already
// listed. An entry's name also selects the scripts to load, so it must match their file names.
const FormerMerge kFormerMerges[] = {
    {"BankBic", R"sql(insert or replace into BankBic (ID, Bic, BankName, BankAddress, CorrespondentAccount, IsDeleted)
select (select x.ID from BankBic x where x.Bic = t.Bic), t.Bic, t.BankName, t.BankAddress, t.CorrespondentAccount, t.IsDeleted
  from TmpBankBic t
 where t.Bic is not null;)sql"},
    {"BankDetails", R"sql(insert or replace into BankDetails (ID, IdBankDetails, IdCompany, Bic, OperatingAccount, BankName, BankAddress, CorrespondentAccount, IsCurrent, IsDeleted, RowVer, LastUpdate)
select (select x.ID from BankDetails x where x.IdBankDetails = t.IdBankDetails), t.IdBankDetails, t.IdCompany, t.Bic, t.OperatingAccount, t.BankName, t.BankAddress, t.CorrespondentAccount, t.IsCurrent, t.IsDeleted, t.RowVer, strftime('%s','now')
  from TmpBankDetails t
 where t.IdBankDetails is not null;)sql"},
    {"BonusDetail", R"sql(insert or replace into BonusDetail (ID, IdBonusDetail, IdCompany, IdDepartment, GuidProdAction, DateFrom, DateTo, Quantity, Price, Amount, IsPaid, IsDeleted, RowVer, LastUpdate)
select (select x.ID from BonusDetail x where x.IdBonusDetail = t.IdBonusDetail), t.IdBonusDetail, t.IdCompany, t.IdDepartment, t.GuidProdAction, t.DateFrom, t.DateTo, t.Quantity, t.Price, t.Amount, t.IsPaid, t.IsDeleted, t.RowVer, strftime('%s','now')
  from TmpBonusDetail t
 where t.IdBonusDetail is not null;)sql"},
    {"BonusTotal", R"sql(insert or replace into BonusTotal (ID, IdCompany, GuidProdAction, Quantity, Amount, Paid, Unpaid, Exposed, RowVer, LastUpdate)
select (select x.ID from BonusTotal x where x.IdCompany = t.IdCompany and x.GuidProdAction = t.GuidProdAction), t.IdCompany, t.GuidProdAction, t.Quantity, t.Amount, t.Paid, t.Unpaid, t.Exposed, t.RowVer, strftime('%s','now')
  from TmpBonusTotal t
 where t.IdCompany is not null and t.GuidProdAction is not null;)sql"},
    {"CompanyList", R"sql(insert or replace into CompanyList (ID, IdCompany, Name, FullName, AddressJur, AddressReal, IsEntity, Phone, Fax, Tin, Trrc, Psrn, Email, ManagerName, TaxSystem, IdTaxSystem, IndividualSurname, IndividualName, IndividualPatronymic, Comment, OperationDate, IsDeleted, RowVer, LastUpdate)
select (select x.ID from CompanyList x where x.IdCompany = t.IdCompany), t.IdCompany, t.Name, t.FullName, t.AddressJur, t.AddressReal, t.IsEntity, t.Phone, t.Fax, t.Tin, t.Trrc, t.Psrn, t.Email, t.ManagerName, t.TaxSystem, t.IdTaxSystem, t.IndividualSurname, t.IndividualName, t.IndividualPatronymic, t.Comment, t.OperationDate, t.IsDeleted, t.RowVer, strftime('%s','now')
  from TmpCompanyList t
 where t.IdCompany is not null;)sql"},
    {"DataGap", R"sql(insert or replace into DataGap (ID, IdInstallPoint, DateFrom, DateTo, DataType, isExecuted)
select t.ID, t.IdInstallPoint, t.DateFrom, t.DateTo, t.DataType,
       ifnull((select g.isExecuted from DataGap g where g.ID = t.ID), 0)
  from TmpDataGap t
 where t.ID is not null;)sql"},
    {"DepartmentList", R"sql(insert or replace into DepartmentList (ID, IdDepartment, IdCompany, Name, DepartmentAddress, IsDeleted, RowVer, LastUpdate)
select (select x.ID from DepartmentList x where x.IdDepartment = t.IdDepartment), t.IdDepartment, t.IdCompany, t.Name, t.DepartmentAddress, t.IsDeleted, t.RowVer, strftime('%s','now')
  from TmpDepartmentList t
 where t.IdDepartment is not null;)sql"},
    {"DepartmentMap", R"sql(insert or replace into DepartmentMap (ID, IdDepartmentMap, IdCompany, IdDepartment, ExternalCode, IsDeleted, RowVer, LastUpdate)
select (select x.ID from DepartmentMap x where x.IdDepartmentMap = t.IdDepartmentMap), t.IdDepartmentMap, t.IdCompany, t.IdDepartment, t.ExternalCode, t.IsDeleted, t.RowVer, strftime('%s','now')
  from TmpDepartmentMap t
 where t.IdDepartmentMap is not null;)sql"},
    {"GuidProdAction", R"sql(insert or replace into guidProdAction (ID, GuidProdAction, Name, ActionType, Producer, DateFrom, DateTo, Criterion, Price, Budget, BudgetRest, isBudget, Description, RowVer, LastUpdate)
select (select x.ID from guidProdAction x where x.GuidProdAction = t.GuidProdAction), t.GuidProdAction, t.Name, t.ActionType, t.Producer, t.DateFrom, t.DateTo, t.Criterion, t.Price, t.Budget, t.BudgetRest, t.isBudget, t.Description, t.RowVer, strftime('%s','now')
  from TmpGuidProdAction t
 where t.GuidProdAction is not null;)sql"},
    {"GuidProdContract", R"sql(insert or replace into guidProdContract (ID, GuidProdContract, IdCompany, Number, FullName, Name, DateFrom, DateTo, RowVer, LastUpdate)
select (select x.ID from guidProdContract x where x.GuidProdContract = t.GuidProdContract), t.GuidProdContract, t.IdCompany, t.Number, t.FullName, t.Name, t.DateFrom, t.DateTo, t.RowVer, strftime('%s','now')
  from TmpGuidProdContract t
 where t.GuidProdContract is not null;)sql"},
    {"ProdActList", R"sql(insert or replace into ProdActList (ID, GuidProdAct, IdCompany, DocNum, DocDate, TotalSum, TotalSumVat, IDSTATE, IdDocState, Signed, SignedDate, PRINTED, PrintedDate, IsDeleted, RowVer, LastUpdate)
select p.ID, t.GuidProdAct, t.IdCompany, t.DocNum, t.DocDate, t.TotalSum, t.TotalSumVat, t.IDSTATE, t.IdDocState, t.Signed, case when ifnull(p.SignedDate, 0) <> 0 then p.SignedDate else t.SignedDate end, case when ifnull(p.PRINTED, 0) <> 0 then p.PRINTED else t.PRINTED end, case when ifnull(p.PrintedDate, 0) <> 0 then p.PrintedDate else t.PrintedDate end, t.IsDeleted, t.RowVer, strftime('%s','now')
  from TmpProdActList t
  left join ProdActList p on p.GuidProdAct = t.GuidProdAct
 where t.GuidProdAct is not null;
insert into TmpProdActListGUIDS (GuidProdAct)
select distinct t.GuidProdAct from TmpProdActList t
 where t.GuidProdAct is not null and ifnull(t.IsDeleted, 0) = 0
   and t.GuidProdAct not in (select g.GuidProdAct from TmpProdActListGUIDS g);)sql"},
    {"ProdActPdf", R"sql(insert or replace into ProdActPdf (ID, guidProdAct, Data, LastUpdate)
select (select x.ID from ProdActPdf x where x.guidProdAct = t.guidProdAct), t.guidProdAct, t.Data, strftime('%s','now')
  from TmpProdActPdf t
 where t.guidProdAct is not null;)sql"},
    {"ProdActXml", R"sql(insert or replace into ProdActXml (ID, guidProdAct, Data, LastUpdate)
select (select x.ID from ProdActXml x where x.guidProdAct = t.guidProdAct), t.guidProdAct, t.Data, strftime('%s','now')
  from TmpProdActXml t
 where t.guidProdAct is not null;)sql"},
    {"ProdActionList", R"sql(insert or replace into ProdActionList (ID, GuidProdAction, IdCompany, IdDepartment, IsActive, IsDeleted, RowVer, LastUpdate)
select (select x.ID from ProdActionList x where x.GuidProdAction = t.GuidProdAction and x.IdCompany = t.IdCompany and x.IdDepartment = t.IdDepartment), t.GuidProdAction, t.IdCompany, t.IdDepartment, t.IsActive, t.IsDeleted, t.RowVer, strftime('%s','now')
  from TmpProdActionList t
 where t.GuidProdAction is not null and t.IdCompany is not null and t.IdDepartment is not null;
insert into TmpProdActionListGUIDS (GuidProdAction)
select distinct t.GuidProdAction from TmpProdActionList t
 where t.GuidProdAction is not null and ifnull(t.IsDeleted, 0) = 0
   and t.GuidProdAction not in (select g.GuidProdAction from TmpProdActionListGUIDS g);)sql"},
    {"ProdContractList", R"sql(insert or replace into ProdContractList (ID, GuidProdContract, IdCompany, IsSigned, IsRead, OperationDate, ProdContractRowVer, IsDeleted, RowVer, LastUpdate)
select p.ID, t.GuidProdContract, t.IdCompany, t.IsSigned, case when p.ProdContractRowVer = t.ProdContractRowVer then ifnull(p.IsRead, 0) else ifnull(t.IsRead, 0) end, t.OperationDate, t.ProdContractRowVer, t.IsDeleted, t.RowVer, strftime('%s','now')
  from TmpProdContractList t
  left join ProdContractList p on p.GuidProdContract = t.GuidProdContract and p.IdCompany = t.IdCompany
 where t.GuidProdContract is not null;
insert into TmpProdContractListGUIDS (GuidProdContract)
select distinct t.GuidProdContract from TmpProdContractList t
 where t.GuidProdContract is not null and ifnull(t.IsDeleted, 0) = 0
   and t.GuidProdContract not in (select g.GuidProdContract from TmpProdContractListGUIDS g);)sql"},
    {"ProdContractPdf", R"sql(insert or replace into ProdContractPdf (ID, guidProdContract, Data, LastUpdate)
select (select x.ID from ProdContractPdf x where x.guidProdContract = t.guidProdContract), t.guidProdContract, t.Data, strftime('%s','now')
  from TmpProdContractPdf t
 where t.guidProdContract is not null;)sql"},
    {"ProdContractRtf", R"sql(insert or replace into ProdContractRtf (ID, guidProdContract, Data, LastUpdate)
select (select x.ID from ProdContractRtf x where x.guidProdContract = t.guidProdContract), t.guidProdContract, t.Data, strftime('%s','now')
  from TmpProdContractRtf t
 where t.guidProdContract is not null;)sql"},
    {"ProdInvoicePdf", R"sql(insert or replace into ProdInvoicePdf (ID, guidProdAct, Data, LastUpdate)
select (select x.ID from ProdInvoicePdf x where x.guidProdAct = t.guidProdAct), t.guidProdAct, t.Data, strftime('%s','now')
  from TmpProdInvoicePdf t
 where t.guidProdAct is not null;)sql"},
    {"ProdInvoiceXml", R"sql(insert or replace into ProdInvoiceXml (ID, guidProdAct, Data, LastUpdate)
select (select x.ID from ProdInvoiceXml x where x.guidProdAct = t.guidProdAct), t.guidProdAct, t.Data, strftime('%s','now')
  from TmpProdInvoiceXml t
 where t.guidProdAct is not null;)sql"},
};

// A value of a page or a stored row drawn from a few numbers, each given as a
// number, as text, with a fraction or as a name, so keys meet in every form.
std::string AnyValue(std::mt19937& random, unsigned range, bool rowKey)
{
    // n runs from 1 to range. This draw and the one for the form below both happen on every call,
    // so a given seed always produces the same sequence of values.
    const unsigned n = random() % range + 1;
    // A row key is limited to the first three forms, which all stand for a whole number: 7, '7' or
    // 7.0. Other columns draw from nine outcomes, and 7 and 8 fall through to default, so a plain
    // number comes up in three cases of nine.
    switch (random() % (rowKey ? 3 : 9)) {
    case 0:
        return std::to_string(n);
    case 1:
        return "'" + std::to_string(n) + "'";
    case 2:
        return std::to_string(n) + ".0";
    case 3:
        return std::to_string(n) + ".5";
    case 4:
        return "null";
    case 5:
        // The quotes are part of the result, because the value is pasted into the SQL text as a
        // literal. With n = 3 this gives exactly the GUID that Fill puts into the GUIDS list
        // beforehand, so a page can hit a key that is already listed.
        return "'{6F9619FF-8B86-D011-B42D-00C04FC9" + std::to_string(n) + "}'";
    case 6:
        // Cyrillic text makes the values travel through the merges as multi-byte UTF-8 as well as
        // plain digits.
        return "'Аптека №" + std::to_string(n) + "'";
    default:
        return std::to_string(n);
    }
}

// The table a merge writes.
std::string TableOf(const std::string& name)
{
    // Searching backwards from position 0 can match only at the start, so this is a prefix test.
    // GuidProdAction becomes guidProdAction, the spelling used in the merge scripts, while
    // ProdActList comes back unchanged.
    return name.rfind("Guid", 0) == 0 ? "guid" + name.substr(4) : name;
}

std::vector<std::string> ColumnsOf(SQLite::Database& db, const std::string& table)
{
    SQLite::Statement query(db, "PRAGMA table_info(" + table + ")");
    std::vector<std::string> columns;
    while (query.executeStep())
        columns.push_back(query.getColumn(1).getString());
    return columns;
}

// Decides both whether Fill installs the triggers and which checks the test makes. The name is
// compared exactly, including case.
bool HasLastUpdate(SQLite::Database& db, const std::string& table)
{
    const std::vector<std::string> columns = ColumnsOf(db, table);
    return std::find(columns.begin(), columns.end(), "LastUpdate") != columns.end();
}

// Every table of both schemas (the copies a merge makes included), each
// value with its storage class; LastUpdate only where a trigger stamps it.
std::string DumpAll(SQLite::Database& db, bool withLastUpdate)
{
    std::string out;
    // Temporary tables are listed in their own schema table, so both are read. Sorting by schema
    // and name keeps the dump independent of the order in which the tables were created.
    SQLite::Statement tables(db, "select 'main', name from sqlite_master where type = 'table' union all "
                                 "select 'temp', name from sqlite_temp_master where type = 'table' order by 1, 2");
    while (tables.executeStep()) {
        const std::string table = tables.getColumn(0).getString() + "." + tables.getColumn(1).getString();
        // The name is written even for an empty table, so a table left behind by only one of the
        // merges still makes the dumps differ.
        out += table + "\n";
        // Without an explicit order SQLite may return rows in any sequence. Ordering by rowid
        // makes equal tables give equal text.
        SQLite::Statement query(db, "select * from " + table + " order by rowid");
        while (query.executeStep()) {
            for (int i = 0; i < query.getColumnCount(); ++i) {
                // Without triggers the stamp comes from strftime('%s','now') in the scripts, and
                // the two merges may run in different seconds. Comparing it would then fail at
                // random, so the test checks it against a time window instead.
                if (!withLastUpdate && std::string(query.getColumnName(i)) == "LastUpdate")
                    continue;
                const SQLite::Column column = query.getColumn(i);
                // The type code goes in front so that values which look alike stay apart: the
                // integer 1 is written as 1:1, the text '1' as 3:1, and 1.0 stored as a real as
                // 2:1.0. A null becomes 5:-, which differs from the text "-", written as 3:-.
                out += std::to_string(column.getType()) + ":" + (column.isNull() ? std::string("-") : column.getString()) + "|";
            }
            out += "\n";
        }
    }
    return out;
}

// Loads the SQL from the application's resources and prepares databases for the test. Calling Fill
// on two empty databases with the same arguments is meant to give twins, one for each form of a
// merge.
class MergeScriptsTest : public ::testing::Test {
protected:
    // Returns the script as UTF-8, the encoding SQLite expects for SQL text. A failed load is
    // recorded with the resource name but does not stop the test here, so later SQL errors may
    // only be its consequence.
    std::string Resource(const std::string& name)
    {
        std::string text;
        EXPECT_TRUE(resources.GetText(text, name.c_str())) << name;
        return AnsiToUtf8(text);
    }

    // The target with rows already there (stamped 5 where the table has a
    // stamp) and a page in its scratch table.
    void Fill(SQLite::Database& db, const FormerMerge& merge, bool triggers, unsigned range, unsigned seed)
    {
        // SQL functions belong to a connection, so each database needs its own registration. It is
        // done first so that the function is there before any script or trigger could call it.
        sqlite3_create_function(db.getHandle(), "gettimestamp", 0, SQLITE_UTF8, nullptr, FixedTimestamp, nullptr, nullptr);
        const std::string name = merge.name;
        db.exec(Resource("/Sql/CreateTables/" + name + ".sql"));
        db.exec(Resource("/Sql/CreateTables/Tmp" + name + ".sql"));
        // These are the three merges that also write to Tmp<name>GUIDS. That table has to exist
        // before the insert below and before the merge.
        if (name == "ProdActList" || name == "ProdActionList" || name == "ProdContractList") {
            db.exec(Resource("/Sql/Updates/Before" + name + ".sql"));
            // a list already holding some of the page's keys
            db.exec("insert into Tmp" + name + "GUIDS values ('2'), ('{6F9619FF-8B86-D011-B42D-00C04FC93}');");
        }
        const std::string table = TableOf(name);
        const std::vector<std::string> columns = ColumnsOf(db, table);
        // The trigger script is applied only to a table that has LastUpdate. For the others Fill
        // gives the same result with triggers as without, and the test skips them.
        if (triggers && HasLastUpdate(db, table)) {
            std::string script = Resource("/Sql/Updates/NetServerTableTriggers.sql");
            // 11 is the length of "%%tablename". The search goes on from the place just replaced,
            // which ends because no table name contains the placeholder.
            for (size_t at = script.find("%%tablename"); at != std::string::npos; at = script.find("%%tablename", at))
                script.replace(at, 11, table);
            // The triggers are created before any rows go in, so they are in place during the fill
            // as well as during the merge.
            db.exec(script);
        }
        // The C++ standard fixes the output of mt19937 for a given seed, so two calls with the
        // same seed and range insert the same rows.
        std::mt19937 random(seed);
        // One transaction spans all the inserts, which spares a commit for each of up to 2800
        // statements.
        db.exec("begin;");
        for (int i = 0; i < 800; ++i) {
            std::string names, values;
            for (const std::string& column : columns) {
                names += (names.empty() ? "" : ", ") + column;
                values += values.empty() ? "" : ", ";
                // IDs with gaps
                values += column == "ID"           ? std::to_string(i * 3 + static_cast<int>(random() % 3) + 1)
                          : column == "LastUpdate" ? std::to_string(kStoredStamp)
                                                   : AnyValue(random, range, false);
            }
            // Random keys can collide. "or ignore" drops a row that breaks a unique or not-null
            // constraint instead of failing, so the table may end up with fewer than 800 rows.
            db.exec("insert or ignore into " + table + " (" + names + ") values (" + values + ");");
        }
        // The scratch table's columns are read separately, since they need not match those of the
        // target.
        const std::vector<std::string> page = ColumnsOf(db, "Tmp" + name);
        for (int i = 0; i < 2000; ++i) {
            std::string names, values;
            for (const std::string& column : page) {
                names += (names.empty() ? "" : ", ") + column;
                values += values.empty() ? "" : ", ";
                // Page IDs are drawn from 1 to 2400, the same span as the stored ones, so some
                // match a stored row, some fall into a hole and some repeat. This matters most for
                // DataGap, where the ID is the merge key.
                values += AnyValue(random, column == "ID" ? 2400 : range, column == "ID");
            }
            // Unlike the fill of the target, this is a plain insert: a row the scratch table
            // refuses throws and fails the test. Nulls and repeated keys have to reach the merge.
            db.exec("insert into Tmp" + name + " (" + names + ") values (" + values + ");");
        }
        db.exec("commit;");
    }

    // Far below any current clock value, so a row the merge did not touch can be told from one it
    // stamped.
    static constexpr int64_t kStoredStamp = 5;
    // Reads from the bin directory under the build tree. The slash is added by hand because
    // joining the path leaves none at the end.
    CKVResourceDataWorker resources{CKVResourceDataWorker::DefaultPassword(),
                                    Utf8ToWide((std::filesystem::path(KV_BINARY_DIR) / "bin").string() + "/")};
};

// For each combination of merge, triggers and key range, two twin databases are built, the former
// script runs in one and the current script in the other, and the full dumps are compared.
TEST_F(MergeScriptsTest, EachMergeLeavesWhatItsFormerScriptLeft)
{
    for (const FormerMerge& merge : kFormerMerges) {
        const std::string table = TableOf(merge.name);
        for (const bool triggers : {false, true}) {
            // few keys: rows met many times; many keys: most rows new
            for (const unsigned range : {6u, 1500u}) {
                // The trace lasts until the end of this pass, so a failure inside Fill or Resource
                // also names the combination.
                SCOPED_TRACE(std::string(merge.name) + (triggers ? " with" : " without") + " triggers, keys " +
                             std::to_string(range));
                // Each ":memory:" connection is a separate database with its own temporary tables,
                // so the two merges cannot affect one another.
                SQLite::Database before(":memory:", SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE);
                SQLite::Database after(":memory:", SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE);
                // The key range doubles as the seed. What matters is that both calls pass the same
                // one.
                Fill(before, merge, triggers, range, range);
                Fill(after, merge, triggers, range, range);
                // Checked only after Fill, because the columns can be read only once the table has
                // been created.
                if (triggers && !HasLastUpdate(after, table))
                    continue;  // a table the LAN does not stamp
                const std::string start = DumpAll(before, triggers);
                // Stops the whole test if the twins differ, since comparing the results would then
                // say nothing about the merges.
                ASSERT_EQ(start, DumpAll(after, triggers));

                const auto seconds = [] {
                    return std::chrono::duration_cast<std::chrono::seconds>(
                               std::chrono::system_clock::now().time_since_epoch())
                        .count();
                };
                // The clock is read before and after both merges, which gives the window that the
                // stamps are checked against below.
                const int64_t first = seconds();
                before.exec(std::string("begin immediate;") + merge.script + "commit;");
                // The script is joined to "commit;" without a separator, so it too must end with a
                // semicolon. An SQL error in it throws and fails the test.
                after.exec("begin immediate;" + Resource("/Sql/Updates/Upd" + std::string(merge.name) + ".sql") +
                           "commit;");
                // One second of slack is added at the upper end. If the clock reads 100 before and
                // 101 after, stamps from 100 to 102 are accepted.
                const int64_t last = seconds() + 1;
                // The copies a merge makes are gone: both schemas are
                // compared, temporary tables included.
                const std::string old = DumpAll(before, triggers);
                EXPECT_EQ(old, DumpAll(after, triggers));
                // Guards against an empty comparison: if neither merge changed anything, the dumps
                // would match and prove nothing. Without triggers LastUpdate is not in the dump,
                // so the change must show in other data.
                EXPECT_NE(old, start);
                // Without triggers a written row is stamped with the time of
                // the merge.
                if (!triggers && HasLastUpdate(after, table)) {
                    // Counts rows whose stamp is neither the stored 5 nor inside the window, and
                    // expects none. With triggers this is not needed, because LastUpdate is
                    // already part of the dumps compared above.
                    EXPECT_EQ(after.execAndGet("select count(*) from " + table + " where LastUpdate <> " +
                                               std::to_string(kStoredStamp) + " and (LastUpdate < " +
                                               std::to_string(first) + " or LastUpdate > " + std::to_string(last) + ")")
                                  .getInt64(),
                              0);
                }
            }
        }
    }
}

}  // namespace
