/*
 * Protects the packets of one LAN channel: it derives a cipher key and a tag key for each
 * direction, enciphers a body and then tags the ciphertext, and on receipt checks the tag before
 * deciphering. Encrypt() goes through Seal(), and both directions share Tag() and CounterBlock().
 * The packet counters are kept on each end and not sent, so the two ends must handle the same
 * packets in the same order.
 */
#include "cs/KVNetCipher.h"

#include <cstring>
#include <limits>
#include <string>

#include "Logger.h"
#include "cs/KVNetProtocol.h"
#include "shared/Aes.h"
#include "shared/Keccak.h"

using kv::platform::SecureZero;

namespace {

constexpr uint32_t kClientToServer = 1;
constexpr uint32_t kServerToClient = 2;

void StoreBE32(uint8_t* p, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        p[i] = static_cast<uint8_t>(v >> (24 - 8 * i));
}

void StoreBE64(uint8_t* p, uint64_t v)
{
    for (int i = 0; i < 8; ++i)
        p[i] = static_cast<uint8_t>(v >> (56 - 8 * i));
}

// The label is what makes the four subkeys differ, so both ends must use identical label texts.
// The session key is always 32 bytes here, as the constructor checks it first.
void Subkey(const esapi::SecureStringA& secret, const std::vector<uint8_t>& sessionKey, const char* label,
            uint8_t out[32])
{
    CKeccak keccak(256);
    keccak.Add(secret.data(), secret.size());
    keccak.Add(sessionKey.data(), sessionKey.size());
    keccak.Add(label, std::strlen(label));
    uint8_t* buffer = out;
    size_t length = 0;
    keccak.GetHashBytes(&buffer, &length);
    SecureZero(&keccak, sizeof keccak);
}

void CounterBlock(uint32_t direction, uint64_t counter, uint8_t block[16])
{
    // Direction 1 and packet 5 give 00000001 0000000000000005 00000000 in hex. The last four bytes
    // start at zero for the blocks within the packet.
    StoreBE32(block, direction);
    StoreBE64(block + 4, counter);
    StoreBE32(block + 12, 0);
}

}  // namespace

bool KVNetLanSecretUsable(const esapi::SecureStringA& secret, const char* role)
{
    if (secret.empty()) {
        CLogger::Error(std::string(role) + ": the LAN secret is not set.");
        return false;
    }
    // The size is counted in bytes: 15 are refused, 16 pass. The constructor of aesobject repeats
    // this limit without logging.
    if (secret.size() < kKVNetMinLanSecretLength) {
        CLogger::Error(std::string(role) + ": the LAN secret is shorter than " +
                       std::to_string(kKVNetMinLanSecretLength) + " bytes.");
        return false;
    }
    return true;
}

aesobject::aesobject(const std::vector<uint8_t>& sessionKey, const esapi::SecureStringA& lanSecret,
                     eKVNetChannelEnd end)
{
    if (sessionKey.size() != 32 || lanSecret.size() < kKVNetMinLanSecretLength)
        return;
    uint8_t c2sCipher[32], s2cCipher[32], c2sTag[32], s2cTag[32];
    Subkey(lanSecret, sessionKey, "Kolvane LAN client-to-server cipher", c2sCipher);
    Subkey(lanSecret, sessionKey, "Kolvane LAN client-to-server tag", c2sTag);
    Subkey(lanSecret, sessionKey, "Kolvane LAN server-to-client cipher", s2cCipher);
    Subkey(lanSecret, sessionKey, "Kolvane LAN server-to-client tag", s2cTag);
    // What one end sends with, the other must receive with: the client's send keys and the
    // server's receive keys are both the client-to-server pair.
    const bool client = end == eKVNetChannelEnd::Client;
    m_sendCipher = AesCreateContext(client ? c2sCipher : s2cCipher, 32);
    m_receiveCipher = AesCreateContext(client ? s2cCipher : c2sCipher, 32);
    std::memcpy(m_sendTagKey, client ? c2sTag : s2cTag, 32);
    std::memcpy(m_receiveTagKey, client ? s2cTag : c2sTag, 32);
    m_sendDirection = client ? kClientToServer : kServerToClient;
    m_receiveDirection = client ? kServerToClient : kClientToServer;
    SecureZero(c2sCipher, sizeof c2sCipher);
    SecureZero(s2cCipher, sizeof s2cCipher);
    SecureZero(c2sTag, sizeof c2sTag);
    SecureZero(s2cTag, sizeof s2cTag);
    m_ready = m_sendCipher != nullptr && m_receiveCipher != nullptr;
}

