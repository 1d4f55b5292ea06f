/*
 * Pairs a client end and a server end holding the same session key and secret, and passes
 * enciphered bodies between them. Seal makes a head for the plain length and enciphers a copy of
 * the body, giving a packet that a test can deliver, alter, repeat or hold back before Decrypt
 * sees it. The ends count packets, and a packet opens only in its turn and only at the opposite
 * end. The last tests cover keys and secrets that give no usable cipher, and what the log says
 * about such secrets.
 */
#include <gtest/gtest.h>

#include <easylogging++.h>

#include <memory>
#include <string>
#include <vector>

#include "LogSetup.h"
#include "cs/KVNetCipher.h"
#include "cs/KVNetProtocol.h"
#include "support/TempDir.h"

namespace {

const esapi::SecureStringA kSecret("pharmacy-lan-secret-0123");

// The bytes step by 17 from the seed and wrap at 256: seed 3 gives 3, 20, 37 and, at index 15, 258
// - 256 = 2. Keys of different seeds differ in every byte.
std::vector<uint8_t> SessionKey(uint8_t seed)
{
    std::vector<uint8_t> key(32);
    for (size_t i = 0; i < key.size(); ++i)
        key[i] = static_cast<uint8_t>(seed + 17 * i);
    return key;
}

std::vector<uint8_t> Body(size_t length, uint8_t seed = 1)
{
    std::vector<uint8_t> body(length);
    for (size_t i = 0; i < length; ++i)
        body[i] = static_cast<uint8_t>(seed + i * 31);
    return body;
}

CKVNetPacketHead KeyedHead(size_t length)
{
    CKVNetPacketHead head;
    EXPECT_TRUE(CKVNetPacketHead::Make(length, true, head));
    return head;
}

struct Ends {
    // Only the server's secret or key can be swapped; the client keeps the defaults, so a test
    // that passes one argument has exactly that one mismatch.
    explicit Ends(const esapi::SecureStringA& serverSecret = kSecret, std::vector<uint8_t> serverKey = SessionKey(3))
        : client(SessionKey(3), kSecret, eKVNetChannelEnd::Client),
          server(serverKey, serverSecret, eKVNetChannelEnd::Server)
    {
    }
    aesobject client;
    aesobject server;
};

// A packet of the client as it travels: head and enciphered body with tag.
struct Sealed {
    CKVNetPacketHead head;
    std::vector<uint8_t> wire;
};

// Encrypt works in place and appends the tag, so it gets a copy and the caller's plain body stays
// usable for comparison. Each successful call moves the sender on by one packet.
Sealed Seal(aesobject& sender, const std::vector<uint8_t>& plain)
{
    Sealed sealed{KeyedHead(plain.size()), plain};
    EXPECT_TRUE(sender.Encrypt(sealed.head, sealed.wire));
    return sealed;
}

}  // namespace

TEST(ChannelCipher, BodiesTravelBothWaysInOrder)
{
    Ends ends;
    ASSERT_TRUE(ends.client.IsReady());
    ASSERT_TRUE(ends.server.IsReady());
    for (size_t length : {size_t{1}, size_t{17}, size_t{8064}, size_t{100000}}) {
        SCOPED_TRACE(length);
        const std::vector<uint8_t> plain = Body(length);
        Sealed toServer = Seal(ends.client, plain);
        // The tag adds 32 bytes whatever the length, and the body is not padded: 17 plain bytes
        // travel as 49.
        EXPECT_EQ(toServer.wire.size(), length + 32);
        EXPECT_NE(std::vector<uint8_t>(toServer.wire.begin(), toServer.wire.begin() + length), plain);
        ASSERT_TRUE(ends.server.Decrypt(toServer.head, toServer.wire));
        EXPECT_EQ(toServer.wire, plain);

        Sealed toClient = Seal(ends.server, plain);
        ASSERT_TRUE(ends.client.Decrypt(toClient.head, toClient.wire));
        EXPECT_EQ(toClient.wire, plain);
    }
    EXPECT_EQ(ends.client.SentCount(), 4u);
    EXPECT_EQ(ends.server.ReceivedCount(), 4u);
}

TEST(ChannelCipher, EqualPlainTextDiffersOnTheWire)
{
    Ends ends;
    // Two equal blocks of one body, and the same body sent twice.
    const std::vector<uint8_t> plain(32, 0x41);
    Sealed first = Seal(ends.client, plain);
    Sealed second = Seal(ends.client, plain);
    // Blocks enciphered independently of their position would make these two halves equal, since
    // all 32 plain bytes are the same.
    EXPECT_NE(std::vector<uint8_t>(first.wire.begin(), first.wire.begin() + 16),
              std::vector<uint8_t>(first.wire.begin() + 16, first.wire.begin() + 32));
    EXPECT_NE(first.wire, second.wire);
}

