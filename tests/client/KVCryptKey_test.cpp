/*
 * Derives the program's keys by hand from their parts and compares them with what CKVCryptKey
 * returns. Path, volume serial and a key text give the installation key, which is spelled out as
 * the database key literal and, mixed with the user's text, becomes the key of the secret store.
 * The fixture swaps the process-wide install identity for a fake one, so user and serial are fixed
 * and can be changed within a test. The LAN session key tests need no identity.
 */
#include <gtest/gtest.h>

#include <memory>
#include <unistd.h>

#include "KVCryptKey.h"
#include "KVCryptoStorage.h"
#include "KVSecretStore.h"
#include "platform/InstallIdentity.h"
#include "shared/Crc64.h"
#include "shared/Keccak.h"
#include "shared/TextConv.h"

namespace {

// Hands out user and serial from plain fields. The text is passed on even when sidOk is false, so
// a caller that ignored the result would be noticed; a failed serial is given as 0.
class FakeIdentity : public kv::platform::IInstallIdentity {
public:
    bool sidOk = true;
    std::wstring sid = L"S-1-22-1-1000";
    bool serialOk = true;
    uint32_t serial = 0x00abcdef;

    bool GetCurrentUserSidString(esapi::SecureStringW& out) override
    {
        out.assign(sid.begin(), sid.end());
        return sidOk;
    }
    bool GetVolumeSerialNumber(const std::wstring&, uint32_t& out) override
    {
        out = serialOk ? serial : 0;
        return serialOk;
    }
};

class KeyProviderTest : public ::testing::Test {
protected:
    // SetInstallIdentity returns the identity it replaces; TearDown needs it to put the former one
    // back.
    void SetUp() override { previous = kv::platform::SetInstallIdentity(identity); }
    void TearDown() override
    {
        kv::platform::SetInstallIdentity(previous);
        CKVCryptKey::SetKeyText("");
    }
    std::vector<uint8_t> MachineKey(const std::wstring& path)
    {
        CKVCryptKey key;
        key.SetPath(path);
        kv::platform::ZeroingBytes out;
        key.ComputeMachineDigest(out);
        return {out.begin(), out.end()};
    }
    std::vector<uint8_t> StoreKey(const std::wstring& path)
    {
        CKVCryptKey key;
        key.SetPath(path);
        kv::platform::ZeroingBytes out;
        key.GetKey2(out);
        return {out.begin(), out.end()};
    }
    std::string Literal(const std::wstring& path)
    {
        CKVCryptKey key;
        key.SetPath(path);
        auto text = key.GetDBKeyLiteral();
        return {text.data(), text.size()};
    }

