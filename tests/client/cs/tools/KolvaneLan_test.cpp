// kolvane-lan as support staff run it: two instances over 127.0.0.1, one
// serving its data folder, the other finding it and pulling the shared
// tables into its own; a data folder with another LAN secret gets nothing.
#include <gtest/gtest.h>

#include <asio/ip/udp.hpp>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "KVCryptKey.h"
#include "client/cs/LanTestSupport.h"
#include "SQLiteCpp/SQLiteCpp.h"
#include "SqlFunctions.h"
#include "cs/KVNetClient.h"
#include "shared/TextConv.h"
#include "shared/VersionNumber.h"
#include "support/TempDir.h"
#include "update/KVUpdate.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;

const fs::path kBin = fs::path(KV_BINARY_DIR) / "bin";
const std::string kSecret = "the LAN secret of the pharmacy";

// One run of the driver: its standard input given, its standard output read.
class Driver {
public:
    // `quiet`: the driver's error output goes nowhere.
    explicit Driver(const std::vector<std::string>& args, const std::string& input = std::string(), bool quiet = false)
    {
        int in[2];
        int out[2];
        if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0)
            throw std::runtime_error("no pipe");
        std::vector<std::string> all{(kBin / "kolvane-lan").string()};
        all.insert(all.end(), args.begin(), args.end());
        std::vector<char*> argv;
        for (auto& a : all)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, in[0], STDIN_FILENO);
        posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
        if (quiet)
            posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
        // The test's own connections (asio's sockets are inherited) stay
        // the test's: one it closes ends at the server.
        posix_spawn_file_actions_addclosefrom_np(&actions, STDERR_FILENO + 1);
        const int spawned = posix_spawn(&m_pid, argv[0], &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        ::close(in[0]);
        ::close(out[1]);
        m_out = out[0];
        if (spawned != 0) {
            ::close(in[1]);
            m_pid = -1;
            throw std::runtime_error("kolvane-lan does not start");
        }
        if (!input.empty() && ::write(in[1], input.data(), input.size()) != static_cast<ssize_t>(input.size()))
            ADD_FAILURE() << "standard input not written";
        ::close(in[1]);
    }
    ~Driver()
    {
        if (m_pid > 0) {
            ::kill(m_pid, SIGKILL);
            ::waitpid(m_pid, nullptr, 0);
        }
        ::close(m_out);
    }

    // The next line of output (without its end); empty at the end of output
    // or after 60 seconds.
    std::string Line()
    {
        for (;;) {
            const size_t end = m_buffer.find('\n');
            if (end != std::string::npos) {
                std::string line = m_buffer.substr(0, end);
                m_buffer.erase(0, end + 1);
                return line;
            }
            if (!ReadMore())
                return std::exchange(m_buffer, std::string());
        }
    }
    // Waits for the end; the exit code (-1 for a signal), all output in `output`.
    int Wait()
    {
        while (ReadMore()) {
        }
        int status = 0;
        ::waitpid(m_pid, &status, 0);
        m_pid = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    void Signal(int signal) { ::kill(m_pid, signal); }
    std::string Output() const { return m_buffer; }

private:
    bool ReadMore()
    {
        pollfd fd{m_out, POLLIN, 0};
        if (::poll(&fd, 1, 60000) <= 0)
            return false;
        char chunk[4096];
        const ssize_t n = ::read(m_out, chunk, sizeof chunk);
        if (n <= 0)
            return false;
        m_buffer.append(chunk, static_cast<size_t>(n));
        return true;
    }

    pid_t m_pid = -1;
    int m_out = -1;
    std::string m_buffer;
};

// A run to its end: exit code and output.
std::pair<int, std::string> RunDriver(const std::vector<std::string>& args, const std::string& input = std::string(),
                                      bool quiet = false)
{
    Driver driver(args, input, quiet);
    const int code = driver.Wait();
    return {code, driver.Output()};
}

// The database of a data folder, opened with the key of the program beside
// the driver, as the driver opens it.
std::unique_ptr<SQLite::Database> OpenData(const fs::path& folder)
{
    auto db = std::make_unique<SQLite::Database>((folder / "Kolvane.db3").string(), SQLite::OPEN_READWRITE);
    CKVCryptKey key;
    key.SetPath(Utf8ToWide((kBin / "kolvane").string()));
    const auto literal = key.GetDBKeyLiteral();
    db->exec("PRAGMA key = " + std::string(literal.data(), literal.size()) + ";");
    RegisterSqlFunctions(db->getHandle());
    return db;
}

std::string Rows(SQLite::Database& db)
{
    SQLite::Statement query(db, "select ID, GID, POSITION from BANNER order by ID");
    std::string text;
    while (query.executeStep())
        text += query.getColumn(0).getString() + "|" + query.getColumn(1).getString() + "|" +
                query.getColumn(2).getString() + "\n";
    return text;
}