TEST(ChannelCipher, AnyChangeFailsTheTagAndYieldsNothing)
{
    const std::vector<uint8_t> plain = Body(40);
    struct Case {
        const char* what;
        void (*change)(Sealed&);
    };
    // Forty plain bytes travel as 72: the body at 0 to 39, the tag at 40 to 71. The head case
    // lowers the stated length to 39 and the wire to 71, so the lengths still agree (39 + 32) and
    // a length check alone would not notice. The last case shortens only the wire.
    const Case cases[] = {
        {"first body bit", [](Sealed& s) { s.wire[0] ^= 0x01; }},
        {"last body bit", [](Sealed& s) { s.wire[39] ^= 0x80; }},
        {"tag bit", [](Sealed& s) { s.wire[40 + 31] ^= 0x10; }},
        {"head word", [](Sealed& s) { s.head.m_ChunkCount = 1; s.head.m_PlainLength = 39; s.wire.pop_back(); }},
        {"body cut short", [](Sealed& s) { s.wire.pop_back(); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Ends ends;
        Sealed sealed = Seal(ends.client, plain);
        c.change(sealed);
        EXPECT_FALSE(ends.server.Decrypt(sealed.head, sealed.wire));
        // A refused packet also empties the buffer, so no unverified text is left for a caller
        // that overlooks the result.
        EXPECT_TRUE(sealed.wire.empty());
    }
}

TEST(ChannelCipher, ReplayedReorderedAndReflectedPacketsFail)
{
    const std::vector<uint8_t> plain = Body(20);
    {
        Ends ends;
        Sealed packet = Seal(ends.client, plain);
        // The copy must be taken before Decrypt, which overwrites the wire bytes with the plain
        // text.
        Sealed again = packet;
        ASSERT_TRUE(ends.server.Decrypt(packet.head, packet.wire));
        EXPECT_FALSE(ends.server.Decrypt(again.head, again.wire)) << "replayed";
    }
    {
        Ends ends;
        Sealed first = Seal(ends.client, plain);
        Sealed second = Seal(ends.client, plain);
        EXPECT_FALSE(ends.server.Decrypt(second.head, second.wire)) << "second before first";
        (void)first;
    }
    {
        Ends ends;
        // Same key and secret as the sender and no packet received yet, so only the direction can
        // make this Decrypt fail.
        aesobject otherClient(SessionKey(3), kSecret, eKVNetChannelEnd::Client);
        Sealed packet = Seal(ends.client, plain);
        EXPECT_FALSE(otherClient.Decrypt(packet.head, packet.wire)) << "sent back to a client";
        Sealed fromServer = Seal(ends.server, plain);
        aesobject otherServer(SessionKey(3), kSecret, eKVNetChannelEnd::Server);
        EXPECT_FALSE(otherServer.Decrypt(fromServer.head, fromServer.wire)) << "sent back to a server";
    }
}

TEST(ChannelCipher, AnotherSecretOrSessionKeyReadsNothing)
{
    const std::vector<uint8_t> plain = Body(64);
    {
        Ends ends(esapi::SecureStringA("pharmacy-lan-secret-0124"));
        Sealed packet = Seal(ends.client, plain);
        EXPECT_FALSE(ends.server.Decrypt(packet.head, packet.wire));
    }
    {
        Ends ends(kSecret, SessionKey(4));
        Sealed packet = Seal(ends.client, plain);
        EXPECT_FALSE(ends.server.Decrypt(packet.head, packet.wire));
    }
}

TEST(ChannelCipher, NoCipherWithoutAFullKeyAndSecret)
{
    const std::vector<uint8_t> shortKey(31, 1);
    const esapi::SecureStringA shortSecret("fifteen-bytes-x");
    aesobject noKey(shortKey, kSecret, eKVNetChannelEnd::Client);
    aesobject noSecret(SessionKey(1), shortSecret, eKVNetChannelEnd::Client);
    aesobject emptySecret(SessionKey(1), esapi::SecureStringA(), eKVNetChannelEnd::Client);
    for (aesobject* cipher : {&noKey, &noSecret, &emptySecret}) {
        EXPECT_FALSE(cipher->IsReady());
        std::vector<uint8_t> body = Body(5);
        EXPECT_FALSE(cipher->Encrypt(KeyedHead(5), body));
        // A refused Encrypt leaves the body as it was, unlike a refused Decrypt, which empties it.
        EXPECT_EQ(body, Body(5));
    }
    // A head for another length is refused too.
    aesobject cipher(SessionKey(1), kSecret, eKVNetChannelEnd::Client);
    std::vector<uint8_t> body = Body(5);
    EXPECT_FALSE(cipher.Encrypt(KeyedHead(6), body));
    // A refused body must not use up a count, or the sender would run ahead of the receiver and
    // its next packet would fail.
    EXPECT_EQ(cipher.SentCount(), 0u);
}

TEST(ChannelCipher, UnusableSecretsAreLoggedWithoutTheSecret)
{
    kv::test::TempDir dir;
    const auto logFile = kv::SetupLogging(dir.path());
    EXPECT_FALSE(KVNetLanSecretUsable(esapi::SecureStringA(), "LAN server"));
    EXPECT_FALSE(KVNetLanSecretUsable(esapi::SecureStringA("secret-15-bytes"), "LAN client"));
    EXPECT_TRUE(KVNetLanSecretUsable(esapi::SecureStringA("secret-of-16-byt"), "LAN client"));
    // The file is read back next, so pending log lines have to be written out first.
    kv::FlushLog();
    const std::string log = kv::test::ReadFileBytes(logFile);
    kv::SilenceLogging();
    EXPECT_NE(log.find("LAN server: the LAN secret is not set."), std::string::npos);
    EXPECT_NE(log.find("LAN client: the LAN secret is shorter than 16 bytes."), std::string::npos);
    EXPECT_EQ(log.find("secret-15-bytes"), std::string::npos);
    EXPECT_EQ(log.find("secret-of-16-byt"), std::string::npos);
}