    std::shared_ptr<FakeIdentity> identity = std::make_shared<FakeIdentity>();
    std::shared_ptr<kv::platform::IInstallIdentity> previous;
};

TEST_F(KeyProviderTest, InstallationKeyInterleavesTheCrcTextWithTheKeyText)
{
    const std::wstring path = L"/opt/Brantex/Kolvane/Kolvane";
    const auto key = MachineKey(path);
    ASSERT_EQ(key.size(), 32u);

    // The even bytes of the key are rebuilt step by step: digest text of the path, then the CRC-64
    // over path, digest text and serial in eight hex digits. Its 16 characters alternate with 16
    // of the key text, 32 bytes in all.
    CKeccak keccak(256);
    keccak.HashString("/opt/Brantex/Kolvane/Kolvane");
    const std::string twice = keccak.GetHash();
    CCrc64 crc;
    const std::string crcText = crc.HashString("/opt/Brantex/Kolvane/Kolvane" + twice + "00abcdef");
    for (size_t i = 0; i < 16; ++i) {
        EXPECT_EQ(key[2 * i], static_cast<uint8_t>(crcText[i])) << i;
        EXPECT_GE(key[2 * i + 1], 0x20);
        EXPECT_LT(key[2 * i + 1], 0x7f);
    }
    EXPECT_TRUE(MachineKey(L"").empty());
}

TEST_F(KeyProviderTest, TheKeyTextIsASetting)
{
    const auto builtIn = MachineKey(L"/p/Kolvane");
    CKVCryptKey::SetKeyText("0123456789abcdef");
    const auto custom = MachineKey(L"/p/Kolvane");
    for (size_t i = 0; i < 16; ++i) {
        EXPECT_EQ(custom[2 * i], builtIn[2 * i]);
        EXPECT_EQ(custom[2 * i + 1], static_cast<uint8_t>("0123456789abcdef"[i]));
    }
    // Nine characters cannot fill the 16 places, and the built-in text applies again, not the
    // custom one set before.
    CKVCryptKey::SetKeyText("too short");
    EXPECT_EQ(MachineKey(L"/p/Kolvane"), builtIn);
}

TEST_F(KeyProviderTest, KeysDependOnPathCaseSerialAndUser)
{
    const std::wstring path = L"/opt/Kolvane/Kolvane";
    EXPECT_EQ(MachineKey(path), MachineKey(path));
    EXPECT_EQ(StoreKey(path), StoreKey(path));
    EXPECT_NE(MachineKey(path), MachineKey(L"/opt/kolvane/Kolvane"));
    EXPECT_NE(StoreKey(path), MachineKey(path));

    const auto literal = Literal(path);
    const auto storeKey = StoreKey(path);
    identity->sid = L"S-1-22-1-1001";
    EXPECT_EQ(Literal(path), literal);      // every user opens the same database
    EXPECT_NE(StoreKey(path), storeKey);    // but has a store of their own

    identity->sidOk = false;
    // Without the user's text nothing is mixed in, so the store key is the installation key
    // itself.
    EXPECT_EQ(StoreKey(path), MachineKey(path));

    identity->serialOk = false;
    // A serial that cannot be read counts as 00000000, so a full key still comes out and still
    // depends on the path.
    const auto noSerial = MachineKey(path);
    ASSERT_EQ(noSerial.size(), 32u);
    EXPECT_NE(noSerial, MachineKey(L"/other"));
    EXPECT_EQ(GetVolumeSerialText(path), "00000000");
    identity->serialOk = true;
    EXPECT_EQ(GetVolumeSerialText(path), "00abcdef");
    EXPECT_NE(noSerial, MachineKey(path));
}

TEST_F(KeyProviderTest, StoreKeyIsTheInstallationKeyXorTheUsersDigest)
{
    const std::wstring path = L"/opt/Kolvane/Kolvane";
    const auto machine = MachineKey(path);
    const auto store = StoreKey(path);
    CKeccak keccak(256);
    // The digest is taken over the 13 narrow characters of the user's text and then XORed byte by
    // byte over the full 32 bytes.
    keccak.Add("S-1-22-1-1000", 13);
    uint8_t digest[32];
    uint8_t* p = digest;
    size_t n = 0;
    keccak.GetHashBytes(&p, &n);
    for (size_t i = 0; i < 32; ++i)
        EXPECT_EQ(store[i], machine[i] ^ digest[i]);
}

TEST_F(KeyProviderTest, DatabaseKeyLiteralForm)
{
    const auto literal = Literal(L"/opt/Kolvane/Kolvane");
    // Three characters open the literal, 64 hex digits spell the 32 bytes with the high half
    // first, and two close it: 3 + 64 + 2 = 69.
    ASSERT_EQ(literal.size(), 69u);
    EXPECT_EQ(literal.substr(0, 3), "\"x'");
    EXPECT_EQ(literal.substr(67), "'\"");
    const auto key = MachineKey(L"/opt/Kolvane/Kolvane");
    static const char digits[] = "0123456789abcdef";
    for (size_t i = 0; i < 32; ++i) {
        EXPECT_EQ(literal[3 + 2 * i], digits[key[i] >> 4]);
        EXPECT_EQ(literal[4 + 2 * i], digits[key[i] & 15]);
    }
}

TEST_F(KeyProviderTest, CreateSecretStoreUsesTheStoreKey)
{
    CKVSecretStore* store = nullptr;
    CCryptoStorage* holder = nullptr;
    CreateSecretStore(L"/opt/Kolvane/Kolvane", store, holder);
    ASSERT_NE(store, nullptr);
    ASSERT_NE(holder, nullptr);
    EXPECT_EQ(holder->GetStore(), store);
    store->SetString("a", "b");
    auto blob = store->GetBlob();
    const auto key = StoreKey(L"/opt/Kolvane/Kolvane");
    // A store built directly from the derived key must read the blob, which proves the key
    // CreateSecretStore used.
    CKVSecretStore same(key.data(), key.size());
    EXPECT_EQ(same.LoadFromBlob(blob.data(), blob.size()), CKVSecretStore::kLoadOk);
    delete holder;
    delete store;
}

TEST(SystemIdentity, UserTextAndSerial)
{
    kv::platform::SystemInstallIdentity system;
    esapi::SecureStringW sid;
    ASSERT_TRUE(system.GetCurrentUserSidString(sid));
    EXPECT_EQ(std::wstring(sid.data(), sid.size()), L"S-1-22-1-" + std::to_wstring(geteuid()));
    uint32_t a = 0, b = 0;
    EXPECT_TRUE(system.GetVolumeSerialNumber(L"/proc/self/exe", a));
    // A missing file gets the serial of the existing one beside it.
    EXPECT_TRUE(system.GetVolumeSerialNumber(L"/proc/self/no-such-file", b));
    EXPECT_EQ(a, b);
    // The halves are XORed: 0x5678 ^ 0xffff is 0xa987, and 0x1234 stays.
    EXPECT_EQ(kv::platform::FoldFsid(0x12345678, 0x0000ffff), 0x1234a987u);
}

TEST(LanSessionKey, KnownKeysFollowTheDerivationStepByStep)
{
    // Computed by an independent implementation of the derivation (its own
    // Keccak-f, CRC-64 and the double-finished digest).
    std::vector<uint8_t> a(32), b(32);
    for (int i = 0; i < 32; ++i) {
        a[i] = static_cast<uint8_t>(i);
        b[i] = static_cast<uint8_t>(100 + i);
    }
    auto hex = [](const std::vector<uint8_t>& key) { return BytesToHex(key.data(), key.size()); };
    std::vector<uint8_t> key;
    CKVCryptKey::MakeSessionKey(a, b, key);
    EXPECT_EQ(hex(key), "cc8fa645bbaccc7ba3fa217a6ee17e25b2257ff7a66dc6ad492021655fb47dfb");
    // The client's part always comes first: the other order is another key.
    CKVCryptKey::MakeSessionKey(b, a, key);
    EXPECT_EQ(hex(key), "1ac45b29ded3b8d34d1ce669b4697f60d6d4e93196be4283ae3f024586d1d070");
    // The mixing constants are a setting of the LAN.
    CKVCryptKey::SetLanMixingConstants(0, 0);
    CKVCryptKey::MakeSessionKey(a, b, key);
    // The constants are static, so the defaults return right after the call, before the check.
    CKVCryptKey::SetLanMixingConstants(CKVCryptKey::kDefaultLanChecksumConstant,
                                       CKVCryptKey::kDefaultLanAccumulatorConstant);
    EXPECT_EQ(hex(key), "f6f7b814cfbbe5f851555a16bda34ab47c78c605c3369298c06228ec57ac637f");
}

TEST(LanSessionKey, PartsOfAnotherLengthGiveNoKey)
{
    // Filled beforehand, so an empty result shows that a refused call clears the key and does not
    // leave old bytes.
    std::vector<uint8_t> key(32, 1);
    CKVCryptKey::MakeSessionKey(std::vector<uint8_t>(31, 1), std::vector<uint8_t>(32, 2), key);
    EXPECT_TRUE(key.empty());
    key.assign(5, 1);
    CKVCryptKey::MakeSessionKey(std::vector<uint8_t>(32, 1), std::vector<uint8_t>(33, 2), key);
    EXPECT_TRUE(key.empty());
}

TEST_F(KeyProviderTest, KeyPartsAreFreshRandomBytes)
{
    std::vector<uint8_t> first, second;
    ASSERT_TRUE(CKVCryptKey::GetSessionKey(first));
    ASSERT_TRUE(CKVCryptKey::GetSessionKey(second));
    EXPECT_EQ(first.size(), 32u);
    EXPECT_EQ(second.size(), 32u);
    EXPECT_NE(first, second);
    // A missing user text must not stop a key part from being made.
    identity->sidOk = false;
    ASSERT_TRUE(CKVCryptKey::GetSessionKey(first));
    EXPECT_EQ(first.size(), 32u);
    EXPECT_NE(first, second);
}

}  // namespace