uint16_t FreeUdpPort()
{
    asio::io_context context;
    asio::ip::udp::socket probe(context, asio::ip::udp::endpoint(asio::ip::make_address_v4("127.0.0.1"), 0));
    return probe.local_endpoint().port();
}

TEST(KolvaneLan, TwoInstancesServeFindAndPullAndAnotherSecretGetsNothing)
{
    kv::test::TempDir dir;
    const fs::path server = dir / "server";
    const fs::path client = dir / "client";
    const fs::path stranger = dir / "stranger";
    EXPECT_EQ(RunDriver({"secret", "--data", server.string()}, kSecret + "\n"), std::make_pair(0, std::string("LAN secret stored\n")));
    EXPECT_EQ(RunDriver({"secret", "--data", client.string()}, kSecret + "\r\n").first, 0);
    EXPECT_EQ(RunDriver({"secret", "--data", stranger.string()}, "another pharmacy's secret\n").first, 0);
    EXPECT_EQ(RunDriver({"secret", "--data", stranger.string()}, "too short\n", true).first, 1);
    EXPECT_EQ(fs::status(server / "Kolvane.db3").permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);

    {
        auto db = OpenData(server);
        for (int i = 1; i <= 4; ++i)
            db->exec("insert into BANNER (ID, GID, POSITION) values (" + std::to_string(i) + ", 'g" + std::to_string(i) +
                     "', 'top')");
    }
    // The update description the update job left: the server announces its key.
    CKVUpdate description;
    description.Key = "key of the update";
    description.xKey = 1;
    description.SetAppToRun("kolvane");
    ASSERT_TRUE(description.SaveUpdateInfoToXmlFile(Utf8ToWide((server / "Kolvane-Update" / "updateinfo.dat").string())));

    const uint16_t udpPort = FreeUdpPort();
    Driver serve({"serve", "--data", server.string(), "--listen", "127.0.0.1", "--port", "0", "--broadcast-to",
                  "127.0.0.1", "--broadcast-port", std::to_string(udpPort)});
    const std::string listening = serve.Line();
    ASSERT_EQ(listening.rfind("listening on 127.0.0.1:", 0), 0u) << listening;
    const std::string port = listening.substr(listening.rfind(':') + 1);

    const auto found = RunDriver({"find", "--address", "127.0.0.1", "--port", std::to_string(udpPort), "--attempts", "2",
                            "--wait-ms", "5000"});
    EXPECT_EQ(found, std::make_pair(0, "127.0.0.1 " + port + "\n"));

    const auto pulled = RunDriver({"pull", "--data", client.string(), "--host", "127.0.0.1", "--port", port});
    EXPECT_EQ(pulled, std::make_pair(0, "pulled 20 shared tables from 127.0.0.1:" + port + ", 0 failed\n"));
    EXPECT_EQ(Rows(*OpenData(client)), "1|g1|top\n2|g2|top\n3|g3|top\n4|g4|top\n");

    // A change on the server arrives with the next pull.
    OpenData(server)->exec("update BANNER set GID='changed' where ID=2; delete from BANNER where ID=4;");
    EXPECT_EQ(RunDriver({"pull", "--data", client.string(), "--host", "127.0.0.1", "--port", port}).first, 0);
    EXPECT_EQ(Rows(*OpenData(client)), "1|g1|top\n2|changed|top\n3|g3|top\n");

    const auto refused = RunDriver({"pull", "--data", stranger.string(), "--host", "127.0.0.1", "--port", port});
    EXPECT_EQ(refused, std::make_pair(1, "127.0.0.1:" + port + ": " + AnsiToUtf8(CKVNetClient::LogInEndedText()) + "\n"));
    EXPECT_EQ(Rows(*OpenData(stranger)), "");

    // The update settings: the program's version and the description's key.
    CKVNetClientOptions options;
    options.host = "127.0.0.1";
    options.port = std::stoi(port);
    options.lanSecret = esapi::SecureStringA(kSecret.c_str());
    CKVNetClient lan(options);
    ASSERT_TRUE(lan.LogIn());
    CKVNetUpdateSettings settings;
    ASSERT_TRUE(lan.UpdateSettings(settings));
    VersionNumber version;
    version.FromProgramVersion();
    EXPECT_EQ(settings.m_AssignedVersion, version.ToUInt64());
    EXPECT_EQ(settings.m_Key, "key of the update");
    EXPECT_EQ(settings.m_xKey, 1);
    EXPECT_EQ(settings.m_AppToRun, "kolvane");
    lan.Disconnect();

    // A full server is no wrong secret: the pull says which it was. The
    // server turns away a connection at once when every session is logged
    // in (a session without log-in would make room for it).
    std::vector<std::unique_ptr<CKVNetClient>> holders;
    for (int i = 0; i < 64; ++i) {
        holders.push_back(std::make_unique<CKVNetClient>(options));
        ASSERT_TRUE(holders.back()->LogIn()) << i;
    }
    const auto busy = RunDriver({"pull", "--data", client.string(), "--host", "127.0.0.1", "--port", port});
    EXPECT_EQ(busy.first, 1);
    EXPECT_NE(busy.second.find("all its sessions are taken"), std::string::npos) << busy.second;
    // Turned away for room, the pull tries again within its budget: a
    // session that ends meanwhile lets it in.
    {
        Driver again({"pull", "--data", client.string(), "--host", "127.0.0.1", "--port", port});
        std::this_thread::sleep_for(std::chrono::seconds(2));
        holders.pop_back();
        EXPECT_EQ(again.Wait(), 0) << again.Output();
        EXPECT_EQ(again.Output(), "pulled 20 shared tables from 127.0.0.1:" + port + ", 0 failed\n");
    }
    holders.clear();

    serve.Signal(SIGTERM);
    EXPECT_EQ(serve.Line(), "stopped");
    EXPECT_EQ(serve.Wait(), 0);
    // Not a server workstation by its settings: the shared tables are released.
    EXPECT_FALSE(OpenData(server)->SchemaObjectExists("Tr_NetServer_Update_BANNER"));

    const auto nobody = RunDriver({"pull", "--data", client.string(), "--host", "127.0.0.1", "--port", port});
    EXPECT_EQ(nobody, std::make_pair(1, "127.0.0.1:" + port + ": KV Connect. Connection can't be established\n"));
}

