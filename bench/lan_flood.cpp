// A workstation's log-in to the LAN server while peers without the secret
// flood it: 1,400 peers, each connection from the next of 8,000 addresses,
// that send their log-in command and a key part at once and then nothing
// (key_part_then_silent), or with a wrong proof after them (wrong_proof),
// reconnecting as soon as the server closes them; or 1,400 peers that send
// the wrong proof with them from the workstation's own address, 127.0.0.1
// (wrong_proof_own_address: a NAT, or a hostile program on a workstation).
// The reference, in the same run, is the log-in with no flood (none).
//
// One iteration: a workstation logs in and out. The flood runs on a thread
// of its own; the server is the program's, with its default limits.
//
// BM_LanRoundsBesideAFloodOfTheirAddress: 8 workstations of 127.0.0.1 log
// in together each round (10 rounds), beside 1,400 peers of that address
// that send each step once the server has answered the one before, the
// proof a wrong one (paced_wrong_proof), or beside 1,400 silent connections
// of that address once it cools, the workstations' log-in commands 300 ms
// after their connects (silent_after_cooling; turned away for room, each
// tries again as kolvane-lan pull does). Counters: log-ins that got in of
// all, those in at their first try, and the rounds in which all 8 got in.
#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <unistd.h>

#include <asio.hpp>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "LogSetup.h"
#include "ScratchFolder.h"
#include "client/cs/LanTestSupport.h"
#include "SQLiteCpp/SQLiteCpp.h"
#include "cs/KVNetClient.h"
#include "cs/KVNetProtocol.h"
#include "cs/KVNetServer.h"

namespace {

constexpr size_t kPeers = 1400;
constexpr uint32_t kAddresses = 8000;
const char kKeyLiteral[] = "'bench key'";
const esapi::SecureStringA kSecret("bench secret of the LAN, long enough");
namespace fs = std::filesystem;

enum class Shape { None, KeyPartThenSilent, WrongProof, WrongProofOwnAddress, PacedWrongProof, SilentAfterCooling };

// A keyed packet of the body's length whose bytes no key made: a wrong proof.
std::vector<uint8_t> WrongKeyedPacket(size_t length)
{
    CKVNetPacketHead head;
    CKVNetPacketHead::Make(length, true, head);
    std::vector<uint8_t> bytes(CKVNetPacketHead::kSize);
    head.ToBytes(bytes.data());
    bytes.resize(CKVNetPacketHead::kSize + head.m_WireLength, 0xA5);
    return bytes;
}

// The peers: each connects from the next address of 127.2.0.0 on (or from
// 127.0.0.1, the workstation's), sends what its shape sends at once, reads
// until the server closes, and again.
class Flood {
public:
    Flood(uint16_t port, Shape shape)
        : m_server(asio::ip::make_address("127.0.0.1"), port),
          m_ownAddress(shape == Shape::WrongProofOwnAddress || shape == Shape::PacedWrongProof ||
                       shape == Shape::SilentAfterCooling),
          m_shape(shape)
    {
        m_bytes = kv::test::PlainPacket(KVNetPack(CKVNetPacketCommand{g_KVNetPacketMagic, CKVNetPacketCommand::Loggin}));
        const std::vector<uint8_t> part = kv::test::PlainPacket(std::vector<uint8_t>(32, 0x5A));
        m_bytes.insert(m_bytes.end(), part.begin(), part.end());
        if (shape == Shape::WrongProof || shape == Shape::WrongProofOwnAddress) {
            const std::vector<uint8_t> proof = WrongKeyedPacket(32);
            m_bytes.insert(m_bytes.end(), proof.begin(), proof.end());
        }
        for (size_t i = 0; i < kPeers; ++i)
            m_peers.push_back(std::make_unique<Peer>(m_context));
        for (auto& peer : m_peers)
            Connect(*peer);
        m_thread = std::thread([this] { m_context.run(); });
    }
    ~Flood()
    {
        m_context.stop();
        m_thread.join();
    }
    size_t Connects() const { return m_connects; }

private:
    struct Peer {
        explicit Peer(asio::io_context& context) : socket(context), timer(context) {}
        asio::ip::tcp::socket socket;
        asio::steady_timer timer;
        std::vector<uint8_t> in = std::vector<uint8_t>(4096);
        std::vector<uint8_t> out;
    };
    void Connect(Peer& peer)
    {
        asio::error_code error;
        peer.socket.close(error);
        peer.socket.open(asio::ip::tcp::v4(), error);
        const asio::ip::address_v4 source(m_ownAddress ? 0x7F000001u : 0x7F020001u + (m_next++ % kAddresses));
        if (!error)
            peer.socket.bind({source, 0}, error);
        if (error)
            return Again(peer);
        peer.socket.async_connect(m_server, [this, &peer](const asio::error_code& failed) {
            if (failed)
                return Again(peer);
            ++m_connects;
            if (m_shape == Shape::SilentAfterCooling)
                return Drain(peer);
            if (m_shape == Shape::PacedWrongProof)
                return Step(peer, 0);
            asio::async_write(peer.socket, asio::buffer(m_bytes), [this, &peer](const asio::error_code& e, size_t) {
                if (e)
                    return Again(peer);
                Drain(peer);
            });
        });
    }
    // The log-in command, the key part and the wrong proof, each once the
    // server's answer to the one before has arrived whole.
    void Step(Peer& peer, int step)
    {
        if (step == 0)
            peer.out = kv::test::PlainPacket(KVNetPack(CKVNetPacketCommand{g_KVNetPacketMagic, CKVNetPacketCommand::Loggin}));
        else if (step == 1)
            peer.out = kv::test::PlainPacket(std::vector<uint8_t>(32, 0x5A));
        else
            peer.out = WrongKeyedPacket(32);
        asio::async_write(peer.socket, asio::buffer(peer.out), [this, &peer, step](const asio::error_code& e, size_t) {
            if (e)
                return Again(peer);
            if (step == 2)
                return Drain(peer);
            peer.in.resize(CKVNetPacketHead::kSize);
            asio::async_read(peer.socket, asio::buffer(peer.in), [this, &peer, step](const asio::error_code& e, size_t) {
                if (e)
                    return Again(peer);
                const CKVNetPacketHead head = CKVNetPacketHead::FromBytes(peer.in.data());
                peer.in.resize(std::min<size_t>(head.m_WireLength, 4096));
                asio::async_read(peer.socket, asio::buffer(peer.in), [this, &peer, step](const asio::error_code& e, size_t) {
                    peer.in.resize(4096);
                    if (e)
                        return Again(peer);
                    Step(peer, step + 1);
                });
            });
        });
    }
    void Drain(Peer& peer)
    {
        peer.socket.async_read_some(asio::buffer(peer.in), [this, &peer](const asio::error_code& error, size_t) {
            if (error)
                return Again(peer);
            Drain(peer);
        });
    }
    void Again(Peer& peer)
    {
        asio::error_code ignored;
        peer.socket.close(ignored);
        peer.timer.expires_after(std::chrono::milliseconds(5));
        peer.timer.async_wait([this, &peer](const asio::error_code& error) {
            if (!error)
                Connect(peer);
        });
    }

