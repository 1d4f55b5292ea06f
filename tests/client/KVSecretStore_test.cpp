/*
 * Exercises CKVSecretStore, an encrypted store of named, typed values, through its public calls
 * and through the bytes it exports. Most tests fill the fixture's store, read values back, then
 * pass the blob to a second store built on the same key to show that header, digests and entries
 * still agree. Small helpers build keys, copy blobs and decode or hash raw bytes, so the stored
 * format can be compared with OpenSSL, CKeccak and CCrc64 results instead of with the store's own
 * reader.
 */
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <cstring>
#include <set>
#include <thread>

#include "KVSecretStore.h"
#include "shared/Crc64.h"
#include "shared/Keccak.h"

namespace {

// Gives a repeatable 32-byte key. The cast wraps modulo 256, so Key(99) ends in 99 + 31 * 7 = 316,
// stored as 60; different seeds give different keys.
std::vector<uint8_t> Key(uint8_t seed)
{
    std::vector<uint8_t> key(32);
    for (size_t i = 0; i < key.size(); ++i)
        key[i] = static_cast<uint8_t>(seed + i * 7);
    return key;
}

std::vector<uint8_t> Blob(CKVSecretStore& store)
{
    auto b = store.GetBlob();
    return std::vector<uint8_t>(b.begin(), b.end());
}

// Decrypts whole AES-256 blocks. ECB treats each 16-byte block on its own, so one pass over a blob
// leaves each field at the offset it has in the ciphertext.
std::vector<uint8_t> DecryptEcb(const std::vector<uint8_t>& key, const std::vector<uint8_t>& data)
{
    std::vector<uint8_t> out(data.size() + 16);
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    EVP_DecryptInit_ex(ctx, EVP_aes_256_ecb(), nullptr, key.data(), nullptr);
    // Without this, OpenSSL would treat the last block as PKCS padding and strip or reject it.
    // With padding off, the output is as long as the input, which must be a multiple of 16.
    EVP_CIPHER_CTX_set_padding(ctx, 0);
    int n = 0, m = 0;
    EVP_DecryptUpdate(ctx, out.data(), &n, data.data(), static_cast<int>(data.size()));
    EVP_DecryptFinal_ex(ctx, out.data() + n, &m);
    EVP_CIPHER_CTX_free(ctx);
    out.resize(static_cast<size_t>(n + m));
    return out;
}

// Reads eight bytes as little-endian whatever the host's byte order: p[7] goes in first and ends
// up highest, so 02 00 00 00 00 00 00 00 gives 2.
uint64_t U64(const uint8_t* p)
{
    uint64_t v = 0;
    for (int i = 7; i >= 0; --i)
        v = (v << 8) | p[i];
    return v;
}

std::vector<uint8_t> Keccak256Raw(const void* data, size_t n)
{
    CKeccak k(256);
    k.Add(data, n);
    std::vector<uint8_t> out(32);
    uint8_t* p = out.data();
    size_t len = 0;
    k.GetHashBytes(&p, &len);
    return out;
}

class SecretStoreTest : public ::testing::Test {
protected:
    // Must stay declared above the store: members are initialised in declaration order, and the
    // store's constructor reads this buffer.
    std::vector<uint8_t> key = Key(1);
    CKVSecretStore store{key.data(), key.size()};
};

TEST_F(SecretStoreTest, TextsReadBackOnlyAsTheirOwnType)
{
    store.SetString("login", "пароль-1251");
    store.SetWString("password", L"Пароль \U0001F511");
    EXPECT_EQ(store.GetString("login"), "пароль-1251");
    EXPECT_EQ(store.GetWString("password"), esapi::SecureStringW(L"Пароль \U0001F511"));
    // A narrow and a wide text are different types. Asking for the wrong one yields an empty
    // string, not a conversion.
    EXPECT_TRUE(store.GetWString("login").empty());
    EXPECT_TRUE(store.GetString("password").empty());
    // Narrow lengths count bytes, not letters, and leave out the terminator.
    EXPECT_EQ(store.GetValueLength("login"), std::strlen("пароль-1251"));
    EXPECT_EQ(store.GetValueLength("password"), 9u);  // UTF-16 units: 7 + a surrogate pair
    EXPECT_EQ(store.GetValueLength("absent"), 0u);
    EXPECT_EQ(store.GetValueChecksum("absent"), 0u);
    EXPECT_EQ(store.Find("absent"), -1);
}

TEST_F(SecretStoreTest, EmptyTextIsAnEntryWithoutValueArea)
{
    store.SetString("empty", "");
    EXPECT_EQ(store.Find("empty"), 0);
    EXPECT_EQ(store.GetValueLength("empty"), 0u);
    EXPECT_EQ(store.GetValueChecksum("empty"), 0u);
    EXPECT_TRUE(store.GetString("empty").empty());
    // Store header 48, entry header 48 and name digest 32 make 128 bytes; an empty text adds no
    // value block.
    EXPECT_EQ(store.GetUsedSize(), 48u + 48u + 32u);
    // A byte set under the same name and type has nowhere to go.
    store.SetByte("empty", CKVSecretStore::kTypeString, 7);
    EXPECT_EQ(store.GetUsedSize(), 48u + 48u + 32u);
    // Name and type both match here, yet the caller's default 9 comes back because the entry holds
    // no byte to read.
    EXPECT_EQ(store.GetByte("empty", CKVSecretStore::kTypeString, 9), 9);
}

TEST_F(SecretStoreTest, NamesAreCaseSensitive)
{
    store.SetString("Proxy", "a");
    store.SetString("proxy", "b");
    EXPECT_EQ(store.GetEntryCount(), 2u);
    EXPECT_EQ(store.GetString("Proxy"), "a");
    EXPECT_EQ(store.GetString("proxy"), "b");
}

TEST_F(SecretStoreTest, FixedSizeValuesKeepTheirTypeAndOverwriteInPlace)
{
    store.SetInt("port", 0, 3128);
    store.SetByte("flag", 8, 1);
    const uint64_t used = store.GetUsedSize();
    store.SetByte("port", 8, 1);  // another type: unchanged
    EXPECT_EQ(store.GetInt("port", 0, -1), 3128);
    store.SetInt("port", 0, 8080);  // same type: in place
    EXPECT_EQ(store.GetInt("port", 0, -1), 8080);
    EXPECT_EQ(store.GetUsedSize(), used);
    // Overwriting a fixed-size value keeps the entry's index, unlike SetString on an existing
    // name, which moves the entry to the end.
    EXPECT_EQ(store.Find("port"), 0);
    EXPECT_EQ(store.GetByte("flag", 8, 5), 1);
    // The stored type is 8, so a request for type 0 returns the default 5.
    EXPECT_EQ(store.GetByte("flag", 0, 5), 5);
    EXPECT_EQ(store.GetInt("missing", 0, 42), 42);
    store.AddInt("port", 0, 1);  // present: behaves as SetInt
    EXPECT_EQ(store.GetInt("port", 0, -1), 1);
    store.AddString("login", "first");
    store.AddString("login", "second");
    // AddString leaves an existing text alone, whereas AddInt above replaced the number already
    // there.
    EXPECT_EQ(store.GetString("login"), "first");
}

TEST_F(SecretStoreTest, SetMovesTheEntryToTheEndAndRemoveKeepsTheOthers)
{
    store.SetString("a", "1");
    store.SetString("b", "2");
    store.SetString("c", "3");
    store.SetString("a", "11");
    // Setting "a" again drops the old entry and appends a new one: a, b, c becomes b, c, a, so its
    // index is 2.
    EXPECT_EQ(store.Find("a"), 2);
    EXPECT_TRUE(store.Remove("b"));
    EXPECT_FALSE(store.Remove("b"));
    EXPECT_EQ(store.GetString("a"), "11");
    EXPECT_EQ(store.GetString("c"), "3");

    CKVSecretStore copy(key.data(), key.size());
    auto blob = Blob(store);
    EXPECT_EQ(copy.LoadFromBlob(blob.data(), blob.size()), CKVSecretStore::kLoadOk);
    EXPECT_EQ(copy.GetEntryCount(), 2u);
    EXPECT_EQ(copy.GetString("a"), "11");
    EXPECT_EQ(copy.GetString("c"), "3");
    EXPECT_EQ(copy.Find("b"), -1);
}

TEST_F(SecretStoreTest, RemovingTheOnlyEntryLeavesAnEmptyBlob)
{
    EXPECT_FALSE(store.Remove("x"));
    store.SetString("x", "1");
    EXPECT_TRUE(store.Remove("x"));
    EXPECT_EQ(store.GetUsedSize(), 0u);
    EXPECT_TRUE(Blob(store).empty());
    // The last removal took the used size to 0, store header included, so this call has to build a
    // valid header again before the blob can load.
    store.SetString("y", "2");
    auto blob = Blob(store);
    CKVSecretStore copy(key.data(), key.size());
    ASSERT_EQ(copy.LoadFromBlob(blob.data(), blob.size()), CKVSecretStore::kLoadOk);
    EXPECT_EQ(copy.GetEntryCount(), 1u);
    EXPECT_EQ(copy.GetString("y"), "2");
    EXPECT_EQ(copy.Find("x"), -1);
}

TEST_F(SecretStoreTest, LoadResults)
{
    store.SetString("kept", "v");
    EXPECT_EQ(store.LoadFromBlob(nullptr, 10), CKVSecretStore::kLoadNoData);
    const uint8_t one = 0;
    EXPECT_EQ(store.LoadFromBlob(&one, 0), CKVSecretStore::kLoadNoData);
    // A load without data returns early and keeps the current entries; the failed load further
    // down empties the store instead.
    EXPECT_EQ(store.GetString("kept"), "v");

    auto blob = Blob(store);
    auto otherKey = Key(99);
    CKVSecretStore other(otherKey.data(), otherKey.size());
    other.SetString("mine", "m");
    // Under another key the header decrypts to noise, so the signature check fails first. "mine"
    // is gone afterwards, but the store still accepts new entries.
    EXPECT_EQ(other.LoadFromBlob(blob.data(), blob.size()), CKVSecretStore::kLoadBadMagic);
    EXPECT_EQ(other.GetEntryCount(), 0u);
    EXPECT_EQ(other.GetUsedSize(), 0u);
    other.SetString("after", "works");
    EXPECT_EQ(other.GetString("after"), "works");

    // Shorter than the store header.
    EXPECT_EQ(other.LoadFromBlob(blob.data(), 20), CKVSecretStore::kLoadBadMagic);
}

TEST_F(SecretStoreTest, EveryChangedByteOfABlobIsRefused)
{
    store.SetString("alpha", "one");
    store.SetWString("beta", L"two");
    store.SetInt("gamma", 0, 3);
    const auto blob = Blob(store);
    std::set<int> seen;
    for (size_t i = 0; i < blob.size(); ++i) {
        auto bad = blob;
        // Flipping one ciphertext bit garbles the whole 16-byte block once decrypted, so damage is
        // never confined to a single plain field.
        bad[i] ^= 0x01;
        CKVSecretStore copy(key.data(), key.size());
        const int r = copy.LoadFromBlob(bad.data(), bad.size());
        ASSERT_NE(r, CKVSecretStore::kLoadOk) << "byte " << i;
        ASSERT_TRUE(r == 1 || r == 3 || r == 4) << "byte " << i << " gave " << r;
        seen.insert(r);
        // Whatever the result, the store stays consistent and usable.
        copy.SetString("new", "x");
        ASSERT_EQ(copy.GetString("new"), "x");
        auto again = Blob(copy);
        CKVSecretStore check(key.data(), key.size());
        ASSERT_EQ(check.LoadFromBlob(again.data(), again.size()), CKVSecretStore::kLoadOk);
    }
    // The loop accepts any of the three failure codes at any position; this line makes sure that
    // each of them really occurred.
    EXPECT_EQ(seen, (std::set<int>{1, 3, 4}));
}

TEST_F(SecretStoreTest, GrowingPastOneGranularityKeepsEveryEntry)
{
    const size_t pages = kv::platform::AllocationGranularity();
    const std::string value(200, 'v');
    int n = 0;
    // The bound follows the platform's allocation granularity, so the number of entries varies by
    // system. Names differ each round, so each call appends, and n must equal the entry count.
    while (store.GetUsedSize() < 3 * pages) {
        store.SetString(esapi::SecureStringA(("name" + std::to_string(n)).c_str()), esapi::SecureStringA((value + std::to_string(n)).c_str()));
        ++n;
    }
    EXPECT_EQ(store.GetEntryCount(), static_cast<uint64_t>(n));
    for (int i = 0; i < n; ++i)
        ASSERT_EQ(store.GetString(esapi::SecureStringA(("name" + std::to_string(i)).c_str())), value + std::to_string(i));
    auto blob = Blob(store);
    CKVSecretStore copy(key.data(), key.size());
    EXPECT_EQ(copy.LoadFromBlob(blob.data(), blob.size()), CKVSecretStore::kLoadOk);
    EXPECT_EQ(copy.GetEntryCount(), static_cast<uint64_t>(n));
}

TEST_F(SecretStoreTest, ALockedStoreIsUnlockedOnlyForItsOwnOperations)
{
    EXPECT_FALSE(store.Lock());  // no block yet
    store.SetString("a", "1");
    EXPECT_TRUE(store.Lock());
    EXPECT_TRUE(store.IsLocked());
    EXPECT_EQ(store.GetString("a"), "1");
    store.SetString("b", std::string(5000, 'x').c_str());  // grows while locked
    // Growing must carry the locked state over to the enlarged storage.
    EXPECT_TRUE(store.IsLocked());
    EXPECT_EQ(store.GetString("b").size(), 5000u);
    EXPECT_TRUE(store.Unlock());
    EXPECT_FALSE(store.Unlock());
}

TEST_F(SecretStoreTest, BlobLayoutMatchesTheStoredFormat)
{
    store.SetString("ClientCode", "secret text");
    store.SetInt("Port", 0, 0x01020304);
    const auto blob = Blob(store);
    // Each entry is a 48-byte header, a 32-byte name digest and a value padded to 16 bytes. The
    // blob is 48 + 96 + 96 = 240 bytes, with entries at 48 and 144.
    ASSERT_EQ(blob.size(), 48u + (48 + 32 + 16) + (48 + 32 + 16));
    const auto plain = DecryptEcb(key, blob);
    ASSERT_EQ(plain.size(), blob.size());

    // Store header.
    EXPECT_EQ(plain[0], 'C');
    EXPECT_EQ(plain[1], 'S');
    for (int i = 2; i < 8; ++i)
        EXPECT_EQ(plain[i], 0);
    EXPECT_EQ(U64(&plain[8]), 2u);
    // The digest in the store header covers the encrypted bytes after that header, so it is
    // computed from the blob and not from the decrypted copy.
    const auto digest = Keccak256Raw(blob.data() + 48, blob.size() - 48);
    EXPECT_TRUE(std::equal(digest.begin(), digest.end(), plain.begin() + 16));

    struct Expect {
        size_t offset;
        const char* name;
        uint32_t type;
        std::vector<uint8_t> value;
    };
    const std::string text = "secret text";
    const Expect entries[] = {{48, "ClientCode", 4, std::vector<uint8_t>(text.begin(), text.end())},
                              {48 + 96, "Port", 0, {4, 3, 2, 1}}};
    for (const auto& e : entries) {
        const uint8_t* h = &plain[e.offset];
        EXPECT_EQ(h[0], 'C');
        EXPECT_EQ(h[1], 'S');
        for (int i = 2; i < 8; ++i)
            EXPECT_EQ(h[i], 0);
        CCrc64 crc;
        // The entry checksum also runs over ciphertext, padding included: 16 bytes for "Port",
        // although its value has only 4.
        crc.Add(blob.data() + e.offset + 80, 16);
        EXPECT_EQ(U64(h + 8), crc.GetValue()) << e.name;
        EXPECT_EQ(h[16] | (h[17] << 8) | (h[18] << 16) | (h[19] << 24), static_cast<int>(e.type));
        for (int i = 20; i < 24; ++i)
            EXPECT_EQ(h[i], 0);
        // This is the size of the stored name, which is 32 for both entries because a Keccak
        // digest replaces the text.
        EXPECT_EQ(U64(h + 24), 32u);
        // The true length is kept apart from the padded area: 11 for the text and 4 for the
        // number.
        EXPECT_EQ(U64(h + 32), e.value.size());
        for (int i = 40; i < 48; ++i)
            EXPECT_EQ(h[i], 0);
        const auto nameDigest = Keccak256Raw(e.name, std::strlen(e.name));
        EXPECT_TRUE(std::equal(nameDigest.begin(), nameDigest.end(), h + 48)) << e.name;
        std::vector<uint8_t> value(h + 80, h + 96);
        std::vector<uint8_t> expected = e.value;
        // Bytes past the real value must be zero. 0x01020304 is expected as 4, 3, 2, 1 and then
        // twelve zeros.
        expected.resize(16, 0);
        EXPECT_EQ(value, expected) << e.name;
    }
}

TEST_F(SecretStoreTest, OperationsFromSeveralThreadsOnALockedStore)
{
    store.SetString("shared", "value");
    // Locking has to follow the first SetString, since a store without a block refuses the lock.
    store.Lock();
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        // t is captured by value because the loop goes on changing it. Each thread writes only its
        // own name, so it must read back exactly the i it just set.
        threads.emplace_back([this, t] {
            std::string text(1, 't');
            text += std::to_string(t);
            const esapi::SecureStringA name(text.c_str());
            for (int i = 0; i < 50; ++i) {
                store.SetInt(name, 0, i);
                EXPECT_EQ(store.GetInt(name, 0, -1), i);
                EXPECT_EQ(store.GetString("shared"), "value");
            }
        });
    }
    for (auto& th : threads)
        th.join();
    EXPECT_TRUE(store.IsLocked());
    // Four thread names plus "shared"; the 50 rounds overwrite in place and add no further
    // entries.
    EXPECT_EQ(store.GetEntryCount(), 5u);
}

TEST(SecretStoreKey, AKeyOfAnotherLengthGivesNoWorkingStore)
{
    const auto key = Key(3);
    // Only the first 16 of the 32 bytes are offered. The store can still be constructed, but
    // writes are ignored and reads come back empty.
    CKVSecretStore shortKey(key.data(), 16);
    EXPECT_FALSE(shortKey.IsKeyReady());
    shortKey.SetString("a", "b");
    EXPECT_EQ(shortKey.GetEntryCount(), 0u);
    EXPECT_TRUE(shortKey.GetString("a").empty());
}

TEST(ZeroingString, WipeEmptiesAndMovesLeaveNothingBehind)
{
    esapi::SecureStringA s("a long enough secret that lives on the heap");
    esapi::SecureStringA t(std::move(s));
    // The standard only promises a valid state for a moved-from std::string; here the source must
    // be empty, so no copy of the secret stays readable through it.
    EXPECT_TRUE(s.empty());
    EXPECT_EQ(t, "a long enough secret that lives on the heap");
    t.Wipe();
    EXPECT_TRUE(t.empty());
}

}  // namespace
