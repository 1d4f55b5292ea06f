/*
 * Drives CKVNetReadWrite over connected socket pairs, first as a bare packet channel, then as a
 * client holding command conversations, and last as a log-in against a small server session. The
 * test's own thread mostly plays the client, while a Peer or TestSession thread plays the server
 * and answers in the order the client asks. Plain and keyed packets use the same calls; a channel
 * is keyed by giving both ends a cipher and switching encryption on between two packets. Threads
 * are joined before the plain variables they filled are read, and time-outs bound a conversation
 * that stalls.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "KVCryptKey.h"
#include "LanTestSupport.h"
#include "cs/KVNetCipher.h"
#include "cs/KVNetDBTableRow.h"
#include "cs/KVNetReadWrite.h"

using namespace kv::test;

namespace {

// Both ends have to hold the same secret. This one is long enough for the key exchange to take; a
// short one is refused there.
const esapi::SecureStringA kSecret("pharmacy-lan-secret-0123");

// Time-outs that only a broken test reaches.
constexpr int32_t kGuard = 20;

// Body(3) is 1, 8, 15. The pattern repeats only every 256 bytes and 8096 is not a multiple of 256,
// so chunks that were swapped or read twice change the result.
std::vector<uint8_t> Body(size_t length)
{
    std::vector<uint8_t> body(length);
    for (size_t i = 0; i < length; ++i)
        body[i] = static_cast<uint8_t>(i * 7 + 1);
    return body;
}

// A thread playing the other end; joined when the test leaves.
class Peer {
public:
    // The thread runs from construction on, so whatever body captures by reference has to be
    // declared before the Peer; it is then destroyed after the join.
    template <class F>
    explicit Peer(F body) : m_thread(std::move(body))
    {
    }
    // Destroying a std::thread that is still joinable ends the process, and a failed ASSERT leaves
    // the test early, so the join belongs here.
    ~Peer() { Join(); }
    void Join()
    {
        if (m_thread.joinable())
            m_thread.join();
    }

private:
    std::thread m_thread;
};

// Both ends of a connection with their channels, each waiting at most
// kGuard.
struct ChannelPair {
    ChannelPair()
    {
        // The client's ReadPacket waits by the read time-out and the server's ReadPacketTimer by
        // the other one, so each end is given the one that its calls use.
        client.SetSocket(&pair.client);
        client.SetReadTimeout(kGuard);
        server.SetSocket(&pair.server);
        server.SetTimeout(kGuard);
    }

    // The server's end of one conversation: the command read and confirmed,
    // then the answers.
    void Answer(const std::vector<std::vector<uint8_t>>& answers)
    {
        std::vector<uint8_t> body;
        server.ReadPacketTimer(body);
        server.SendActionConfirmOkServer();
        // Results are not looked at, since a client that refuses an answer closes the connection
        // and the later writes may then fail.
        for (const auto& answer : answers)
            server.WritePacketTimer(answer);
    }

    // Declared before the channels, which are given pointers to its sockets, so the sockets are
    // destroyed after them.
    SocketPair pair;
    CKVNetReadWrite client;
    CKVNetReadWrite server;
};

class ChannelTest : public ::testing::Test, public ChannelPair {
protected:
    // Both ends keyed with the same session key and secret.
    void Key()
    {
        // Each cipher is told which end it serves, and the two must differ, because a packet
        // sealed by one end is meant for the other. Call this between packets, with both channels
        // at the same point: keyed and plain heads carry different wire lengths.
        std::vector<uint8_t> key(32, 0x42);
        client.SetCipher(std::make_shared<aesobject>(key, kSecret, eKVNetChannelEnd::Client));
        client.SetEncrypted(true);
        server.SetCipher(std::make_shared<aesobject>(key, kSecret, eKVNetChannelEnd::Server));
        server.SetEncrypted(true);
    }

    // The server's end of a conversation: reads the command and confirms it.
    int32_t ReadCommand()
    {
        // -100 and -101 are no command numbers, so a failed EXPECT_EQ on the result tells a packet
        // that did not arrive from one that did not unpack.
        std::vector<uint8_t> body;
        if (!server.ReadPacketTimer(body))
            return -100;
        CKVNetPacketCommand command;
        if (!KVNetUnpack(body, command))
            return -101;
        return command.m_Command;
    }
    int32_t ConfirmCommand()
    {
        // The confirm goes out whatever the number was, because the client waits for it before it
        // goes on with the conversation. Checking the number is left to the caller.
        const int32_t command = ReadCommand();
        server.SendActionConfirmOkServer();
        return command;
    }
};

}  // namespace

TEST_F(ChannelTest, PlainPacketsOfEveryChunkCountArriveWhole)
{
    // One byte, exactly one chunk, one byte over, and the plain limit with nine chunks. No peer
    // thread is used, so the socket buffers have to take the whole 65536 + 16 bytes before the
    // other end starts to read.
    for (size_t length : {size_t{1}, size_t{8096}, size_t{8097}, size_t{65536}}) {
        SCOPED_TRACE(length);
        std::vector<uint8_t> body;
        ASSERT_TRUE(client.WritePacket(Body(length)));
        ASSERT_TRUE(server.ReadPacketTimer(body));
        EXPECT_EQ(body, Body(length));
        ASSERT_TRUE(server.WritePacketTimer(Body(length)));
        ASSERT_TRUE(client.ReadPacket(body));
        EXPECT_EQ(body, Body(length));
    }
}

TEST_F(ChannelTest, PacketsTravelAsHeadAndChunks)
{
    ASSERT_TRUE(client.WritePacket(Body(8097)));
    std::vector<uint8_t> raw = ReadRawPacket(pair.server);
    EXPECT_EQ(std::vector<uint8_t>(raw.begin(), raw.begin() + 16), HeadBytes(8097, 8097, 8096, 2));
    // The chunks follow the head and each other with nothing between them, so 8097 bytes in two
    // chunks make a packet of 16 + 8097 bytes.
    EXPECT_EQ(std::vector<uint8_t>(raw.begin() + 16, raw.end()), Body(8097));

    // The same connection turns from plain to keyed here. One byte now travels as 33, while the
    // head itself stays readable.
    Key();
    ASSERT_TRUE(client.WritePacket(Body(1)));
    raw = ReadRawPacket(pair.server);
    EXPECT_EQ(std::vector<uint8_t>(raw.begin(), raw.begin() + 16), HeadBytes(1, 33, 8096, 1));
    EXPECT_EQ(raw.size(), 16u + 33u);
}

TEST_F(ChannelTest, KeyedPacketsTravelBothWays)
{
    Key();
    for (size_t length : {size_t{1}, size_t{17}, size_t{8064}, size_t{8065}, size_t{1} << 20}) {
        SCOPED_TRACE(length);
        std::vector<uint8_t> atServer, atClient;
        {
            // The server sends back what it read, so one pass covers both directions. A megabyte
            // may exceed the socket buffers, hence a reader in its own thread; the closing brace
            // joins it before atServer is compared.
            Peer peer([&] {
                server.ReadPacketTimer(atServer);
                server.WritePacketTimer(atServer);
            });
            ASSERT_TRUE(client.WritePacket(Body(length)));
            ASSERT_TRUE(client.ReadPacket(atClient));
        }
        EXPECT_EQ(atServer, Body(length));
        EXPECT_EQ(atClient, Body(length));
    }
    // One packet each way for each of the five lengths, however many chunks it took: the ciphers
    // count packets.
    EXPECT_EQ(client.GetCipher()->SentCount(), 5u);
    EXPECT_EQ(server.GetCipher()->ReceivedCount(), 5u);
}

// Gathered packets leave in large writes, in the order written, with a
// packet too large to join them in its place; the reader takes them from
// what it read ahead, keyed or plain.
TEST_F(ChannelTest, GatheredPacketsArriveWholeAndInOrder)
{
    // Plain goes first because Key() holds for the rest of the test.
    for (bool keyed : {false, true}) {
        SCOPED_TRACE(keyed);
        if (keyed)
            Key();
        std::vector<size_t> lengths;
        // 37 and 300 have no common factor, so the lengths run through all of 1 to 300 before they
        // repeat, ten times over in 3000 packets.
        for (size_t i = 0; i < 3000; ++i)
            lengths.push_back(1 + (i * 37) % 300);
        // The large packet stands in the middle, with small ones on both sides. Keyed it is five
        // bytes above kGatherBytes; plain it is 60000, because a plain body may not exceed 65536.
        lengths.insert(lengths.begin() + 1500, keyed ? CKVNetReadWrite::kGatherBytes + 5 : 60000);
        std::vector<std::vector<uint8_t>> received;
        {
            Peer peer([&] {
                // The loop stops at the first failed read, so a lost packet shows up as a wrong
                // number of received bodies.
                std::vector<uint8_t> body;
                for (size_t i = 0; i < lengths.size() && server.ReadPacketTimer(body); ++i)
                    received.push_back(body);
            });
            // Packets written while the Gather lives may be held back. Flush sends what remains
            // before the peer is joined; without it the peer could wait for packets that have not
            // left yet.
            CKVNetReadWrite::Gather gather(client);
            for (size_t i = 0; i < lengths.size(); ++i) {
                std::vector<uint8_t> body = Body(lengths[i]);
                // Bodies of equal length would be equal, so the first byte carries the index:
                // packets 0 and 300 are both one byte long but hold 0 and 44. No length is 0, so
                // the byte exists.
                body[0] = static_cast<uint8_t>(i);
                ASSERT_TRUE(client.WritePacket(body));
            }
            EXPECT_TRUE(client.Flush());
        }
        ASSERT_EQ(received.size(), lengths.size());
        for (size_t i = 0; i < lengths.size(); ++i) {
            std::vector<uint8_t> body = Body(lengths[i]);
            body[0] = static_cast<uint8_t>(i);
            ASSERT_EQ(received[i], body) << i;
        }
        EXPECT_TRUE(server.IsOpen());
    }
}

TEST_F(ChannelTest, AnEmptyBodyIsNeverSent)
{
    EXPECT_FALSE(client.WritePacket({}));
    EXPECT_FALSE(server.WritePacketTimer({}));
    // A one-second wait that ends with the connection still open shows that the client's refused
    // write did not put so much as a head on the wire.
    server.SetTimeout(1);
    std::vector<uint8_t> body;
    EXPECT_FALSE(server.ReadPacketTimer(body));
    EXPECT_TRUE(server.IsOpen());
}

TEST(Channel, RefusedHeadsEndTheConnection)
{
    struct Case {
        const char* what;
        std::vector<uint8_t> head;
        bool keyed;
    };
    // The four-gigabyte row has the right chunk count for its length, 4294967295 / 8096 rounded
    // up, so the count alone does not give it away.
    const Case cases[] = {
        {"chunk size 8097", HeadBytes(100, 100, 8097, 1), false},
        {"plain 8097 in one chunk", HeadBytes(8097, 8097, 8096, 1), false},
        {"wire length 0", HeadBytes(0, 0, 8096, 0), false},
        {"wire length of a keyed body on a plain channel", HeadBytes(100, 132, 8096, 1), false},
        {"plain body above 64 KiB", HeadBytes(65537, 65537, 8096, 9), false},
        {"no room for the tag", HeadBytes(100, 100, 8096, 1), true},
        {"above 64 MiB", HeadBytes((64u << 20) + 1, (64u << 20) + 33, 8096, 8290), true},
        {"four gigabytes", HeadBytes(0xFFFFFFFF, 0xFFFFFFFF, 8096, 530505), true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SocketPair pair;
        CKVNetReadWrite server;
        server.SetSocket(&pair.server);
        server.SetTimeout(kGuard);
        if (c.keyed) {
            // Only the server is keyed. That is enough, because the heads are written raw and
            // judged as they stand.
            server.SetCipher(std::make_shared<aesobject>(std::vector<uint8_t>(32, 1), kSecret,
                                                         eKVNetChannelEnd::Server));
            server.SetEncrypted(true);
        }
        std::vector<uint8_t> bytes = c.head;
        // 200 further bytes follow, enough for the 100-byte bodies, so the refusal of those rows
        // cannot come from a read that ran short.
        bytes.resize(bytes.size() + 200, 0x55);
        WriteRaw(pair.client, bytes);
        std::vector<uint8_t> body;
        EXPECT_FALSE(server.ReadPacketTimer(body));
        EXPECT_TRUE(body.empty());
        EXPECT_FALSE(server.IsOpen());
        EXPECT_TRUE(PeerClosed(pair.client));
    }
    // The client's blocking read refuses the same way.
    SocketPair pair;
    CKVNetReadWrite client;
    client.SetSocket(&pair.client);
    WriteRaw(pair.server, HeadBytes(8097, 8097, 8096, 1));
    std::vector<uint8_t> body;
    EXPECT_FALSE(client.ReadPacket(body));
    EXPECT_FALSE(client.IsOpen());
}

TEST_F(ChannelTest, APacketCutShortEndsTheConnection)
{
    std::vector<uint8_t> bytes = HeadBytes(100, 100, 8096, 1);
    bytes.resize(16 + 50, 0x11);
    WriteRaw(pair.client, bytes);
    // The head promises 100 bytes and 50 have been sent. Ending the stream here makes the read
    // fail on its end and not on the time-out.
    pair.client.shutdown(asio::ip::tcp::socket::shutdown_send);
    std::vector<uint8_t> body;
    EXPECT_FALSE(server.ReadPacketTimer(body));
    EXPECT_TRUE(body.empty());
    EXPECT_FALSE(server.IsOpen());
}

TEST_F(ChannelTest, ASilentPeerTimesOutWithoutLosingTheStream)
{
    server.SetTimeout(1);
    std::vector<uint8_t> body;
    // Silence between packets is no error: the low-level read reports 0 bytes and the connection
    // stays open for the next packet.
    EXPECT_EQ(server._read_timer(body, 16), 0);
    EXPECT_TRUE(body.empty());
    EXPECT_FALSE(server.ReadPacketTimer(body));
    EXPECT_TRUE(server.IsOpen());
    // The next packet is read whole.
    ASSERT_TRUE(client.WritePacket(Body(10)));
    ASSERT_TRUE(server.ReadPacketTimer(body));
    EXPECT_EQ(body, Body(10));
    // A head that stops half-way is lost with its stream.
    WriteRaw(pair.client, std::vector<uint8_t>(8, 1));
    // Here 8 of the 16 head bytes have arrived, so the reader can no longer tell where the next
    // packet begins and closes instead.
    EXPECT_FALSE(server.ReadPacketTimer(body));
    EXPECT_FALSE(server.IsOpen());
}

TEST_F(ChannelTest, TheClientDisconnectsAfterItsReadTimeOut)
{
    client.SetReadTimeout(1);
    std::vector<uint8_t> body;
    // Unlike the server's timed read, which outlasts a silent peer, the client's read gives the
    // connection up. An answer that came later could otherwise be taken for the answer to the next
    // command.
    EXPECT_FALSE(client.ReadPacket(body));
    EXPECT_FALSE(client.IsOpen());
    EXPECT_TRUE(PeerClosed(pair.server));
}

// A peer that sends one byte at a time, each within the time-out, still has
// to bring the whole packet within its limit; on both flavours.
TEST(Channel, APacketThatTricklesInEndsTheConnectionAtItsLimit)
{
    for (const bool timed : {false, true}) {
        SCOPED_TRACE(timed ? "timed" : "blocking");
        SocketPair pair;
        CKVNetReadWrite channel;
        channel.SetSocket(timed ? &pair.server : &pair.client);
        // ReadPacketTimer goes by the first time-out and ReadPacket by the second; setting both
        // serves either flavour.
        channel.SetTimeout(1);
        channel.SetReadTimeout(1);
        asio::ip::tcp::socket& peer = timed ? pair.client : pair.server;
        const std::vector<uint8_t> bytes = PlainPacket(Body(40));  // 56 bytes: 11 s at this pace
        std::atomic<bool> stop{false};
        Peer trickle([&] {
            for (const uint8_t byte : bytes) {
                asio::error_code error;
                asio::write(peer, asio::buffer(&byte, 1), error);
                if (error)
                    return;
                // Four pauses of 50 ms put 200 ms between bytes, well inside the one-second
                // time-out, so a limit renewed with each byte would never strike. The pauses are
                // short so that stop is noticed soon.
                for (int i = 0; i < 4 && !stop; ++i)
                    std::this_thread::sleep_for(std::chrono::milliseconds(50));
            }
        });
        std::vector<uint8_t> body;
        EXPECT_FALSE(timed ? channel.ReadPacketTimer(body) : channel.ReadPacket(body));
        EXPECT_TRUE(body.empty());
        EXPECT_FALSE(channel.IsOpen());
        // Has to be set before trickle is joined at the end of the loop body, since the thread may
        // still be in its pauses.
        stop = true;
    }
}

// A server that answers a command with packets each within the time-out
// but slower than any conversation needs holds the client no longer than the
// conversation's limit.
TEST_F(ChannelTest, AConversationWhosePacketsTrickleEndsAtItsLimit)
{
    // One second for a read against 400 ms between packets: no single read has to time out, yet
    // the 20 packets would take 8 seconds in all.
    client.SetReadTimeout(1);
    std::atomic<bool> stop{false};
    Peer slow([&] {
        ReadRawPacket(pair.server);
        CKVNetActionConfirm confirm;
        confirm.m_Status = CKVNetActionConfirm::Accepted;
        asio::error_code error;
        asio::write(pair.server, asio::buffer(PlainPacket(KVNetPack(confirm))), error);
        for (int i = 0; i < 20 && !error && !stop; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(400));
            asio::write(pair.server, asio::buffer(PlainPacket(Body(8))), error);
        }
    });
    ASSERT_TRUE(client.SendCommand(CKVNetPacketCommand::ReadTableUpdate));
    int read = 0;
    std::vector<uint8_t> body;
    // The bound of 20 ends the loop even if no limit strikes, and the check below then fails.
    while (read < 20 && client.ReadPacket(body))
        ++read;
    stop = true;
    EXPECT_LT(read, 20);
    EXPECT_FALSE(client.IsOpen());
}

TEST_F(ChannelTest, APeerThatLeavesClosesOurEnd)
{
    // A closed stream is told apart from silence: after a mere time-out between packets the server
    // would have stayed open.
    pair.client.close();
    std::vector<uint8_t> body;
    EXPECT_FALSE(server.ReadPacketTimer(body));
    EXPECT_FALSE(server.IsOpen());
}

TEST(Channel, NoSocketNoTraffic)
{
    CKVNetReadWrite channel;
    std::vector<uint8_t> body;
    CKVNetUpdateSettings settings;
    uint64_t date = 0;
    std::vector<std::shared_ptr<CKVNetDBTableRow>> rows;
    std::vector<int64_t> ids;
    // Each call has to fail without a socket to work on. ReadActionConfirm still returns an
    // object, in its initial state, so its result can be read without a null check.
    EXPECT_FALSE(channel.ReadPacket(body));
    EXPECT_FALSE(channel.WritePacket(Body(3)));
    EXPECT_FALSE(channel.ReadPacketTimer(body));
    EXPECT_FALSE(channel.WriteCountTimer(1));
    EXPECT_FALSE(channel.SendCommand(0));
    EXPECT_FALSE(channel.UpdateSettings(settings));
    EXPECT_FALSE(channel.GetServerDBDateTime(date));
    EXPECT_FALSE(channel.ReadTableUpdate(rows, ids));
    EXPECT_EQ(channel.ReadActionConfirm()->m_Status, CKVNetActionConfirm::Initial);
    EXPECT_EQ(channel.GetTimeout(), 30);
    EXPECT_EQ(channel.GetReadTimeout(), 60);
}

TEST(Channel, WhatASessionDoesWithEachCommand)
{
    using A = CKVNetReadWrite::eKVNetAdmission;
    struct Case {
        int32_t command;
        bool keyed;
        bool loggedIn;
        A admission;
    };
    // Command 0 is taken in all three states. Command 1 is taken on a plain channel and closes a
    // keyed one. The others need a log-in: 12, beyond the last name, is accepted after it, while
    // -1 is refused even then.
    const Case cases[] = {
        {0, false, false, A::Accept},  {0, true, false, A::Accept},  {0, true, true, A::Accept},
        {1, false, false, A::Accept},  {1, true, false, A::Close},   {1, true, true, A::Close},
        {3, false, false, A::Refuse},  {3, true, false, A::Refuse},  {3, true, true, A::Accept},
        {12, false, false, A::Refuse}, {12, true, true, A::Accept},  {-1, false, false, A::Refuse},
        {-1, true, true, A::Refuse},   {10, true, true, A::Accept},  {2, true, false, A::Refuse},
    };
    for (const Case& c : cases)
        EXPECT_EQ(CKVNetReadWrite::AdmitCommand(c.command, c.keyed, c.loggedIn), c.admission)
            << c.command << " keyed " << c.keyed << " logged in " << c.loggedIn;
}

TEST_F(ChannelTest, ARefusedCommandKeepsTheServersAnswer)
{
    Peer peer([&] {
        // Two refusals in a row show that a refused command ends its own conversation only; the
        // next command is read from the same connection.
        EXPECT_EQ(ReadCommand(), 3);
        server.SendActionConfirmServer(CKVNetActionConfirm::kCodeNoLogin, KVNetNoLoginText(),
                                       CKVNetActionConfirm::Refused);
        EXPECT_EQ(ReadCommand(), 6);
        server.SendActionConfirmServer(CKVNetActionConfirm::kCodeNoLogin, KVNetNoLoginText(),
                                       CKVNetActionConfirm::Refused);
    });
    EXPECT_FALSE(client.SendCommand(3));
    EXPECT_EQ(client.GetConfirm().m_Code, -1);
    EXPECT_EQ(client.GetConfirm().m_Message, KVNetNoLoginText());
    EXPECT_EQ(client.GetConfirm().m_Status, 1);
    uint64_t date = 5;
    // The command is refused, so no date record is read and date keeps its 5.
    EXPECT_FALSE(client.GetServerDBDateTime(date));
    EXPECT_EQ(date, 5u);
    EXPECT_TRUE(client.IsOpen());
}

TEST_F(ChannelTest, AConfirmUnderAnotherHeadFailsTheCommand)
{
    Peer peer([&] {
        ReadCommand();
        // Apart from one letter of its head this is a confirm without error. The client does not
        // pass it on but puts a refusal of its own in its place, with code -2 and the head error
        // text.
        server.SendActionConfirmServer(CKVNetActionConfirm{"KVPACKEX", 0, KVNetNoErrorText(), 0});
        ReadCommand();
        server.WritePacketTimer(Bytes("not msgpack \xc1"));
    });
    EXPECT_FALSE(client.SendCommand(3));
    EXPECT_EQ(client.GetConfirm().m_Code, -2);
    EXPECT_EQ(client.GetConfirm().m_Message, KVNetHeadErrorText());
    EXPECT_EQ(client.GetConfirm().m_Status, 1);
    // An answer that does not unpack leaves the confirm unanswered.
    EXPECT_FALSE(client.SendCommand(3));
    // Nothing is left over from the -2 before: the confirm is back at its initial values.
    EXPECT_EQ(client.GetConfirm(), CKVNetActionConfirm());
}

TEST_F(ChannelTest, RecordConversations)
{
    Key();
    CKVNetUpdateSettings sent{0x0003003E00000001ULL, 1504828800, false, "key", 1, "Kolvane"};
    // The script has to follow the client's calls below one for one. After a confirmed command the
    // server either answers at once or first reads a further packet, as with the file request
    // after 5. A missing or extra packet shifts all that follow, since a reader takes the next
    // packet for whatever it expects next.
    Peer peer([&] {
        EXPECT_EQ(ConfirmCommand(), 3);
        server.WritePacketTimer(KVNetPack(sent));
        EXPECT_EQ(ConfirmCommand(), 6);
        server.WritePacketTimer(KVNetPack(CKVNetDateTime{1700000000}));
        EXPECT_EQ(ConfirmCommand(), 4);
        // A list is a count packet and then one packet for each record; with count 0 no record
        // follows.
        server.WriteCountTimer(2);
        server.WritePacketTimer(KVNetPack(CKVNetFileInfo{"Kolvane", "abc", 10, 20}));
        server.WritePacketTimer(Bytes("\xc1"));  // does not unpack: the record keeps its initial value
        EXPECT_EQ(ConfirmCommand(), 4);
        server.WriteCountTimer(0);
        EXPECT_EQ(ConfirmCommand(), 5);
        std::vector<uint8_t> body;
        server.ReadPacketTimer(body);
        CKVNetFileRequest request;
        EXPECT_TRUE(KVNetUnpack(body, request));
        EXPECT_EQ(request, (CKVNetFileRequest{"Kolvane", 65536}));
        server.WritePacketTimer(Body(65536));
        EXPECT_EQ(ConfirmCommand(), 5);
        server.ReadPacketTimer(body);
        // 65537 bytes make a sound packet on a keyed channel, where the limit is 64 MiB, so it is
        // DownloadFile that has to refuse them and empty piece.
        server.WritePacketTimer(Body(65537));
    });
    CKVNetUpdateSettings settings;
    ASSERT_TRUE(client.UpdateSettings(settings));
    EXPECT_EQ(settings, sent);
    uint64_t date = 0;
    ASSERT_TRUE(client.GetServerDBDateTime(date));
    EXPECT_EQ(date, 1700000000u);
    std::vector<std::shared_ptr<CKVNetFileInfo>> files;
    ASSERT_TRUE(client.ReadFilesInfo(files));
    ASSERT_EQ(files.size(), 2u);
    EXPECT_EQ(*files[0], (CKVNetFileInfo{"Kolvane", "abc", 10, 20}));
    EXPECT_EQ(*files[1], CKVNetFileInfo());
    files.clear();
    EXPECT_TRUE(client.ReadFilesInfo(files));
    EXPECT_TRUE(files.empty());
    std::vector<uint8_t> piece;
    ASSERT_TRUE(client.DownloadFile("Kolvane", 65536, piece));
    EXPECT_EQ(piece, Body(65536));
    // More than one piece holds is refused.
    EXPECT_FALSE(client.DownloadFile("Kolvane", 0, piece));
    EXPECT_TRUE(piece.empty());
}

TEST_F(ChannelTest, TableConversations)
{
    Peer peer([&] {
        // Keys of an empty table: the command alone; the next packet is the
        // next command.
        EXPECT_EQ(ConfirmCommand(), 8);
        EXPECT_EQ(ConfirmCommand(), 8);
        std::vector<uint8_t> body;
        CKVNetDBTableIDandLastUpdate key;
        // No count goes ahead of the keys; the reader has to know their number, which command 7
        // carries as the row count.
        for (uint64_t id : {1, 2}) {
            server.ReadPacketTimer(body);
            EXPECT_TRUE(KVNetUnpack(body, key));
            EXPECT_EQ(key, (CKVNetDBTableIDandLastUpdate{id, id * 10}));
        }
        EXPECT_EQ(ConfirmCommand(), 7);
        server.ReadPacketTimer(body);
        CKVNetTableInfo info;
        EXPECT_TRUE(KVNetUnpack(body, info));
        // The 2 is the number of keys passed to the client. The refusal that follows is a second
        // confirm in the same conversation, after the command itself was accepted, and it is the
        // one GetConfirm returns.
        EXPECT_EQ(info, (CKVNetTableInfo{"Missing", 2}));
        server.SendActionConfirmServer(CKVNetActionConfirm::kCodeNoTable, KVNetNoTableText(),
                                       CKVNetActionConfirm::Refused);
        EXPECT_EQ(ConfirmCommand(), 9);
        server.WriteCountTimer(2);
        server.WritePacketTimer(KVNetPack(CKVNetDBTableFieldsInfo{0, "id", "integer", 0, "", 1}));
        server.WritePacketTimer(KVNetPack(CKVNetDBTableFieldsInfo{1, "Name", "text", 1, "''", 0}));
        EXPECT_EQ(ConfirmCommand(), 9);
        server.WriteCountTimer(0);
        // Nothing to do: no id list, no row, the next packet is a command.
        EXPECT_EQ(ConfirmCommand(), 10);
        server.WritePacketTimer(KVNetPack(CKVNetTableUpdate{0, 0}));
        EXPECT_EQ(ConfirmCommand(), 10);
        server.WritePacketTimer(KVNetPack(CKVNetTableUpdate{0, 1}));
        CKVNetDBTableRow row;
        auto cell = std::make_shared<CKVNetDBTableRowData>();
        cell->name = "id";
        cell->SetInt64(5);
        row.cells.push_back(cell);
        row.columnCount = 1;
        server.WritePacketTimer(row.Pack());
        EXPECT_EQ(ConfirmCommand(), 10);
        server.WritePacketTimer(KVNetPack(CKVNetTableUpdate{2, 2}));
        // The ids to delete go ahead of the rows and share one packet, while each row has its own.
        server.WritePacketTimer(KVNetPackIdList({7, 8}));
        server.WritePacketTimer(row.Pack());
        server.WritePacketTimer(row.Pack());
    });
    EXPECT_TRUE(client.SendTableInfoIDandLastUpdate({}));
    std::vector<std::shared_ptr<CKVNetDBTableIDandLastUpdate>> keys{
        std::make_shared<CKVNetDBTableIDandLastUpdate>(CKVNetDBTableIDandLastUpdate{1, 10}),
        std::make_shared<CKVNetDBTableIDandLastUpdate>(CKVNetDBTableIDandLastUpdate{2, 20})};
    EXPECT_TRUE(client.SendTableInfoIDandLastUpdate(keys));
    EXPECT_FALSE(client.SendTableInfoNameAndRowCount("Missing", keys));
    EXPECT_EQ(client.GetConfirm().m_Code, -3);
    EXPECT_EQ(client.GetConfirm().m_Message, KVNetNoTableText());

    std::vector<std::shared_ptr<CKVNetDBTableFieldsInfo>> fields;
    ASSERT_TRUE(client.ReadTableFieldsInfo(fields));
    ASSERT_EQ(fields.size(), 2u);
    EXPECT_EQ(*fields[1], (CKVNetDBTableFieldsInfo{1, "Name", "text", 1, "''", 0}));
    fields.clear();
    EXPECT_TRUE(client.ReadTableFieldsInfo(fields));
    EXPECT_TRUE(fields.empty());

    std::vector<std::shared_ptr<CKVNetDBTableRow>> rows;
    std::vector<int64_t> ids{99};
    // The 99 has to go although the server announced nothing: the lists hold the latest answer
    // only. By the same rule the third call below leaves 2 rows and not 3.
    EXPECT_TRUE(client.ReadTableUpdate(rows, ids));
    EXPECT_TRUE(rows.empty());
    EXPECT_TRUE(ids.empty());
    EXPECT_TRUE(client.ReadTableUpdate(rows, ids));
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0]->cells[0]->GetInt64(), 5);
    EXPECT_TRUE(client.ReadTableUpdate(rows, ids));
    EXPECT_EQ(rows.size(), 2u);
    EXPECT_EQ(ids, (std::vector<int64_t>{7, 8}));
    EXPECT_TRUE(client.IsOpen());
}

TEST(Channel, AnswersThatBreakTheConversationEndTheConnection)
{
    CKVNetDBTableRow goodRow;
    auto cell = std::make_shared<CKVNetDBTableRowData>();
    cell->name = "id";
    cell->SetInt64(1);
    goodRow.cells.push_back(cell);
    goodRow.columnCount = 1;
    struct Case {
        const char* what;
        int32_t command;
        std::vector<std::vector<uint8_t>> answers;
    };
    // A column record as long as a packet may be: its name is refused by its
    // packet's head, before anything of it is read.
    const CKVNetDBTableFieldsInfo longName{0, std::string(CKVNetReadWrite::kMaxColumnRecord, 'n'), "text", 0, "", 0};
    // The answers fail at different steps: at a count, at a record's head, at the update record,
    // at the id list or at a row. Three ids announced and two sent is refused although the list
    // itself unpacks. In the last case a good row comes first and must not remain in the caller's
    // list.
    const Case cases[] = {
        {"2001 columns", 9, {KVNetPackCount(2001)}},
        {"a column name longer than a column record may be", 9, {KVNetPackCount(2), KVNetPack(longName)}},
        {"1001 update files", 4, {KVNetPackCount(1001), KVNetPack(CKVNetFileInfo{"Kolvane", "abc", 10, 20})}},
        {"a file name longer than a file record may be", 4,
         {KVNetPackCount(1), KVNetPack(CKVNetFileInfo{std::string(CKVNetReadWrite::kMaxFileRecord, 'f'), "abc", 1, 2})}},
        {"update record that does not unpack", 10, {Bytes("\x93\x01\x02\x03")}},
        {"fewer ids than announced", 10, {KVNetPack(CKVNetTableUpdate{3, 0}), KVNetPackIdList({1, 2})}},
        {"id list that does not unpack", 10, {KVNetPack(CKVNetTableUpdate{1, 0}), Bytes("\xa1x")}},
        {"row that does not unpack", 10,
         {KVNetPack(CKVNetTableUpdate{0, 3}), goodRow.Pack(), Bytes("\x01\xa1x\x07\xff\x05"), goodRow.Pack()}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Each of these answers ends its connection, so every case needs a new pair. It is
        // declared outside the inner block and so outlives the peer that writes to it.
        ChannelPair channels;
        CKVNetReadWrite& client = channels.client;
        {
            Peer peer([&] { channels.Answer(c.answers); });
            if (c.command == 9) {
                std::vector<std::shared_ptr<CKVNetDBTableFieldsInfo>> fields;
                EXPECT_FALSE(client.ReadTableFieldsInfo(fields));
            } else if (c.command == 4) {
                std::vector<std::shared_ptr<CKVNetFileInfo>> files;
                EXPECT_FALSE(client.ReadFilesInfo(files));
                EXPECT_TRUE(files.empty());
            } else {
                std::vector<std::shared_ptr<CKVNetDBTableRow>> rows;
                std::vector<int64_t> ids;
                EXPECT_FALSE(client.ReadTableUpdate(rows, ids));
                EXPECT_TRUE(rows.empty());
                EXPECT_TRUE(ids.empty());
            }
            EXPECT_FALSE(client.IsOpen());
        }
    }
}

namespace {

// Writes down what ReadTableUpdate hands on, in order.
class RecordingSink : public IKVNetTableUpdateSink {
public:
    void Delete(const std::vector<int64_t>& ids) override
    {
        std::string text = "delete";
        for (int64_t id : ids) {
            text += ' ';
            text += std::to_string(id);
        }
        events.push_back(text);
    }
    // Returning false marks the body as no row; it is then neither recorded nor counted. The id
    // comes from the first cell, where IdRow puts it.
    bool Row(const std::vector<uint8_t>& body) override
    {
        CKVNetDBTableRow row;
        if (!CKVNetDBTableRow::Unpack(body, row))
            return false;
        events.push_back("row " + std::to_string(row.cells[0]->GetInt64()));
        ++rows;
        return true;
    }
    // With rowsTaken at 2 this turns false once the second row has been recorded; SIZE_MAX in
    // effect sets no bound.
    bool TakesMore() override { return rows < rowsTaken; }
    void Refused(const CKVNetRowRefusal& refusal) override
    {
        events.push_back("refused " + std::to_string(refusal.m_ID) + " " + std::to_string(refusal.m_Code) +
                         (refusal.m_Message == KVNetRowRefusedText() ? " text" : " other text"));
    }

    std::vector<std::string> events;
    size_t rows = 0;
    size_t rowsTaken = SIZE_MAX;
};

std::vector<uint8_t> IdRow(int64_t id)
{
    CKVNetDBTableRow row;
    auto cell = std::make_shared<CKVNetDBTableRowData>();
    cell->name = "id";
    cell->SetInt64(id);
    row.cells.push_back(cell);
    row.columnCount = 1;
    return row.Pack();
}

}  // namespace

// Rows are handed on one by one as they arrive; a refusal in a row's place
// is handed on as such and the rows after it still come; the server may ask
// to delete no more ids than the client listed, and announce no more rows
// than a table may send; a sink that takes no more rows ends the answer.
TEST(Channel, TableUpdateIsHandedOnAsItArrivesWithinItsBounds)
{
    // Only the id is set; the code -4 and the standard text that the first case expects are the
    // record's own initial values.
    CKVNetRowRefusal refusal;
    refusal.m_ID = -7;
    // A confirm with code -1 is no row refusal, so it has no place among the rows and ends the
    // conversation there.
    CKVNetActionConfirm noLogin{g_KVNetPacketMagic, -1, KVNetNoLoginText(), 1};
    // The server's failure in a row's place: the reason with code -4 (the
    // rows left follow, refused), or code -5 alone (an earlier server).
    CKVNetRowRefusal busy;
    busy.m_ID = 2;
    busy.m_Message = KVNetServerDbBusyText();
    CKVNetRowRefusal busyCode = busy;
    busyCode.m_Code = CKVNetActionConfirm::kCodeDbBusy;
    CKVNetRowRefusal left;
    left.m_ID = 3;
    struct Case {
        const char* what;
        size_t maxDelete;
        std::vector<std::vector<uint8_t>> answers;
        bool result;
        std::vector<std::string> events;
        size_t rowsTaken = SIZE_MAX;
        bool failedOpen = false;  // failed with the server's reason, the connection kept
    };
    // A row and a refusal each fill one announced place: the 3 places of the first case are row 1,
    // the refusal and row 9. With the server's reason the 4 places are one row, the reason and two
    // refusals, all read before the call fails, which keeps the connection usable. Code -5 ends
    // the answer at its own place, the second of 4. A good row after the reason fits neither form
    // and closes the connection.
    const Case cases[] = {
        {"ids, rows and a refusal", 1,
         {KVNetPack(CKVNetTableUpdate{1, 3}), KVNetPackIdList({4}), IdRow(1), KVNetPack(refusal), IdRow(9)},
         true,
         {"delete 4", "row 1", "refused -7 -4 text", "row 9"}},
        {"more ids than the client listed", 1, {KVNetPack(CKVNetTableUpdate{2, 0}), KVNetPackIdList({4, 5})}, false,
         {}},
        {"a list of a million ids announced", 3, {KVNetPack(CKVNetTableUpdate{1000000, 0})}, false, {}},
        {"another confirm in a row's place", 0, {KVNetPack(CKVNetTableUpdate{0, 2}), IdRow(1), KVNetPack(noLogin)},
         false,
         {"row 1"}},
        {"more rows than a table may send", 1,
         {KVNetPack(CKVNetTableUpdate{1, CKVNetReadWrite::kMaxTableRows + 1}), KVNetPackIdList({4}), IdRow(1)},
         false,
         {}},
        {"2^31-1 rows", 0, {KVNetPack(CKVNetTableUpdate{0, INT32_MAX}), IdRow(1)}, false, {}},
        {"a sink that takes two rows", 0, {KVNetPack(CKVNetTableUpdate{0, 3}), IdRow(1), IdRow(2), IdRow(3)}, false,
         {"row 1", "row 2"}, 2},
        {"the server's reason, then the rows left refused", 0,
         {KVNetPack(CKVNetTableUpdate{0, 4}), IdRow(1), KVNetPack(busy), KVNetPack(left), KVNetPack(left)},
         false, {"row 1"}, SIZE_MAX, true},
        {"the server's reason in an earlier server's code", 0,
         {KVNetPack(CKVNetTableUpdate{0, 4}), IdRow(1), KVNetPack(busyCode)}, false, {"row 1"}, SIZE_MAX,
         true},
        {"a row after the server's reason", 0,
         {KVNetPack(CKVNetTableUpdate{0, 4}), IdRow(1), KVNetPack(busy), IdRow(3)}, false, {"row 1"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ChannelPair channels;
        CKVNetReadWrite& client = channels.client;
        RecordingSink sink;
        sink.rowsTaken = c.rowsTaken;
        {
            Peer peer([&] { channels.Answer(c.answers); });
            // maxDelete stands for the number of ids the client listed. A larger announcement is
            // refused before the sink's Delete is called, which is why those cases expect no
            // event.
            EXPECT_EQ(client.ReadTableUpdate(sink, c.maxDelete), c.result);
            // A failure closes the connection unless the server itself gave the reason and its
            // answer was read to the end.
            EXPECT_EQ(client.IsOpen(), c.result || c.failedOpen);
        }
        EXPECT_EQ(sink.events, c.events);
        if (c.failedOpen) {
            EXPECT_EQ(client.RefusalText(), KVNetServerDbBusyText());
            // Both forms of the reason end up as the same code here, also where the wire carried
            // -4.
            EXPECT_EQ(client.GetConfirm().m_Code, CKVNetActionConfirm::kCodeDbBusy);
            // The answer was read to its end: the next packet is the next one.
            Peer peer([&] { channels.server.WritePacketTimer(IdRow(9)); });
            std::vector<uint8_t> body;
            ASSERT_TRUE(client.ReadPacket(body));
            EXPECT_EQ(body, IdRow(9));
        }
    }
}

namespace {

// A server session as far as the log-in goes: each command admitted as a
// session admits it, the key exchange, the proof, a plain or keyed Echo and
// UpdateSettings with a fixed record.
class TestSession {
public:
    TestSession(asio::ip::tcp::socket& socket, const esapi::SecureStringA& secret) : m_secret(secret)
    {
        m_channel.SetSocket(&socket);
        m_channel.SetTimeout(kGuard);
        EXPECT_TRUE(CKVCryptKey::GetSessionKey(m_ownPart));
        // Started last, because Run needs the socket, the time-out and m_ownPart to be in place.
        m_thread = std::thread([this] { Run(); });
    }
    // Returns only when Run has left its loop, that is when the channel has closed, so the
    // connection has to be ended before the session is destroyed.
    ~TestSession() { Join(); }
    void Join()
    {
        if (m_thread.joinable())
            m_thread.join();
    }

    static CKVNetUpdateSettings Settings() { return CKVNetUpdateSettings{1, 2, true, "k", 1, "app"}; }

    // Set by the session's thread and read by the test's while both run, hence atomic.
    std::atomic<bool> keyed{false};
    std::atomic<bool> loggedIn{false};

private:
    void Run()
    {
        while (m_channel.IsOpen()) {
            std::vector<uint8_t> body;
            // A time-out lands here as well as a lost connection; the loop's IsOpen decides
            // whether to wait on or to leave.
            if (!m_channel.ReadPacketTimer(body))
                continue;
            CKVNetPacketCommand command;
            // What is no command gets no answer, not even a refusal.
            if (!KVNetUnpack(body, command) || command.m_Head != g_KVNetPacketMagic)
                continue;
            switch (CKVNetReadWrite::AdmitCommand(command.m_Command, keyed, loggedIn)) {
            case CKVNetReadWrite::eKVNetAdmission::Close:
                m_channel.Close();
                continue;
            case CKVNetReadWrite::eKVNetAdmission::Refuse:
                m_channel.SendActionConfirmServer(CKVNetActionConfirm::kCodeNoLogin, KVNetNoLoginText(),
                                                  CKVNetActionConfirm::Refused);
                continue;
            case CKVNetReadWrite::eKVNetAdmission::Accept:
                // The confirm goes out before the work, because the client sends or reads the rest
                // of the conversation only after it.
                m_channel.SendActionConfirmOkServer();
                break;
            }
            switch (command.m_Command) {
            case CKVNetPacketCommand::Echo:
                // Echo has two meanings. Between the key exchange and the log-in it carries the
                // proof, and a failed proof ends the session; in the other states the next packet
                // is sent back as it came.
                if (keyed && !loggedIn) {
                    if (m_channel.ServerAnswerLoginEcho())
                        loggedIn = true;
                    else
                        m_channel.Close();
                } else if (m_channel.ReadPacketTimer(body)) {
                    m_channel.WritePacketTimer(body);
                }
                break;
            case CKVNetPacketCommand::Loggin:
                // A failed exchange leaves keyed false, so AdmitCommand goes on treating the
                // channel as plain and would take another log-in.
                keyed = m_channel.ServerKeyExchange(m_ownPart, m_clientPart, m_sessionKey, m_cipher, m_secret);
                break;
            case CKVNetPacketCommand::UpdateSettings:
                m_channel.WritePacketTimer(KVNetPack(Settings()));
                break;
            default:
                break;
            }
        }
    }

    esapi::SecureStringA m_secret;
    CKVNetReadWrite m_channel;
    std::vector<uint8_t> m_ownPart, m_clientPart, m_sessionKey;
    std::shared_ptr<aesobject> m_cipher;
    std::thread m_thread;
};

// A client facing a test session over one connection.
class LoginRig {
public:
    LoginRig()
    {
        client.SetSocket(&pair.client);
        client.SetReadTimeout(kGuard);
        EXPECT_TRUE(CKVCryptKey::GetSessionKey(ownPart));
    }
    ~LoginRig()
    {
        // The session ends when it finds the connection closed.
        asio::error_code ignored;
        // This order matters: reset joins the session's thread, and that thread goes on waiting
        // for commands as long as the connection is open.
        pair.client.close(ignored);
        session.reset();
    }
    // Separate from the constructor so that each test picks the server's secret, the same as the
    // client's or another.
    void Start(const esapi::SecureStringA& serverSecret)
    {
        session = std::make_unique<TestSession>(pair.server, serverSecret);
    }
    bool KeyExchange(const esapi::SecureStringA& secret = kSecret)
    {
        return client.ClientKeyExchange(ownPart, serverPart, sessionKey, cipher, secret);
    }
    // The proof travels in keyed packets, so it is tried only after the exchange has succeeded.
    bool LogIn() { return KeyExchange() && client.ClientProveServer(); }

    // The client's next keyed packet as it would travel, counted by its cipher.
    std::vector<uint8_t> NextKeyedPacket(const std::vector<uint8_t>& plain)
    {
        CKVNetPacketHead head;
        // The head comes first because Encrypt takes it along with the body. A command body of 28
        // bytes becomes 60, which with the head makes 76 bytes. The cipher's count moves on here,
        // so the packet has to be sent before the client writes another one.
        EXPECT_TRUE(CKVNetPacketHead::Make(plain.size(), true, head));
        std::vector<uint8_t> body = plain;
        EXPECT_TRUE(cipher->Encrypt(head, body));
        std::vector<uint8_t> bytes(16);
        head.ToBytes(bytes.data());
        bytes.insert(bytes.end(), body.begin(), body.end());
        return bytes;
    }
    static std::vector<uint8_t> CommandBody(int32_t command)
    {
        return KVNetPack(CKVNetPacketCommand{g_KVNetPacketMagic, command});
    }

    SocketPair pair;
    CKVNetReadWrite client;
    std::vector<uint8_t> ownPart, serverPart, sessionKey;
    std::shared_ptr<aesobject> cipher;
    std::unique_ptr<TestSession> session;
};

class LoginTest : public ::testing::Test, public LoginRig {
};

}  // namespace

TEST_F(LoginTest, TheSameSecretLogsInAndKeysEveryBody)
{
    Start(kSecret);
    // Before the log-in only the Echo and the log-in are taken.
    EXPECT_FALSE(client.SendCommand(CKVNetPacketCommand::UpdateSettings));
    EXPECT_EQ(client.GetConfirm().m_Code, -1);

    // The refused command above travelled plain, so it does not enter the cipher counts checked at
    // the end.
    ASSERT_TRUE(KeyExchange());
    EXPECT_TRUE(client.IsEncrypted());
    EXPECT_EQ(serverPart.size(), 32u);
    EXPECT_EQ(sessionKey.size(), 32u);
    // Keyed, but not logged in until the proof.
    EXPECT_FALSE(client.SendCommand(CKVNetPacketCommand::UpdateSettings));
    EXPECT_EQ(client.GetConfirm().m_Code, -1);
    ASSERT_TRUE(client.ClientProveServer());

    CKVNetUpdateSettings settings;
    ASSERT_TRUE(client.UpdateSettings(settings));
    EXPECT_EQ(settings, TestSession::Settings());
    // The session marks the log-in after its answer to the proof has gone,
    // so it is certain only once the next command was served.
    EXPECT_TRUE(session->loggedIn);
    // Keyed: the refused command, the proof's command and greeting, the
    // settings command; back: their confirms, the greeting and the settings.
    EXPECT_EQ(cipher->SentCount(), 4u);
    EXPECT_EQ(cipher->ReceivedCount(), 5u);
}

TEST_F(LoginTest, AServerWithAnotherSecretCannotProveItself)
{
    Start(esapi::SecureStringA("another-pharmacy-secret"));
    // The exchange succeeds in spite of the differing secrets; only the keyed packets of the proof
    // bring the difference out.
    ASSERT_TRUE(KeyExchange());
    EXPECT_FALSE(client.ClientProveServer());
    EXPECT_FALSE(client.IsOpen());
    // The client has closed its end, so the session's loop ends; after the join the flag has its
    // final value.
    session->Join();
    EXPECT_FALSE(session->loggedIn);
}

TEST_F(LoginTest, AnEchoOtherThanTheGreetingEndsTheSession)
{
    Start(kSecret);
    ASSERT_TRUE(KeyExchange());
    // The proof is done by hand with the right key but one wrong character at the end, a question
    // mark for the exclamation mark, so it is the text that fails and not the cipher.
    ASSERT_TRUE(client.SendCommand(CKVNetPacketCommand::Echo));
    ASSERT_TRUE(client.WritePacket(Bytes("Kolvane. Hello from server?")));
    std::vector<uint8_t> reply;
    EXPECT_FALSE(client.ReadPacket(reply));
    session->Join();
    EXPECT_FALSE(session->loggedIn);
}

TEST_F(LoginTest, ASecondLogInOnAKeyedChannelEndsTheSession)
{
    Start(kSecret);
    ASSERT_TRUE(LogIn());
    // AdmitCommand returns Close for command 1 on a keyed channel, so no confirm comes and
    // SendCommand fails on the closed connection.
    EXPECT_FALSE(client.SendCommand(CKVNetPacketCommand::Loggin));
    EXPECT_FALSE(client.IsOpen());
    session->Join();
}

TEST_F(LoginTest, NoLogInWithoutAUsableSecret)
{
    Start(kSecret);
    // The secret is refused before command 1 is sent. Had that gone out, the session would be
    // waiting for a key part and would take the next command for it.
    EXPECT_FALSE(KeyExchange(esapi::SecureStringA("too-short")));
    EXPECT_FALSE(client.IsEncrypted());
    // Nothing was sent: the session still answers a plain Echo.
    ASSERT_TRUE(client.SendCommand(CKVNetPacketCommand::Echo));
    ASSERT_TRUE(client.WritePacket(Bytes("ping")));
    std::vector<uint8_t> reply;
    ASSERT_TRUE(client.ReadPacket(reply));
    EXPECT_EQ(reply, Bytes("ping"));
}

TEST_F(LoginTest, AClientKeyPartOfAnotherLengthLeavesTheSessionPlain)
{
    Start(kSecret);
    ASSERT_TRUE(client.SendCommand(CKVNetPacketCommand::Loggin));
    ASSERT_TRUE(client.WritePacket(std::vector<uint8_t>(31, 7)));
    std::vector<uint8_t> part;
    // The server sends its own 32 bytes even though the 31 it received do not make a key; the
    // exchange then fails on its side.
    ASSERT_TRUE(client.ReadPacket(part));
    EXPECT_EQ(part.size(), 32u);
    // Still plain and logged out.
    EXPECT_FALSE(client.SendCommand(CKVNetPacketCommand::UpdateSettings));
    EXPECT_EQ(client.GetConfirm().m_Code, -1);
    // The refusal just received shows that the session is past the exchange, so the flag is
    // settled.
    EXPECT_FALSE(session->keyed);
}

TEST_F(ChannelTest, AServerKeyPartOfAnotherLengthFailsTheLogIn)
{
    Peer peer([&] {
        EXPECT_EQ(ConfirmCommand(), 1);
        std::vector<uint8_t> body;
        server.ReadPacketTimer(body);
        // The server is scripted here because TestSession sends a part of the full 32 bytes.
        server.WritePacketTimer(std::vector<uint8_t>(16, 3));
    });
    std::vector<uint8_t> own(32, 1), serverPart, key;
    std::shared_ptr<aesobject> cipher;
    EXPECT_FALSE(client.ClientKeyExchange(own, serverPart, key, cipher, kSecret));
    EXPECT_FALSE(client.IsEncrypted());
    EXPECT_FALSE(cipher);
}

TEST(Login, AlteredReplayedReflectedOrOversizedPacketsEndTheSession)
{
    enum Attack { FlippedBit, Replayed, Reflected, Oversized, Unkeyed };
    for (Attack attack : {FlippedBit, Replayed, Reflected, Oversized, Unkeyed}) {
        SCOPED_TRACE(attack);
        // Each kind ends its session, so each gets a new rig with a finished log-in.
        LoginRig rig;
        rig.Start(kSecret);
        ASSERT_TRUE(rig.LogIn());
        switch (attack) {
        case FlippedBit: {
            std::vector<uint8_t> packet = rig.NextKeyedPacket(LoginRig::CommandBody(3));
            // Offset 16 skips the head, which stays acceptable; one bit in the fourth byte of the
            // encrypted body is turned, so the refusal has to come from the cipher.
            packet[16 + 3] ^= 0x04;
            WriteRaw(rig.pair.client, packet);
            break;
        }
        case Replayed: {
            const std::vector<uint8_t> packet = rig.NextKeyedPacket(LoginRig::CommandBody(3));
            WriteRaw(rig.pair.client, packet);
            std::vector<uint8_t> answer;
            ASSERT_TRUE(rig.client.ReadPacket(answer));  // the confirm
            ASSERT_TRUE(rig.client.ReadPacket(answer));  // the settings
            // The same bytes were accepted a moment ago. The count of packets has moved on since,
            // and the copy no longer fits it.
            WriteRaw(rig.pair.client, packet);
            break;
        }
        case Reflected:
            // The packet that comes back was sealed in this very session, but by the server's end,
            // so the server must not take it for the client's.
            WriteRaw(rig.pair.client, rig.NextKeyedPacket(LoginRig::CommandBody(3)));
            // The server's confirm, sent back to it.
            WriteRaw(rig.pair.client, ReadRawPacket(rig.pair.client));
            break;
        case Oversized:
            // One byte above 64 MiB. No body follows, so the refusal has to rest on the head.
            WriteRaw(rig.pair.client, HeadBytes((64u << 20) + 1, (64u << 20) + 33, 8096, 8290));
            break;
        case Unkeyed:
            // The plain head gives the 28-byte body a wire length of 28, where a keyed channel
            // expects 60, so a keyed session does not fall back to plain packets.
            WriteRaw(rig.pair.client, PlainPacket(LoginRig::CommandBody(3)));
            break;
        }
        EXPECT_TRUE(PeerClosed(rig.pair.client));
        // The client's socket has not been closed by the test, so the join returns only because
        // the session ended by itself.
        rig.session->Join();
    }
}
