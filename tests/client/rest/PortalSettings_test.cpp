// The portal client over the program's settings object: client code,
// password and proxy come from the secret store.
#include <gtest/gtest.h>

#include "KVCryptoStorage.h"
#include "KVSecretStore.h"
#include "KVSettings.h"
#include "client/StoreTestSupport.h"
#include "client/rest/PortalTestSupport.h"

namespace {

// Builds a fixed 32-byte key, the length the secret store is given below. Bytes step by 7 from
// 0x33 and the cast wraps them at 256: index 29 gives 254, index 30 gives 261, kept as 5.
std::vector<uint8_t> StoreKey()
{
    std::vector<uint8_t> key(32);
    for (size_t i = 0; i < key.size(); ++i)
        key[i] = static_cast<uint8_t>(0x33 + i * 7);
    return key;
}

// Puts a real settings object over a test database in place of the plain test settings, while the
// portal and the expected code and password still come from PortalTest.
class PortalOverSettingsTest : public kv::test::PortalTest {
protected:
    void SetUp() override
    {
        PortalTest::SetUp();
        for (const char* table : {"CryptoStorage", "Settings", "SettingGoodsMovementUpload", "NetClient", "NetServer"})
            store.Create(table);
        // One row with an empty password and proxy type -1 is in place before the test builds its
        // settings object.
        store.db().exec("insert into Settings (ID, dbversion, UserPassword, ProxyType) values (0, 3.62, '', -1);");
    }
    kv::test::StoreDatabase store;
    // Declared ahead of secrets, which is built from its data; holder in turn takes the address of
    // secrets, so this order must stay.
    std::vector<uint8_t> key = StoreKey();
    CKVSecretStore secrets{key.data(), 32};
    CCryptoStorage holder{&secrets};
};

TEST_F(PortalOverSettingsTest, LogInTakesCodeAndPasswordFromTheSecretStore)
{
    CKVSettings programSettings(nullptr, &secrets, &holder, store.resources());
    programSettings.SetUserCode(settings.userCode);
    programSettings.SetUserPassword(esapi::SecureStringW(settings.password.begin(), settings.password.end()));
    programSettings.SetUseProxyServer(false);

    // Declared after programSettings, whose address it takes, so it is destroyed first.
    CKVWebService client(&programSettings, store.resources(), &store.db());
    client.m_cURL.m_CaInfo = portal->CaFile().string();
    client.m_cURL.m_TimeOut = 5;
    client.SetExchangeServerUrl(portal->BaseUrl());
    client.ApplyProxySettings();
    EXPECT_EQ(client.m_cURL.m_ProxyType, -1);
    EXPECT_FALSE(client.IsNetClientMode());
    ASSERT_TRUE(client.LogInIfNeeded());
    EXPECT_EQ(portal->OpenSessionCount(), 1u);
    EXPECT_TRUE(client.LogOut());

    // Only the transfer of values to curl's fields is checked from here on; no request goes
    // through this proxy.
    programSettings.SetUseProxyServer(true);
    programSettings.SetProxyServerName(L"прокси.local");
    programSettings.SetProxyPort(8080);
    programSettings.SetProxyType(5);
    programSettings.SetProxyAuthType(2);
    client.ApplyProxySettings();
    EXPECT_EQ(client.m_cURL.m_ProxyHost, Utf8ToAnsi("прокси.local"));
    EXPECT_EQ(client.m_cURL.m_ProxyPort, "8080");
    // The type is translated, 5 becoming 7, while the authentication value 2 passes unchanged.
    EXPECT_EQ(client.m_cURL.m_ProxyType, 7);
    EXPECT_EQ(client.m_cURL.m_ProxyAuth, 2);
}

}  // namespace
