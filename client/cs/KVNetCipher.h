// The cipher of one keyed LAN channel, shared (through a std::shared_ptr)
// by the connection's owner and every copy of its packet layer.
//
// Keys: the session key of the log-in (CKVCryptKey::MakeSessionKey) and the
// LAN secret that every workstation of the pharmacy holds give four
// subkeys, Keccak-256(secret || session key || label) each from a fresh
// hasher: a cipher key and a tag key for each direction.
//
// A body travels as AES-256-CTR ciphertext followed by a 32-byte tag. The
// counter block is the direction (4 bytes), the packet counter (8 bytes) and
// the block counter (4 bytes), all big-endian; the tag is Keccak-256(tag key
// || direction || packet counter || packet head || ciphertext). Directions
// are 1 (client to server) and 2 (server to client). Packet counters start
// at 0 in each direction, grow by one per packet and never travel, so a
// replayed, reordered, reflected or altered packet fails its tag.
//
// One thread uses a channel at a time; so does its cipher.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "platform/SecureMemory.h"

struct AesContext;
struct CKVNetPacketHead;

enum class eKVNetChannelEnd { Client, Server };

// The shortest LAN secret a server starts with and a client logs in with.
constexpr size_t kKVNetMinLanSecretLength = 16;

// Whether the secret can key a channel; when not, logs why (never the
// secret itself) under the role's name ("LAN server", "LAN client").
bool KVNetLanSecretUsable(const esapi::SecureStringA& secret, const char* role);

class aesobject {
public:
    aesobject(const std::vector<uint8_t>& sessionKey, const esapi::SecureStringA& lanSecret, eKVNetChannelEnd end);
    ~aesobject();
    aesobject(const aesobject&) = delete;
    aesobject& operator=(const aesobject&) = delete;

    // False when the session key was not 32 bytes or the secret was too
    // short: such an object enciphers and deciphers nothing.
    bool IsReady() const { return m_ready; }

    // Enciphers the body in place and appends the tag; the head is the one
    // that travels before it (CKVNetPacketHead::Make of the body's length on
    // a keyed channel). Counts the packet. False, with the body untouched,
    // when the object is not ready or the head does not describe the body.
    bool Encrypt(const CKVNetPacketHead& head, std::vector<uint8_t>& body);
    // The same on size bytes in place, the tag handed out separately.
    bool Seal(const CKVNetPacketHead& head, uint8_t* data, size_t size, uint8_t tag[32]);
    // Checks the tag of a received body (the head's wire length of bytes)
    // before anything is deciphered, then deciphers it in place to the plain
    // length. Counts the packet. False, with the body emptied, on any
    // mismatch; the caller then ends the connection.
    bool Decrypt(const CKVNetPacketHead& head, std::vector<uint8_t>& body);

    uint64_t SentCount() const { return m_sent; }
    uint64_t ReceivedCount() const { return m_received; }

private:
    void Tag(const uint8_t key[32], uint32_t direction, uint64_t counter, const CKVNetPacketHead& head,
             const uint8_t* cipherText, size_t length, uint8_t out[32]) const;

    bool m_ready = false;
    AesContext* m_sendCipher = nullptr;
    AesContext* m_receiveCipher = nullptr;
    uint8_t m_sendTagKey[32] = {};
    uint8_t m_receiveTagKey[32] = {};
    uint32_t m_sendDirection = 0;
    uint32_t m_receiveDirection = 0;
    uint64_t m_sent = 0;
    uint64_t m_received = 0;
};