aesobject::~aesobject()
{
    AesFreeContext(m_sendCipher);
    AesFreeContext(m_receiveCipher);
    SecureZero(m_sendTagKey, sizeof m_sendTagKey);
    SecureZero(m_receiveTagKey, sizeof m_receiveTagKey);
}

void aesobject::Tag(const uint8_t key[32], uint32_t direction, uint64_t counter, const CKVNetPacketHead& head,
                    const uint8_t* cipherText, size_t length, uint8_t out[32]) const
{
    // The prefix has a fixed size, so the ciphertext always starts at the same place in the hashed
    // input. Including the head means a changed length field fails the tag too.
    uint8_t prefix[4 + 8 + CKVNetPacketHead::kSize];
    StoreBE32(prefix, direction);
    StoreBE64(prefix + 4, counter);
    head.ToBytes(prefix + 12);
    CKeccak keccak(256);
    keccak.Add(key, 32);
    keccak.Add(prefix, sizeof prefix);
    keccak.Add(cipherText, length);
    uint8_t* buffer = out;
    size_t got = 0;
    keccak.GetHashBytes(&buffer, &got);
    SecureZero(&keccak, sizeof keccak);
}

bool aesobject::Seal(const CKVNetPacketHead& head, uint8_t* data, size_t size, uint8_t tag[32])
{
    // A counter at its maximum refuses further packets, because wrapping to 0 would use the same
    // key stream twice.
    if (!m_ready || m_sent == std::numeric_limits<uint64_t>::max())
        return false;
    if (!head.IsAcceptable(true) || head.m_PlainLength != size)
        return false;
    uint8_t counter[16];
    CounterBlock(m_sendDirection, m_sent, counter);
    AesCtrXor(m_sendCipher, counter, data, data, size);
    // The tag covers the ciphertext, so this must follow the enciphering and use the same counter
    // value, before it is raised.
    Tag(m_sendTagKey, m_sendDirection, m_sent, head, data, size, tag);
    ++m_sent;
    return true;
}

bool aesobject::Encrypt(const CKVNetPacketHead& head, std::vector<uint8_t>& body)
{
    uint8_t tag[32];
    if (!Seal(head, body.data(), body.size(), tag))
        return false;
    // A 100-byte body leaves here as 132 bytes.
    body.insert(body.end(), tag, tag + sizeof tag);
    return true;
}

bool aesobject::Decrypt(const CKVNetPacketHead& head, std::vector<uint8_t>& body)
{
    if (!m_ready || m_received == std::numeric_limits<uint64_t>::max() || !head.IsAcceptable(true) ||
        head.m_WireLength != body.size()) {
        body.clear();
        return false;
    }
    const size_t plainLength = head.m_PlainLength;
    uint8_t expected[32];
    Tag(m_receiveTagKey, m_receiveDirection, m_received, head, body.data(), plainLength, expected);
    uint8_t difference = 0;
    // All 32 bytes are compared without an early exit, so the time taken does not tell where the
    // first difference lies. The tag is read right behind the ciphertext, which relies on an
    // accepted head's wire length being the plain length plus 32.
    for (size_t i = 0; i < sizeof expected; ++i)
        difference |= static_cast<uint8_t>(expected[i] ^ body[plainLength + i]);
    if (difference != 0) {
        body.clear();
        return false;
    }
    uint8_t counter[16];
    CounterBlock(m_receiveDirection, m_received, counter);
    body.resize(plainLength);
    AesCtrXor(m_receiveCipher, counter, body.data(), body.data(), plainLength);
    // Raised only after a good tag, in step with the sender's count; a lost packet therefore makes
    // the next one fail.
    ++m_received;
    return true;
}
