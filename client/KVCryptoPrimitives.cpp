/*
 * Gives the secret store and the key code plain functions over the hash, checksum and cipher code.
 * Each digest runs on a state local to its call, so calls share nothing. A context from AesCreate
 * serves AesEncrypt and AesDecrypt, one block per call, and ends in AesDestroy.
 */
#include "KVCryptoPrimitives.h"

#include <cstdlib>
#include <cstring>

#include "shared/Aes.h"
#include "shared/Crc64.h"
#include "shared/Keccak.h"

namespace kv::crypto {

using kv::platform::SecureZero;

void Keccak256(const uint8_t* data, size_t length, uint8_t out[32])
{
    CKeccak k(256);
    k.Add(data, length);
    size_t got = 0;
    uint8_t* buffer = out;
    k.GetHashBytes(&buffer, &got);
    SecureZero(&k, sizeof k);
}

esapi::SecureStringA Keccak512Hex(const uint8_t* data, size_t length)
{
    CKeccak k(512);
    k.Add(data, length);
    uint8_t raw[64];
    uint8_t* buffer = raw;
    size_t got = 0;
    k.GetHashBytes(&buffer, &got);
    SecureZero(&k, sizeof k);
    static const char digits[] = "0123456789abcdef";
    esapi::SecureStringA text;
    text.reserve(128);
    // The high half of a byte comes first, so 0x0F becomes "0f" and 64 bytes fill the 128 reserved
    // characters.
    for (uint8_t b : raw) {
        text.push_back(digits[b >> 4]);
        text.push_back(digits[b & 15]);
    }
    SecureZero(raw, sizeof raw);
    return text;
}

uint64_t Crc64Register(const uint8_t* data, size_t length)
{
    CCrc64 crc;
    crc.Add(data, length);
    return crc.GetValue();
}

AesContext* AesCreate(const uint8_t* key, size_t length)
{
    return AesCreateContext(key, length);
}

void AesDestroy(AesContext* ctx)
{
    if (!ctx)
        return;
    // The wipe has to precede the free, after which the memory may no longer be touched.
    SecureZero(ctx, sizeof(AesContext));
    std::free(ctx);
}

void AesEncrypt(AesContext* ctx, const uint8_t* in, uint8_t* out)
{
    AesEncryptBlock(ctx, in, out);
}

void AesDecrypt(AesContext* ctx, const uint8_t* in, uint8_t* out)
{
    AesDecryptBlock(ctx, in, out);
}

}  // namespace kv::crypto
