// The merge script of CompanyList against the form it had before it took the
// existing IDs into a copy: over the same random pages (companies already
// there, new ones, the same company twice, no company, numbers given as text
// or with a fraction) both leave CompanyList the same, with and without the
// LAN server's triggers.
#include <gtest/gtest.h>
#include <sqlcipher/sqlite3.h>

#include <chrono>
#include <filesystem>
#include <random>
#include <string>

#include "KVResourceDataWorker.h"
#include "SQLiteCpp/SQLiteCpp.h"
#include "shared/TextConv.h"

namespace {

// The merge as it was: the ID is looked up in CompanyList itself.
const char* const kOldMerge =
    "insert or replace into CompanyList (ID, IdCompany, Name, FullName, AddressJur, AddressReal, IsEntity, Phone, Fax, "
    "Tin, Trrc, Psrn, Email, ManagerName, TaxSystem, IdTaxSystem, IndividualSurname, IndividualName, "
    "IndividualPatronymic, Comment, OperationDate, IsDeleted, RowVer, LastUpdate)\n"
    "select (select x.ID from CompanyList x where x.IdCompany = t.IdCompany), t.IdCompany, t.Name, t.FullName, "
    "t.AddressJur, t.AddressReal, t.IsEntity, t.Phone, t.Fax, t.Tin, t.Trrc, t.Psrn, t.Email, t.ManagerName, "
    "t.TaxSystem, t.IdTaxSystem, t.IndividualSurname, t.IndividualName, t.IndividualPatronymic, t.Comment, "
    "t.OperationDate, t.IsDeleted, t.RowVer, strftime('%s','now')\n"
    "  from TmpCompanyList t\n"
    " where t.IdCompany is not null;";

// A fixed stamp in place of the server's clock, so both runs stamp alike.
void FixedTimestamp(sqlite3_context* context, int, sqlite3_value**) { sqlite3_result_int64(context, 1700000000); }

class MergeScriptsTest : public ::testing::Test {
protected:
    std::string Resource(const char* name)
    {
        std::string text;
        EXPECT_TRUE(resources.GetText(text, name)) << name;
        return AnsiToUtf8(text);
    }

    // A value of one of the kinds a page or an older table may hold.
    static std::string RandomValue(std::mt19937& random, int kind)
    {
        std::string value;
        switch (random() % 8) {
        case 0:
            value = "null";
            break;
        case 1:
            value = std::to_string(random() % 1000);
            break;
        case 2:
            value.append("'").append(std::to_string(random() % 1000)).append("'");
            break;
        case 3:
            value.append(std::to_string(random() % 1000)).append(".5");
            break;
        default:
            if (kind == 0)
                value = std::to_string(random() % 100000);
            else
                value.append("'Аптека №").append(std::to_string(random() % 100000)).append("'");
            break;
        }
        return value;
    }