    asio::io_context m_context;
    asio::ip::tcp::endpoint m_server;
    bool m_ownAddress;
    Shape m_shape;
    std::vector<uint8_t> m_bytes;
    std::vector<std::unique_ptr<Peer>> m_peers;
    uint32_t m_next = 0;
    std::atomic<size_t> m_connects{0};
    std::thread m_thread;
};

// Each iteration a round: 8 workstations log in together, each on a thread
// of its own, and out again.
void Rounds(benchmark::State& state, const CKVNetClientOptions& options, bool slowLogIn)
{
    constexpr size_t kWorkstations = 8;
    size_t in = 0;
    size_t all = 0;
    size_t whole = 0;
    size_t firstTry = 0;
    for (auto _ : state) {
        std::atomic<size_t> got{0};
        std::atomic<size_t> first{0};
        std::vector<std::thread> threads;
        for (size_t w = 0; w < kWorkstations; ++w) {
            threads.emplace_back([&] {
                CKVNetClient client(options);
                client.GetReadWrite().SetReadTimeout(60);
                bool ok = false;
                bool again = false;
                if (!slowLogIn) {
                    ok = client.LogIn();
                } else {
                    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
                    for (;;) {
                        if (!client.Connect(options.host, options.port))
                            break;
                        std::this_thread::sleep_for(std::chrono::milliseconds(300));
                        ok = client.LogIn();
                        if (ok || !client.TurnedAwayForRoom() || std::chrono::steady_clock::now() >= until)
                            break;
                        again = true;
                        client.Disconnect();
                    }
                }
                if (ok && !again)
                    ++first;
                if (ok) {
                    ++got;
                    client.LogOut();
                }
            });
        }
        for (auto& thread : threads)
            thread.join();
        in += got;
        firstTry += first;
        all += kWorkstations;
        whole += got == kWorkstations ? 1 : 0;
    }
    state.counters["logins_in"] = static_cast<double>(in);
    state.counters["logins"] = static_cast<double>(all);
    state.counters["rounds_whole"] = static_cast<double>(whole);
    state.counters["in_at_first_try"] = static_cast<double>(firstTry);
}

void Run(benchmark::State& state, Shape shape)
{
    rlimit files{};
    if (::getrlimit(RLIMIT_NOFILE, &files) != 0 || files.rlim_max < 4096) {
        state.SkipWithError("fewer than 4,096 open files allowed");
        return;
    }
    files.rlim_cur = std::max<rlim_t>(files.rlim_cur, 4096);
    ::setrlimit(RLIMIT_NOFILE, &files);
    kv::SilenceLogging();
    const kv::bench::ScratchFolder scratch("kv_bench_flood");
    const fs::path& dir = scratch.Path();
    if (dir.empty()) {
        state.SkipWithError("no folder under /tmp");
        return;
    }
    {
        auto db = std::make_unique<SQLite::Database>((dir / "server.db3").string(),
                                                     SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE);
        db->exec(std::string("PRAGMA key=") + kKeyLiteral + ";");
        CKVNetServerOptions options;
        options.tcpPort = 0;
        options.listenAddress = "127.0.0.1";
        options.broadcast = false;
        options.db = db.get();
        options.dbKey = esapi::SecureStringA(kKeyLiteral);
        options.lanSecret = kSecret;
        options.dbCreateDateTime = [] { return uint64_t{1}; };
        CKVNetServer server(options);
        server.Start();
        const auto port = static_cast<uint16_t>(server.GetListenPort());
        if (shape == Shape::SilentAfterCooling) {
            for (int i = 0; i < 10; ++i)
                server.NoteFailedLogIn("127.0.0.1");
        }
        std::unique_ptr<Flood> flood;
        if (shape != Shape::None) {
            flood = std::make_unique<Flood>(port, shape);
            // As many connections as there are peers have been made: the
            // flood is at its height.
            const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(120);
            while (flood->Connects() < kPeers && std::chrono::steady_clock::now() < until)
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            if (flood->Connects() < kPeers) {
                state.SkipWithError("the flood's peers did not connect");
                return;
            }
        }
        CKVNetClientOptions clientOptions;
        clientOptions.host = "127.0.0.1";
        clientOptions.port = port;
        clientOptions.lanSecret = kSecret;
        if (shape == Shape::PacedWrongProof || shape == Shape::SilentAfterCooling) {
            Rounds(state, clientOptions, shape == Shape::SilentAfterCooling);
            flood.reset();
            server.Stop();
            return;
        }
        for (auto _ : state) {
            CKVNetClient client(clientOptions);
            client.GetReadWrite().SetReadTimeout(60);
            if (!client.LogIn()) {
                state.SkipWithError(("log-in: " + client.GetLastError().m_Message).c_str());
                break;
            }
            client.LogOut();
        }
        flood.reset();
        server.Stop();
    }
}

void BM_LanLogInBesideAFlood(benchmark::State& state)
{
    const auto shape = static_cast<Shape>(state.range(0));
    state.SetLabel(shape == Shape::None                ? "none"
                   : shape == Shape::KeyPartThenSilent ? "key_part_then_silent"
                   : shape == Shape::WrongProof        ? "wrong_proof"
                                                       : "wrong_proof_own_address");
    try {
        Run(state, shape);
    } catch (const SQLite::ExceptionThrow& e) {
        state.SkipWithError(e.GetMessage().c_str());
    } catch (const std::exception& e) {
        state.SkipWithError(e.what());
    }
}
BENCHMARK(BM_LanLogInBesideAFlood)
    ->Arg(static_cast<int>(Shape::None))
    ->Arg(static_cast<int>(Shape::KeyPartThenSilent))
    ->Arg(static_cast<int>(Shape::WrongProof))
    ->Arg(static_cast<int>(Shape::WrongProofOwnAddress))
    ->Iterations(8)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

void BM_LanRoundsBesideAFloodOfTheirAddress(benchmark::State& state)
{
    const auto shape = static_cast<Shape>(state.range(0));
    state.SetLabel(shape == Shape::PacedWrongProof ? "paced_wrong_proof" : "silent_after_cooling");
    try {
        Run(state, shape);
    } catch (const SQLite::ExceptionThrow& e) {
        state.SkipWithError(e.GetMessage().c_str());
    } catch (const std::exception& e) {
        state.SkipWithError(e.what());
    }
}
BENCHMARK(BM_LanRoundsBesideAFloodOfTheirAddress)
    ->Arg(static_cast<int>(Shape::PacedWrongProof))
    ->Arg(static_cast<int>(Shape::SilentAfterCooling))
    ->Iterations(10)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
