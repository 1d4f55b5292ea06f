// The AES block cipher (FIPS-197) with 128-, 192- and 256-bit keys, one
// 16-byte block at a time. No chaining mode: the callers apply the block
// function to their own data.
//
// A context is a heap block made by AesCreateContext with malloc and released
// by its owner with free. It holds the block being processed, so a context
// belongs to one thread at a time.
#pragma once

#include <cstddef>
#include <cstdint>

struct AesContext {
    uint8_t state[16];       // the block being processed; cleared after each call
    uint32_t keyWords;       // 4, 6 or 8
    uint32_t rounds;         // 10, 12 or 14
    uint32_t encKey[60];     // expanded key, (rounds + 1) * 4 words
    uint32_t decKey[60];     // the same for the inverse cipher, in use order
};

// Builds the S-boxes and their lookup tables once; later calls do nothing.
// Safe from any thread.
void AesInitTables();

// A context for a 16-, 24- or 32-byte key; null for any other length or when
// memory is exhausted.
AesContext* AesCreateContext(const void* key, size_t keyLength);

// Wipes the key schedule and frees the context (free alone is also allowed,
// but leaves the schedule in released memory). Null is ignored.
void AesFreeContext(AesContext* ctx);

// The FIPS-197 key expansion over the key words already held in the context
// (the first keyWords words of encKey); also prepares the inverse schedule.
void AesExpandKey(AesContext* ctx);

// One block; input and output may be the same buffer.
void AesEncryptBlock(AesContext* ctx, const uint8_t* input, uint8_t* output);
void AesDecryptBlock(AesContext* ctx, const uint8_t* input, uint8_t* output);

// Counter mode: XORs the key stream of the counter block into length bytes
// (input and output may be the same buffer). The first 12 bytes of the
// counter block stay as given; its last 4 bytes are a big-endian block
// counter that starts at the given value and grows by one per block (mod
// 2^32). Runs on the processor's AES instructions when it has them, on the
// table code otherwise; both give the same bytes. The key stream is wiped.
void AesCtrXor(AesContext* ctx, const uint8_t counter[16], const uint8_t* input, uint8_t* output, size_t length);

// Whether the processor's AES instructions are used (present and allowed).
bool AesHardwareInUse();
// Lets tests run the table code on a processor that has the instructions;
// returns the previous choice.
bool AesAllowHardware(bool allow);