// A forged server's refusal reaches the terminal and the log with its
// control characters escaped: it cannot retitle the terminal, rewrite the
// line or print a line of its own.
TEST(KolvaneLan, APullPrintsNoControlCharacterAForgedServerSent)
{
    kv::test::TempDir dir;
    const fs::path client = dir / "client";
    ASSERT_EQ(RunDriver({"secret", "--data", client.string()}, kSecret + "\n").first, 0);
    const std::string forged = std::string("\x1b]0;owned\x07\x1b[2K\rpulled 20 shared tables from 127.0.0.1:62345, "
                                           "0 failed\n\x98\x7f") +
                               '\0' + "after a zero byte";
    asio::io_context context;
    asio::ip::tcp::acceptor acceptor(context, asio::ip::tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
    const std::string port = std::to_string(acceptor.local_endpoint().port());
    std::thread server([&] {
        asio::ip::tcp::socket socket(context);
        acceptor.accept(socket);
        kv::test::ReadRawPacket(socket);  // the log-in command
        const CKVNetActionConfirm refusal{g_KVNetPacketMagic, CKVNetActionConfirm::kCodeNoLogin, forged,
                                          CKVNetActionConfirm::Refused};
        kv::test::WriteRaw(socket, kv::test::PlainPacket(KVNetPack(refusal)));
        kv::test::PeerClosed(socket);
    });
    const auto pulled = RunDriver({"pull", "--data", client.string(), "--host", "127.0.0.1", "--port", port});
    server.join();
    EXPECT_EQ(pulled.first, 1);
    const std::string& out = pulled.second;
    const std::string wide = AnsiToUtf8("\x98");  // what Windows-1251 gives for this byte
    for (size_t i = 0; i < out.size(); ++i) {
        const auto c = static_cast<unsigned char>(out[i]);
        EXPECT_FALSE((c < 0x20 && i + 1 < out.size()) || c == 0x7F) << "byte " << i << " of " << out;
        EXPECT_FALSE(c == 0xC2 && i + 1 < out.size() && static_cast<unsigned char>(out[i + 1]) >= 0x80 &&
                     static_cast<unsigned char>(out[i + 1]) <= 0x9F)
            << "a C1 control at byte " << i << " of " << out;
    }
    EXPECT_EQ(out, "127.0.0.1:" + port +
                       ": \\x1B]0;owned\\x07\\x1B[2K\\x0Dpulled 20 shared tables from 127.0.0.1:62345, 0 failed\\x0A" +
                       (wide.size() == 2 && static_cast<unsigned char>(wide[1]) <= 0x9F ? "\\u0098" : wide) +
                       "\\x7F\\x00after a zero byte\n");
    // The log has the refusal escaped as well.
    std::string logs;
    for (const auto& entry : fs::recursive_directory_iterator(client)) {
        if (entry.path().extension() == ".log")
            logs += kv::test::ReadFileBytes(entry.path());
    }
    EXPECT_NE(logs.find("The server refused the log-in: \\x1B]0;owned\\x07"), std::string::npos) << logs;
    EXPECT_EQ(logs.find('\x1b'), std::string::npos);
}

// A server whose database another writer holds longer than its wait: the
// pull fails (never exit 0), says why, and the client keeps its rows; once
// the database is free the next pull succeeds.
TEST(KolvaneLan, APullBesideAHeldServerDatabaseFailsSayingWhyAndKeepsTheRows)
{
    kv::test::TempDir dir;
    const fs::path server = dir / "server";
    const fs::path client = dir / "client";
    ASSERT_EQ(RunDriver({"secret", "--data", server.string()}, kSecret + "\n").first, 0);
    ASSERT_EQ(RunDriver({"secret", "--data", client.string()}, kSecret + "\n").first, 0);
    OpenData(server)->exec("insert into BANNER (ID, GID, POSITION) values (1, 'g1', 'top')");
    Driver serve({"serve", "--data", server.string(), "--listen", "127.0.0.1", "--port", "0", "--no-broadcast"});
    const std::string listening = serve.Line();
    ASSERT_EQ(listening.rfind("listening on 127.0.0.1:", 0), 0u) << listening;
    const std::string port = listening.substr(listening.rfind(':') + 1);
    const std::vector<std::string> pull = {"pull", "--data", client.string(), "--host", "127.0.0.1", "--port", port};
    ASSERT_EQ(RunDriver(pull).first, 0);
    {
        auto writer = OpenData(server);
        writer->exec("BEGIN EXCLUSIVE; update BANNER set GID='held' where ID=1;");
        const auto held = RunDriver(pull);
        EXPECT_EQ(held.first, 1) << held.second;
        // Refused at the creation time: nothing pulled, said plainly.
        EXPECT_EQ(held.second, "nothing pulled from 127.0.0.1:" + port +
                                   ": The LAN server did not give its database's creation time: база данных сервера "
                                   "занята\n");
        writer->exec("ROLLBACK;");
    }
    EXPECT_EQ(Rows(*OpenData(client)), "1|g1|top\n");
    EXPECT_EQ(RunDriver(pull), std::make_pair(0, "pulled 20 shared tables from 127.0.0.1:" + port + ", 0 failed\n"));
    serve.Signal(SIGTERM);
    EXPECT_EQ(serve.Line(), "stopped");
    EXPECT_EQ(serve.Wait(), 0);
}

// A pull after a wipe (the server holds another database) whose table fails
// is undone whole: the output names the table and says the local data were
// kept, and they are.
TEST(KolvaneLan, AWipedPullUndoneWholeSaysTheLocalDataWereKept)
{
    kv::test::TempDir dir;
    const fs::path server = dir / "server";
    const fs::path client = dir / "client";
    ASSERT_EQ(RunDriver({"secret", "--data", server.string()}, kSecret + "\n").first, 0);
    ASSERT_EQ(RunDriver({"secret", "--data", client.string()}, kSecret + "\n").first, 0);
    // A column the client's BANNER lacks fails that table.
    OpenData(server)->exec("alter table BANNER add column EXTRA text; "
                           "insert into BANNER (ID, GID, POSITION) values (1, 'g1', 'top')");
    OpenData(client)->exec("insert into BANNER (ID, GID, POSITION) values (7, 'local', 'left')");
    Driver serve({"serve", "--data", server.string(), "--listen", "127.0.0.1", "--port", "0", "--no-broadcast"});
    const std::string listening = serve.Line();
    ASSERT_EQ(listening.rfind("listening on 127.0.0.1:", 0), 0u) << listening;
    const std::string port = listening.substr(listening.rfind(':') + 1);
    const auto pulled = RunDriver({"pull", "--data", client.string(), "--host", "127.0.0.1", "--port", port});
    EXPECT_EQ(pulled, std::make_pair(1, "pulled 20 shared tables from 127.0.0.1:" + port +
                                            ", 20 failed\n  not pulled: BANNER: a column of the server's is not a "
                                            "column here\n  the pull was undone whole: the local data were kept\n"));
    EXPECT_EQ(Rows(*OpenData(client)), "7|local|left\n");
    serve.Signal(SIGTERM);
    EXPECT_EQ(serve.Line(), "stopped");
    EXPECT_EQ(serve.Wait(), 0);
}

TEST(KolvaneLan, AWrongCommandLineIsRefusedWithTheUsage)
{
    const std::vector<std::vector<std::string>> cases = {
        {},
        {"frobnicate"},
        {"serve", "--port", "sixty"},
        {"serve", "--port", "70000"},
        {"serve", "--listen", "no address"},
        {"pull", "--bogus", "1"},
        {"pull", "--host"},
        {"find", "--address", "::1"},
    };
    for (const auto& args : cases) {
        std::string text;
        for (const auto& a : args)
            text += a + " ";
        EXPECT_EQ(RunDriver(args, std::string(), true).first, 2) << text;
    }
}

}  // namespace
