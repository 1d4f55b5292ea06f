// The few digest and cipher calls of the secret store and the key provider,
// over the program's own Keccak, CRC-64 and AES, with every temporary wiped.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/SecureMemory.h"

struct AesContext;

namespace kv::crypto {

// Raw 32-byte Keccak-256 digest.
void Keccak256(const uint8_t* data, size_t length, uint8_t out[32]);
// Lower-case hex text of the Keccak-512 digest.
esapi::SecureStringA Keccak512Hex(const uint8_t* data, size_t length);
// The CRC-64 register after the bytes (started at all ones, no final XOR).
uint64_t Crc64Register(const uint8_t* data, size_t length);

AesContext* AesCreate(const uint8_t* key, size_t length);
// Wipes the key schedule and frees the context; null is ignored.
void AesDestroy(AesContext* ctx);
void AesEncrypt(AesContext* ctx, const uint8_t* in, uint8_t* out);
void AesDecrypt(AesContext* ctx, const uint8_t* in, uint8_t* out);

}  // namespace kv::crypto
