// The programs that open the data folder's database (the client, its
// windowless exchange and kolvane-lan) while another connection writes it:
// a lock held on and off is waited for, a lock that stays ends each program
// with its message and exit code, never with an abort.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "KVConnection.h"
#include "KVCryptKey.h"
#include "SQLiteCpp/SQLiteCpp.h"
#include "shared/TextConv.h"
#include "support/ChildProcess.h"
#include "support/TempDir.h"

using namespace kv::test;
using ::testing::HasSubstr;
using ::testing::Not;
namespace fs = std::filesystem;

namespace {

// Another writer of the database: its own connection on a thread of its
// own, holding the write lock for `holdMs` at a time with `gapMs` between
// (a gap of 0: until it stops).
class Writer {
public:
    Writer(const fs::path& db, const fs::path& program, int holdMs, int gapMs)
    {
        m_db = std::make_unique<SQLite::Database>(db.string(), SQLite::OPEN_READWRITE);
        CKVCryptKey key;
        key.SetPath(Utf8ToWide(program.string()));
        const auto literal = key.GetDBKeyLiteral();
        m_db->exec("PRAGMA key = " + std::string(literal.data(), literal.size()) + ";");
        m_db->setBusyTimeout(30000);
        m_db->exec("BEGIN IMMEDIATE;");
        m_db->exec("create table if not exists busy_test(a);");
        m_thread = std::thread([this, holdMs, gapMs] {
            int row = 0;
            for (;;) {
                m_db->exec("insert into busy_test values (" + std::to_string(++row) + ");");
                for (int waited = 0; !m_stop && (gapMs == 0 || waited < holdMs); waited += 10)
                    std::this_thread::sleep_for(std::chrono::milliseconds(10));
                m_db->exec("COMMIT;");
                if (m_stop)
                    return;
                std::this_thread::sleep_for(std::chrono::milliseconds(gapMs));
                m_db->exec("BEGIN IMMEDIATE;");
            }
        });
    }
    ~Writer()
    {
        m_stop = true;
        m_thread.join();
    }

private:
    std::unique_ptr<SQLite::Database> m_db;
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
};

class BusyDatabase : public ::testing::Test {
protected:
    void SetUp() override
    {
        const fs::path bin = fs::path(KV_BINARY_DIR) / "bin";
        fs::create_directories(program);
        fs::create_directories(runtime);
        fs::permissions(runtime, fs::perms::owner_all, fs::perm_options::replace);
        for (const char* file : {"kolvane", "kolvane-lan", "Resources.dat"})
            fs::copy_file(bin / file, program / file);
        WriteFileBytes(program / "Kolvane.ini", "[Settings]\nDataFolder=" + data.string() + "\n");
        WriteFileBytes(dir / "secret.txt", "the LAN secret of the pharmacy\n");
        // The first start makes the database.
        Child first;
        ASSERT_TRUE(first.Start({(program / "kolvane").string()}, Environment(), dir / "first.txt"));
        ASSERT_TRUE(first.WaitForEnd(std::chrono::seconds(120)));
        ASSERT_EQ(first.ExitCode(), 0) << ReadFileBytes(dir / "first.txt");
    }

    std::vector<std::string> Environment() const
    {
        return {"HOME=" + (dir / "home").string(), "XDG_CONFIG_HOME=" + (dir / "config").string(),
                "XDG_RUNTIME_DIR=" + runtime.string()};
    }

    struct Program {
        const char* name;
        std::vector<std::string> arguments;
        int codeWhenBusy;  // the exit code after the wait
        int codeWhenFree;
    };

    // The three programs, started at once; each one's exit code and output.
    std::vector<std::pair<int, std::string>> RunAll(const std::vector<Program>& programs)
    {
        std::vector<std::unique_ptr<Child>> children;
        for (size_t i = 0; i < programs.size(); ++i) {
            std::vector<std::string> argv{(program / programs[i].name).string()};
            argv.insert(argv.end(), programs[i].arguments.begin(), programs[i].arguments.end());
            children.push_back(std::make_unique<Child>());
            EXPECT_TRUE(children.back()->Start(argv, Environment(), Output(i), -1, dir / "secret.txt"));
        }
        std::vector<std::pair<int, std::string>> results;
        for (size_t i = 0; i < children.size(); ++i) {
            // The wait is bounded well below this.
            const bool ended = children[i]->WaitForEnd(std::chrono::seconds(120));
            EXPECT_TRUE(ended) << programs[i].name << " still waits";
            results.emplace_back(ended ? children[i]->ExitCode() : -1, ReadFileBytes(Output(i)));
        }
        return results;
    }

    fs::path Output(size_t i) const { return dir / ("out" + std::to_string(i) + ".txt"); }

    std::string Logs() const
    {
        std::string text;
        for (const auto& entry : fs::directory_iterator(data / "Log" / "KolvaneNew"))
            text += ReadFileBytes(entry.path());
        return text;
    }

    TempDir dir;
    fs::path program = fs::canonical(dir.path()) / "prog";
    fs::path data = fs::canonical(dir.path()) / "data";
    fs::path runtime = dir / "run";
    const std::vector<Program> programs = {
        {"kolvane", {"-imp"}, 2, 1},  // no exchange server is set: the exchange itself fails
        {"kolvane", {}, 2, 0},        // no desktop session: it reports its data folder
        {"kolvane-lan", {"secret", "--data", data.string()}, 1, 0},
    };
};

TEST_F(BusyDatabase, ALockThatStaysEndsEachProgramWithItsMessageAfterABoundedWait)
{
    std::vector<std::pair<int, std::string>> results;
    {
        Writer writer(data / "Kolvane.db3", program / "kolvane", 0, 0);
        results = RunAll(programs);
    }
    for (size_t i = 0; i < programs.size(); ++i) {
        SCOPED_TRACE(programs[i].name);
        EXPECT_EQ(results[i].first, programs[i].codeWhenBusy) << results[i].second;
        EXPECT_THAT(results[i].second, HasSubstr("Ошибка при открытии базы данных."));
        EXPECT_THAT(results[i].second, HasSubstr("занята другой программой"));
        EXPECT_THAT(results[i].second, Not(HasSubstr("terminate called")));
    }
    // Each waited through every pause of the opening.
    const std::string logs = Logs();
    size_t waits = 0;
    for (size_t at = logs.find("Wait db ready TryCount=3"); at != std::string::npos;
         at = logs.find("Wait db ready TryCount=3", at + 1))
        ++waits;
    EXPECT_EQ(waits, programs.size()) << logs;
}

TEST_F(BusyDatabase, ALockHeldASecondAtATimeIsWaitedForAndEachProgramGoesOn)
{
    std::vector<std::pair<int, std::string>> results;
    {
        Writer writer(data / "Kolvane.db3", program / "kolvane", 1000, 200);
        results = RunAll(programs);
    }
    for (size_t i = 0; i < programs.size(); ++i) {
        SCOPED_TRACE(programs[i].name);
        EXPECT_EQ(results[i].first, programs[i].codeWhenFree) << results[i].second;
        EXPECT_THAT(results[i].second, Not(HasSubstr("занята другой программой")));
        EXPECT_THAT(results[i].second, Not(HasSubstr("Ошибка базы данных")));
    }
    EXPECT_THAT(results[2].second, HasSubstr("LAN secret stored"));
    EXPECT_THAT(results[1].second, HasSubstr("Database:"));
}

}  // namespace