    // The tables, the same rows already in CompanyList and the same page.
    void Fill(SQLite::Database& db, bool triggers, unsigned seed)
    {
        sqlite3_create_function(db.getHandle(), "gettimestamp", 0, SQLITE_UTF8, nullptr, FixedTimestamp, nullptr, nullptr);
        db.exec(Resource("/Sql/CreateTables/CompanyList.sql"));
        db.exec(Resource("/Sql/CreateTables/TmpCompanyList.sql"));
        if (triggers) {
            std::string script = Resource("/Sql/Updates/NetServerTableTriggers.sql");
            for (size_t at = script.find("%%tablename"); at != std::string::npos; at = script.find("%%tablename", at))
                script.replace(at, 11, "CompanyList");
            db.exec(script);
        }
        std::mt19937 random(seed);
        const char* const columns =
            "IdCompany, Name, FullName, AddressJur, IsEntity, Phone, Tin, IdTaxSystem, Comment, OperationDate, IsDeleted, RowVer";
        db.exec("begin;");
        auto quoted = [](const std::string& body) { return std::string("'").append(body).append("'"); };
        for (int i = 0; i < 1500; ++i) {
            // IDs with gaps; companies by number, a few by text or none.
            std::string row = "insert or ignore into CompanyList (ID, ";
            row.append(columns).append(", LastUpdate) values (");
            row.append(std::to_string(i * 3 + static_cast<int>(random() % 3) + 1)).append(", ");
            const unsigned company = random() % 20;
            row += company == 0 ? "null" : company == 1 ? quoted("x" + std::to_string(random() % 50))
                                                        : std::to_string(random() % 4000 + 1);
            for (int c = 1; c < 12; ++c)
                row.append(", ").append(RandomValue(random, c % 3));
            db.exec(row.append(", 5);"));
        }
        for (int i = 0; i < 6000; ++i) {
            std::string row = "insert into TmpCompanyList (";
            row.append(columns).append(") values (");
            const unsigned company = random() % 40;
            const std::string number = std::to_string(random() % 5000 + 1);
            row += company == 0   ? "null"
                   : company == 1 ? quoted("x" + std::to_string(random() % 50))
                   : company == 2 ? quoted(number)
                   : company == 3 ? number + ".0"
                   : company == 4 ? number + ".25"
                                  : number;
            for (int c = 1; c < 12; ++c)
                row.append(", ").append(RandomValue(random, c % 3));
            db.exec(row.append(");"));
        }
        db.exec("commit;");
    }

    // Every row of CompanyList, each value with its storage class.
    static std::string Dump(SQLite::Database& db, bool withLastUpdate)
    {
        SQLite::Statement query(db, "select * from CompanyList order by ID");
        std::string out;
        while (query.executeStep()) {
            for (int i = 0; i < query.getColumnCount(); ++i) {
                if (!withLastUpdate && std::string(query.getColumnName(i)) == "LastUpdate")
                    continue;
                const SQLite::Column column = query.getColumn(i);
                out += std::to_string(column.getType()) + ":" + (column.isNull() ? std::string("-") : column.getString()) + "|";
            }
            out += "\n";
        }
        return out;
    }

    CKVResourceDataWorker resources{CKVResourceDataWorker::DefaultPassword(),
                                    Utf8ToWide((std::filesystem::path(KV_BINARY_DIR) / "bin").string() + "/")};
};

TEST_F(MergeScriptsTest, CompanyListMergeLeavesWhatTheOldMergeLeft)
{
    for (const bool triggers : {false, true}) {
        for (const unsigned seed : {1u, 2u}) {
            SCOPED_TRACE(std::string(triggers ? "with" : "without") + " triggers, seed " + std::to_string(seed));
            SQLite::Database before(":memory:", SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE);
            SQLite::Database after(":memory:", SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE);
            Fill(before, triggers, seed);
            Fill(after, triggers, seed);
            ASSERT_EQ(Dump(before, true), Dump(after, true));

            const auto start = std::chrono::system_clock::now();
            before.exec(std::string("begin immediate;") + kOldMerge + "commit;");
            after.exec("begin immediate;" + Resource("/Sql/Updates/UpdCompanyList.sql") + "commit;");
            const int64_t end = std::chrono::duration_cast<std::chrono::seconds>(
                                    std::chrono::system_clock::now().time_since_epoch()).count() + 1;

            const std::string old = Dump(before, triggers);
            EXPECT_GT(old.size(), 50000u);
            EXPECT_EQ(old, Dump(after, triggers));
            // Without triggers the stamp is the time of the merge.
            const int64_t first = std::chrono::duration_cast<std::chrono::seconds>(start.time_since_epoch()).count();
            if (!triggers) {
                std::string outside = "select count(*) from CompanyList where LastUpdate <> 5 and (LastUpdate < ";
                outside.append(std::to_string(first)).append(" or LastUpdate > ").append(std::to_string(end)).append(")");
                EXPECT_EQ(after.execAndGet(outside).getInt64(), 0);
            }
            // The copy of the IDs is gone.
            EXPECT_EQ(after.execAndGet("select count(*) from sqlite_temp_master").getInt64(), 0);
        }
    }
}

}  // namespace
