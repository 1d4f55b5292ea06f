/*
 * Tests the settings dialog's model, the password change and the search for a LAN server. A
 * typical test puts values into the live settings and saves them, opens a model that loads a
 * working copy, edits that copy and calls Save, then reads the settings back from storage. Save
 * may refuse, may wipe portal data when the client code changes, and may clear the document
 * service's sessions. Later tests run a fake portal with chosen faults to see which password is
 * kept after an answer is lost, and a local announcing server to see what a search finds.
 */
#include <gtest/gtest.h>



#include "Dialogs/model/SettingsModel.h"
#include "client/Dialogs/model/SettingsTestSupport.h"
#include "fakes/FakePortal.h"
#include "parser/IParser.h"
#include "parser/ParserSchemesStore.h"
#include "parser/ParsersList.h"
#include "rest/KVWebService.h"
#include "sbis/SbisService.h"
#include "KVSecretStore.h"

using namespace kv::test;

namespace {

// GoogleTest builds a new fixture for each test, so a test starts with its own SettingsWorld and
// sees nothing that another one saved.
class SettingsModelTest : public ::testing::Test {
protected:
    // Load fills the working copy and has to come before the edits. A test may open several models
    // in turn on the same world to play one dialog after another.
    std::unique_ptr<CKVSettingsModel> Open()
    {
        auto model = std::make_unique<CKVSettingsModel>(world.Env());
        model->Load();
        return model;
    }

    SettingsWorld world;
};

TEST_F(SettingsModelTest, EveryFieldOfEveryPageRoundTripsThroughSaveAndAFreshLoad)
{
    auto model = Open();
    CKVSettingsWorkCopy& w = model->Work();
    w.codeText = L"123456";
    // Password fields take their input through Edit and not by assignment, so that the model can
    // tell a typed value from an untouched mask.
    w.userPassword.Edit(SecureW(L"Пароль-портала#1"));
    model->AddServer(L"https://portal-1.example.org/");
    model->AddServer(L"https://portal-2.example.org/");
    w.useProxy = true;
    w.proxyHost = L"proxy.apteka.local";
    w.proxyPortText = L"3128";
    w.proxyUser = L"прокси";
    w.proxyPassword.Edit(SecureW(L"proxy-secret"));
    w.proxyType = 3;
    w.proxyAuth = 5;
    w.edoEnabled = true;
    w.edoAuthServer = L"https://auth.edo.example/";
    w.edoServer = L"https://edo.example/";
    w.edoAdminName = L"admin";
    w.edoUserName = L"user";
    w.edoAdminPassword.Edit(SecureW(L"admin-pw"));
    w.edoUserPassword.Edit(SecureW(L"user-pw"));
    for (int type = 0; type < CKVSettingsModel::kUploadKinds; ++type)
        model->SetUploadPath(type, L"/data/kind" + std::to_wstring(type) + L".csv");
    // The client role is set with page 7 shown. The server role is off here; were it on,
    // SetClientActive would change nothing.
    model->ShowPage(7);
    model->SetClientActive(true);
    model->SetClientHost(L"apteka-server");
    model->SetClientPortText(L"62350");
    w.lanSecret.Edit(SecureW(L"общий секрет"));

    ASSERT_EQ(model->Save(), CKVSettingsModel::eSaveResult::Saved);

    // ReadBack gives settings apart from world.live, so the checks below see what reached storage
    // and not what the live object holds in memory.
    const StoredSettings back = world.ReadBack();
    const CKVSettings& s = *back.settings;
    EXPECT_EQ(s.GetUserCode(), 123456);
    EXPECT_EQ(PlainW(s.GetUserPassword()), L"Пароль-портала#1");
    EXPECT_EQ(s.ExchangeServers,
              (std::vector<std::wstring>{L"https://portal-1.example.org/", L"https://portal-2.example.org/"}));
    EXPECT_TRUE(s.GetUseProxyServer());
    EXPECT_EQ(PlainW(s.GetProxyServerName()), L"proxy.apteka.local");
    EXPECT_EQ(s.GetProxyPort(), 3128);
    EXPECT_EQ(PlainW(s.GetProxyUserName()), L"прокси");
    EXPECT_EQ(PlainW(s.GetProxyPassword()), L"proxy-secret");
    EXPECT_EQ(s.GetProxyType(), 3);
    EXPECT_EQ(s.GetProxyAuthType(), 5);
    EXPECT_TRUE(s.GetEdoEnabled());
    EXPECT_EQ(PlainW(s.GetEdoAuthServer()), L"https://auth.edo.example/");
    EXPECT_EQ(PlainW(s.GetEdoServer()), L"https://edo.example/");
    EXPECT_EQ(PlainW(s.GetEdoAdminName()), L"admin");
    EXPECT_EQ(PlainW(s.GetEdoUserName()), L"user");
    EXPECT_EQ(PlainW(s.GetEdoAdminPassword()), L"admin-pw");
    EXPECT_EQ(PlainW(s.GetEdoUserPassword()), L"user-pw");
    for (int type = 0; type < CKVSettingsModel::kUploadKinds; ++type) {
        const CSettingsGoodsMoveItem* item = back.settings->UploadList.GetByType(type);
        EXPECT_EQ(item->FileName, L"/data/kind" + std::to_wstring(type) + L".csv");
        // Only paths were typed and no scheme was chosen; -1 is how a kind without a scheme is
        // stored.
        EXPECT_EQ(item->IdScheme, -1);
    }
    EXPECT_TRUE(s.NetClient.isActiv);
    EXPECT_EQ(s.NetClient.Host, "apteka-server");
    EXPECT_EQ(s.NetClient.Port, 62350);
    EXPECT_FALSE(s.NetServer.isActiv);
    // The LAN secret is held as bytes: the Cyrillic text typed as wide characters comes back as
    // UTF-8.
    const esapi::SecureStringA secret = s.GetLanSecret();
    EXPECT_EQ(std::string(secret.begin(), secret.end()), "общий секрет");

    // A second dialog shows what was saved: the masks for the stored
    // passwords, the values of the other fields.
    auto again = Open();
    EXPECT_EQ(again->Work().codeText, L"123456");
    EXPECT_EQ(again->Work().userPassword.InitialFieldText(), L"********");
    EXPECT_EQ(again->Work().proxyPassword.InitialFieldText(), L"********");
    EXPECT_EQ(again->Work().edoUserPassword.InitialFieldText(), L"********");
    EXPECT_EQ(again->Work().lanSecret.InitialFieldText(), L"********");
    EXPECT_EQ(again->Work().proxyPortText, L"3128");
    EXPECT_EQ(again->ClientHostText(), L"apteka-server");

    // Nothing secret in the log.
    EXPECT_EQ(world.Log().find("Пароль-портала"), std::string::npos);
    EXPECT_EQ(world.Log().find("proxy-secret"), std::string::npos);
}

TEST_F(SettingsModelTest, MaskedPasswordFieldsKeepTheStoredValueAndOthersReplaceIt)
{
    world.live->SetUserPassword(SecureW(L"old-portal"));
    world.live->SetProxyPassword(SecureW(L"old-proxy"));
    world.live->SetEdoAdminPassword(SecureW(L"old-admin"));
    world.live->SetEdoUserPassword(SecureW(L"old-user"));
    ASSERT_TRUE(world.live->Save());

    struct Case {
        const wchar_t* typed;  // null: the field is not touched
        const wchar_t* stored;
    };
    // Null and empty text are different cases: null skips Edit and keeps the old password, while
    // an empty string goes through Edit and clears it.
    const Case cases[] = {
        {nullptr, L"old-portal"},   // untouched mask
        {L"********", L"old-portal"},  // the mask typed back
        {L"new-portal", L"new-portal"},
        {L"", L""},  // an emptied field stores an empty password
    };
    for (const Case& c : cases) {
        // Restored in each round because the case before may have replaced the password: after the
        // third one "new-portal" is stored.
        world.live->SetUserPassword(SecureW(L"old-portal"));
        ASSERT_TRUE(world.live->Save());
        auto model = Open();
        ASSERT_EQ(model->Work().userPassword.InitialFieldText(), L"********");
        if (c.typed)
            model->Work().userPassword.Edit(SecureW(c.typed));
        ASSERT_EQ(model->Save(), CKVSettingsModel::eSaveResult::Saved);
        EXPECT_EQ(PlainW(world.ReadBack().settings->GetUserPassword()), c.stored) << (c.typed ? "typed" : "untouched");
    }

    // The proxy and EDI passwords follow the same rule: an untouched field
    // keeps what is stored (the proxy password is masked too).
    auto model = Open();
    EXPECT_EQ(model->Work().proxyPassword.InitialFieldText(), L"********");
    model->Work().edoAdminPassword.Edit(SecureW(L"new-admin"));
    ASSERT_EQ(model->Save(), CKVSettingsModel::eSaveResult::Saved);
    const StoredSettings back = world.ReadBack();
    EXPECT_EQ(PlainW(back.settings->GetProxyPassword()), L"old-proxy");
    EXPECT_EQ(PlainW(back.settings->GetEdoAdminPassword()), L"new-admin");
    EXPECT_EQ(PlainW(back.settings->GetEdoUserPassword()), L"old-user");

    // An empty stored password shows an empty field.
    world.live->SetEdoUserPassword(SecureW(L""));
    // The empty password was set in the live settings without a Save, and the new model shows it
    // all the same: Load takes its values from the live object.
    EXPECT_EQ(Open()->Work().edoUserPassword.InitialFieldText(), L"");
}

TEST_F(SettingsModelTest, AChangedClientCodeWipesThePortalDataAndKeepsTheSettings)
{
    world.live->SetUserCode(1001);
    world.live->SetUserPassword(SecureW(L"pw"));
    world.live->ExchangeServers = {L"https://portal.example.org/"};
    ASSERT_TRUE(world.live->Save());
    // One row of portal data is enough to tell a wipe from a plain save.
    world.db.db().exec("insert into BonusDetail (ID) values (7);");

    {
        // A save with the code still at 1001 must leave the row alone; pressing OK without a
        // change may not cost the user any portal data.
        auto model = Open();
        ASSERT_EQ(model->Save(), CKVSettingsModel::eSaveResult::Saved);
        EXPECT_FALSE(model->m_LastSaveWiped);
        EXPECT_EQ(world.db.Count("BonusDetail"), 1);
    }
    auto model = Open();
    // The code goes from 1001 to 2002. The row disappears, while the password and the server list
    // are carried over to the new code.
    model->Work().codeText = L"2002";
    ASSERT_EQ(model->Save(), CKVSettingsModel::eSaveResult::Saved);
    EXPECT_TRUE(model->m_LastSaveWiped);
    EXPECT_EQ(world.db.Count("BonusDetail"), 0);
    const StoredSettings back = world.ReadBack();
    EXPECT_EQ(back.settings->GetUserCode(), 2002);
    EXPECT_EQ(PlainW(back.settings->GetUserPassword()), L"pw");
    EXPECT_EQ(back.settings->ExchangeServers, std::vector<std::wstring>{L"https://portal.example.org/"});
}

TEST_F(SettingsModelTest, OneChangedEdiCredentialClearsTheSessionsAnUnchangedSaveDoesNot)
{
    world.live->SetEdoAdminName(SecureW(L"admin"));
    world.live->SetEdoUserName(SecureW(L"user"));
    world.live->SetEdoAdminPassword(SecureW(L"a-pw"));
    world.live->SetEdoUserPassword(SecureW(L"u-pw"));
    ASSERT_TRUE(world.live->Save());

    struct Case {
        const char* what;
        std::function<void(CKVSettingsWorkCopy&)> edit;
        bool clears;
    };
    // The edits pile up, since each case saves and the next one opens on the result: the user
    // login case starts with "admin2" already stored. Even so, a case changes at most one field
    // against what is stored, so the clearing can be put down to that field.
    const Case cases[] = {
        {"nothing", [](CKVSettingsWorkCopy&) {}, false},
        {"the EDI address", [](CKVSettingsWorkCopy& w) { w.edoServer = L"https://other.example/"; }, false},
        {"the mask typed back", [](CKVSettingsWorkCopy& w) { w.edoUserPassword.Edit(SecureW(L"********")); }, false},
        {"the administrator login", [](CKVSettingsWorkCopy& w) { w.edoAdminName = L"admin2"; }, true},
        {"the user login", [](CKVSettingsWorkCopy& w) { w.edoUserName = L"user2"; }, true},
        {"the administrator password", [](CKVSettingsWorkCopy& w) { w.edoAdminPassword.Edit(SecureW(L"x")); }, true},
        {"the user password", [](CKVSettingsWorkCopy& w) { w.edoUserPassword.Edit(SecureW(L"y")); }, true},
    };
    for (const Case& c : cases) {
        auto model = Open();
        c.edit(model->Work());
        // ediClears counts over the whole test, so the difference gives the clears of this one
        // save.
        const int before = world.ediClears;
        ASSERT_EQ(model->Save(), CKVSettingsModel::eSaveResult::Saved) << c.what;
        EXPECT_EQ(world.ediClears - before, c.clears ? 1 : 0) << c.what;
        EXPECT_EQ(model->m_LastSaveClearedEdi, c.clears) << c.what;
    }
}

TEST_F(SettingsModelTest, EditsStayInTheWorkingCopyUntilSaved)
{
    world.live->ExchangeServers = {L"https://a.example/"};
    ASSERT_TRUE(world.live->Save());
    {
        auto model = Open();
        model->AddServer(L"https://b.example/");
        model->Work().codeText = L"77";
        model->SelectScheme(0, -1);
        model->SetUploadPath(0, L"/tmp/sales.csv");
        model->ShowPage(6);
        model->SetServerActive(true);
        model->Work().lanSecret.Edit(SecureW(L"s"));
        // Dropped: the dialog closed without saving.
    }
    // Checked on the live object itself: as nothing was saved, a read from storage could not show
    // an edit that had leaked into memory.
    EXPECT_EQ(world.live->ExchangeServers, std::vector<std::wstring>{L"https://a.example/"});
    EXPECT_EQ(world.live->GetUserCode(), 0);
    EXPECT_EQ(world.live->UploadList.GetByType(0)->FileName, L"");
    EXPECT_FALSE(world.live->NetServer.isActiv);
    EXPECT_TRUE(world.live->GetLanSecret().empty());
}

// The LAN page refuses a key the LAN server would refuse every log-in with
// (shorter than 16 bytes as stored, UTF-8): nothing is saved, the server not
// turned on; a key long enough is saved.
TEST_F(SettingsModelTest, ALanKeyTheServerWouldRefuseIsRefusedOnThePage)
{
    const struct {
        const wchar_t* key;
        bool saved;
    } cases[] = {
        {L"abc", false},
        {L"0123456789abcde", false},   // 15 bytes
        {L"0123456789abcdef", true},   // 16 bytes
        {L"ключлокальнсети", true},    // 15 letters, 30 bytes
        {L"ключ", false},              // 8 bytes
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(WideToUtf8(c.key));
        // Key and server are reset in each round; otherwise the 16-byte key saved by the third
        // case would still be there when the refused "ключ" case checks for an empty one.
        world.live->SetLanSecret(esapi::SecureStringA());
        world.live->NetServer.isActiv = false;
        ASSERT_TRUE(world.live->Save());
        auto model = Open();
        model->ShowPage(6);
        model->SetServerActive(true);
        model->Work().lanSecret.Edit(SecureW(c.key));
        const auto result = model->Save();
        EXPECT_EQ(result == CKVSettingsModel::eSaveResult::Saved, c.saved);
        const StoredSettings back = world.ReadBack();
        if (c.saved) {
            // Both sizes count bytes and not letters: 30 for the 15 Cyrillic letters.
            EXPECT_EQ(back.settings->GetLanSecret().size(), WideToUtf8(c.key).size());
            EXPECT_TRUE(back.settings->NetServer.isActiv);
        } else {
            // This result belongs to a typed key that is too short. A server left on with no key,
            // or with a short one already stored, gives LanServerWithoutSecret, as the next test
            // shows.
            EXPECT_EQ(result, CKVSettingsModel::eSaveResult::LanSecretTooShort);
            EXPECT_NE(CKVSettingsModel::SaveResultText(result).find(L"не короче 16"), std::wstring::npos);
            EXPECT_TRUE(back.settings->GetLanSecret().empty());
            EXPECT_FALSE(back.settings->NetServer.isActiv);
            // The refusal has to come before anything is copied, so the live settings are as
            // unchanged as the stored ones.
            EXPECT_TRUE(world.live->GetLanSecret().empty());
        }
    }
}

// The LAN server is never turned on, or kept on, without a key it takes:
// none stored, a key cleared on the page, or a short key an older build
// stored refuse the save; turning the server off or typing a key it takes
// saves.
TEST_F(SettingsModelTest, TheLanServerStaysOnOnlyWithAKeyItTakes)
{
    // Exactly 16 bytes, the shortest key that is accepted.
    const std::string longKey = "0123456789abcdef";
    const struct {
        const char* name;
        std::string stored;    // the key saved before
        bool wasOn;            // the server saved on
        bool on;               // the server as the page leaves it
        const wchar_t* typed;  // null: the key field untouched
        bool saved;
    } cases[] = {
        {"turned on with no key", "", false, true, nullptr, false},
        {"turned on, the key cleared", longKey, false, true, L"", false},
        {"kept on, the key cleared", longKey, true, true, L"", false},
        {"kept on with a 3-byte key of an older build", "abc", true, true, nullptr, false},
        {"kept on with no key", "", true, true, nullptr, false},
        {"turned off with a 3-byte key", "abc", true, false, nullptr, true},
        {"off, the key cleared", longKey, false, false, L"", true},
        {"kept on with a 3-byte key, a key typed", "abc", true, true, L"0123456789abcdef", true},
        {"kept on with its key", longKey, true, true, nullptr, true},
        {"turned on with a stored key", longKey, false, true, nullptr, true},
        // The bound: one byte short stored, and a typed key of exactly the
        // bound's bytes in letters that take two.
        {"kept on with a 15-byte key of an older build", "0123456789abcde", true, true, nullptr, false},
        {"turned on, eight Cyrillic letters typed", "", false, true, L"ключключ", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Set straight in the live settings, past the check of the page, which is how keys of 3 or
        // 15 bytes get into storage here.
        world.live->SetLanSecret(esapi::SecureStringA(c.stored.c_str()));
        world.live->NetServer.isActiv = c.wasOn;
        // The LAN roles exclude each other, so the client role is off to leave the server setting
        // free.
        world.live->NetClient.isActiv = false;
        ASSERT_TRUE(world.live->Save());
        auto model = Open();
        model->ShowPage(6);
        model->SetServerActive(c.on);
        if (c.typed)
            model->Work().lanSecret.Edit(SecureW(c.typed));
        const auto result = model->Save();
        const StoredSettings back = world.ReadBack();
        if (c.saved) {
            EXPECT_EQ(result, CKVSettingsModel::eSaveResult::Saved);
            EXPECT_EQ(back.settings->NetServer.isActiv, c.on);
            // A typed value replaces the stored key even when it is empty: in "off, the key
            // cleared" the expected key is "", not the 16 bytes saved before.
            const std::string key = c.typed ? WideToUtf8(c.typed) : c.stored;
            EXPECT_EQ(std::string(back.settings->GetLanSecret().c_str()), key);
        } else {
            EXPECT_EQ(result, CKVSettingsModel::eSaveResult::LanServerWithoutSecret);
            // The message has to give the required length, offer turning the server off as the
            // other way out, and say that nothing was saved.
            const std::wstring text = CKVSettingsModel::SaveResultText(result);
            EXPECT_NE(text.find(L"не короче 16"), std::wstring::npos);
            EXPECT_NE(text.find(L"выключите сервер"), std::wstring::npos);
            EXPECT_NE(text.find(L"Настройки не сохранены."), std::wstring::npos);
            // A refusal leaves the stored state as it was before the page: "turned on with no key"
            // stays off, and "kept on with no key" stays on.
            EXPECT_EQ(back.settings->NetServer.isActiv, c.wasOn);
            EXPECT_EQ(std::string(back.settings->GetLanSecret().c_str()), c.stored);
        }
    }
}

TEST_F(SettingsModelTest, OnALanClientThePagesAreDisabledAndSavingKeepsProxyAndEdi)
{
    world.live->SetUseProxyServer(true);
    world.live->SetEdoEnabled(true);
    world.live->NetClient.isActiv = true;
    ASSERT_TRUE(world.live->Save());

    auto model = Open();
    EXPECT_TRUE(model->LanClientActive());
    EXPECT_FALSE(model->CredentialPagesEnabled());
    // The Shown values report false although the stored ones are true. Save must write the stored
    // values and not the shown ones, or pressing OK on a LAN client would switch off the proxy and
    // the document exchange for good.
    EXPECT_FALSE(model->ShownUseProxy());
    EXPECT_FALSE(model->ShownEdoEnabled());
    EXPECT_FALSE(model->ProxyDetailsEnabled());
    EXPECT_FALSE(model->EdoDetailsEnabled());
    ASSERT_EQ(model->Save(), CKVSettingsModel::eSaveResult::Saved);
    const StoredSettings back = world.ReadBack();
    EXPECT_TRUE(back.settings->GetUseProxyServer());
    EXPECT_TRUE(back.settings->GetEdoEnabled());
}

TEST_F(SettingsModelTest, WithoutAFreshSecretStoreTheSaveIsRefusedAndNothingChanges)
{
    world.live->SetUserCode(5);
    ASSERT_TRUE(world.live->Save());
    world.db.db().exec("insert into BonusDetail (ID) values (7);");
    // From here on the world offers no fresh secret store, which Save must have before it changes
    // anything.
    world.storeAvailable = false;

    auto model = Open();
    // Going from 5 to 6 would wipe the portal data in a save that succeeds, so the row that
    // survives below shows that the refusal comes before the wipe.
    model->Work().codeText = L"6";
    model->AddServer(L"https://x.example/");
    EXPECT_EQ(model->Save(), CKVSettingsModel::eSaveResult::NoFreshStore);
    EXPECT_FALSE(CKVSettingsModel::SaveResultText(CKVSettingsModel::eSaveResult::NoFreshStore).empty());
    EXPECT_EQ(world.live->GetUserCode(), 5);
    EXPECT_TRUE(world.live->ExchangeServers.empty());
    EXPECT_EQ(world.db.Count("BonusDetail"), 1);
    EXPECT_EQ(world.ReadBack().settings->GetUserCode(), 5);
}

TEST_F(SettingsModelTest, ASuccessfulSaveEmitsTheSavedAndTheLiveSettings)
{
    world.live->SetUserCode(10);
    world.live->NetServer.isActiv = true;
    ASSERT_TRUE(world.live->Save());
    auto model = Open();
    model->Work().codeText = L"11";
    model->ShowPage(6);
    model->SetServerActive(false);
    int emitted = 0;
    // The first argument still carries the values from before the save, code 10 with the server
    // on, while the second is the live object itself, already updated. A listener can compare the
    // two to see what changed, so the signal has to come after the live settings are written.
    model->SigSaved.connect([&](CKVSettings* before, CKVSettings* after) {
        ++emitted;
        EXPECT_EQ(before->GetUserCode(), 10);
        EXPECT_TRUE(before->NetServer.isActiv);
        EXPECT_EQ(after, world.live.get());
        EXPECT_EQ(after->GetUserCode(), 11);
        EXPECT_FALSE(after->NetServer.isActiv);
    });
    ASSERT_EQ(model->Save(), CKVSettingsModel::eSaveResult::Saved);
    EXPECT_EQ(emitted, 1);

    // A refused save emits nothing.
    world.storeAvailable = false;
    EXPECT_NE(model->Save(), CKVSettingsModel::eSaveResult::Saved);
    EXPECT_EQ(emitted, 1);
}

TEST_F(SettingsModelTest, TheServerListIsEditedAndTheFirstServerIsAppliedToThePortalClient)
{
    // The portal client works on the same live settings, and handing it to Env lets Save set its
    // server address.
    CKVWebService web(world.live.get(), world.db.resources(), &world.db.db());
    auto env = world.Env(&web);
    CKVSettingsModel model(env);
    model.Load();
    model.AddServer(L"https://one.example/");
    model.AddServer(L"https://two.example/");
    model.AddServer(L"https://three.example/");
    // The top entry cannot move up, so the call reports false and the order stays.
    EXPECT_FALSE(model.MoveServer(0, -1));
    // From one, two, three this move gives one, three, two, and the next gives three, one, two.
    // Entry 2 is then renamed to zwei and entry 1 removed, which leaves three, zwei.
    EXPECT_TRUE(model.MoveServer(2, -1));
    EXPECT_TRUE(model.MoveServer(1, -1));
    model.RenameServer(2, L"https://zwei.example/");
    model.RemoveServer(1);
    EXPECT_EQ(model.Work().servers, (std::vector<std::wstring>{L"https://three.example/", L"https://zwei.example/"}));
    ASSERT_EQ(model.Save(), CKVSettingsModel::eSaveResult::Saved);
    // The first entry after all the moves, not the first one added, becomes the client's address.
    EXPECT_EQ(web.GetExchangeServerUrl(), "https://three.example/");
}

TEST_F(SettingsModelTest, StartPagesAndTheLanRolesExcludingEachOther)
{
    // Pages 1 to 7 can be opened directly; the numbers tried outside that range, -1, 0 and 8, fall
    // back to page 1.
    EXPECT_EQ(CKVSettingsModel::StartPage(-1), 1);
    EXPECT_EQ(CKVSettingsModel::StartPage(0), 1);
    EXPECT_EQ(CKVSettingsModel::StartPage(5), 5);
    EXPECT_EQ(CKVSettingsModel::StartPage(7), 7);
    EXPECT_EQ(CKVSettingsModel::StartPage(8), 1);

    auto model = Open();
    model->ShowPage(6);
    model->SetServerActive(true);
    // A machine is either LAN server or LAN client, so with the server on the box for the client
    // role is disabled.
    EXPECT_FALSE(model->ClientCheckEnabled());
    model->ShowPage(7);
    EXPECT_FALSE(model->Work().net.NetClient.isActiv);
    model->SetClientActive(true);  // the box is disabled: nothing changes
    EXPECT_FALSE(model->Work().net.NetClient.isActiv);
    EXPECT_FALSE(model->ClientFieldsEnabled());

    // Both records on (as stored by an older program): each page clears its
    // own record while the other role is on.
    model->Work().net.NetClient.isActiv = true;
    // Both flags are written into the working copy directly, because the setters would not let the
    // two roles be on together.
    model->Work().net.NetServer.isActiv = true;
    model->ShowPage(6);  // page 7 is hidden first: the client record goes
    EXPECT_FALSE(model->Work().net.NetClient.isActiv);
    EXPECT_TRUE(model->Work().net.NetServer.isActiv);

    model->SetClientPortText(L"12ab");
    // The port is read from the leading digits: "12ab" stops at the letter and gives 12, and "abc"
    // has no digits to start with and gives 0.
    EXPECT_EQ(model->Work().net.NetClient.Port, 12);
    model->SetClientPortText(L"abc");
    EXPECT_EQ(model->Work().net.NetClient.Port, 0);
    // A number too big for 32 bits stops at INT32_MAX instead of wrapping round; a leading blank
    // and a minus sign are accepted.
    EXPECT_EQ(LeadingInteger(L"99999999999"), INT32_MAX);
    EXPECT_EQ(LeadingInteger(L" -42x"), -42);
}

// --- page 5 ----------------------------------------------------------------------

TEST_F(SettingsModelTest, UploadKindsFollowTheirSchemesAndLoaders)
{
    // Sales: a delimited-text scheme and an ODBC scheme; two goods schemes
    // with one name.
    CParserSchemesStore schemes(world.db.db());
    schemes.Load();
    // Adds a scheme of the given kind and loader and returns its ID. The settings refer to schemes
    // by this ID, so two of them may share a name, as the goods schemes do.
    const auto add = [&](const wchar_t* name, int type, const char* guid) {
        CParserSchemesItem* item = schemes.AddNew(name);
        item->Type = type;
        item->ParserGUID = guid;
        return item->ID;
    };
    CParsersList parsers;
    ASSERT_EQ(parsers.FactoryByGuid.size(), 3u);
    // The loaders are told apart by what they report and not by fixed GUIDs: one that reads a file
    // goes to csv, another to odbc. With three loaders for two variables, a later one of the same
    // kind replaces the earlier, and the test needs just one of each.
    std::string odbc, csv;
    for (const auto& entry : parsers.FactoryByGuid) {
        std::unique_ptr<IParser> parser(parsers.CreateParser(entry.first));
        ASSERT_TRUE(parser);
        (parser->IsFileBased() ? csv : odbc) = entry.first;
    }
    const int64_t csvId = add(L"Текст", 0, csv.c_str());
    const int64_t odbcId = add(L"База", 0, odbc.c_str());
    add(L"Товары", 2, csv.c_str());
    const int64_t secondGoods = add(L"Товары", 2, csv.c_str());
    add(L"Неизвестный", 4, "{00000000-0000-0000-0000-000000000000}");
    schemes.Save();

    // IdScheme takes a 32-bit value while the IDs here are 64-bit, hence the cast.
    world.live->UploadList.GetByType(0)->IdScheme = static_cast<int32_t>(odbcId);
    world.live->UploadList.GetByType(0)->FileName = L"/keep/this.csv";
    world.live->UploadList.GetByType(1)->IdScheme = 999;  // no such scheme
    world.live->UploadList.GetByType(2)->IdScheme = static_cast<int32_t>(secondGoods);
    ASSERT_TRUE(world.live->Save());

    auto model = Open();
    ASSERT_EQ(model->Schemes(0).size(), 2u);
    // The index counts within the kind: type 0 has "Текст" at 0 and "База" at 1, and the saved ID
    // matches the second.
    EXPECT_EQ(model->SelectedScheme(0), 1);
    EXPECT_FALSE(model->UploadPathEnabled(0));  // ODBC: no file
    // The path is kept although an ODBC scheme has no use for it, so going back to a file scheme
    // finds it again.
    EXPECT_EQ(model->Upload(0).FileName, L"/keep/this.csv");
    // ID 999 matches no scheme, so the kind is left without a choice and the working copy holds
    // -1. With no scheme chosen the path can still be typed.
    EXPECT_EQ(model->SelectedScheme(1), -1);
    EXPECT_TRUE(model->UploadPathEnabled(1));
    EXPECT_EQ(model->Upload(1).IdScheme, -1);
    EXPECT_EQ(model->SelectedScheme(2), 1);  // by ID, not by the name
    EXPECT_EQ(model->SelectedSchemeId(2), secondGoods);

    // The path field follows the chosen loader in both directions: enabled for the file scheme,
    // disabled again for ODBC. The choice also writes the scheme's ID into the working copy.
    model->SelectScheme(0, 0);
    EXPECT_TRUE(model->UploadPathEnabled(0));
    EXPECT_EQ(model->Upload(0).IdScheme, csvId);
    model->SelectScheme(0, 1);
    EXPECT_FALSE(model->UploadPathEnabled(0));
    // A scheme of an unknown loader leaves the enabling as it was.
    model->SelectScheme(4, 0);
    EXPECT_TRUE(model->UploadPathEnabled(4));
    // A path typed with no scheme chosen is kept.
    model->SetUploadPath(5, L"/data/departments.dbf");
    EXPECT_EQ(model->Upload(5).FileName, L"/data/departments.dbf");

    // A scheme deleted in the loader editor: the kind loses its choice.
    schemes.Delete(static_cast<int>(odbcId));
    schemes.Save();
    // Kind 0 had the deleted ODBC scheme selected and its path disabled. Reloading has to drop the
    // index and the ID together and enable the path again, as for a kind without a scheme.
    model->ReloadSchemes();
    EXPECT_EQ(model->SelectedScheme(0), -1);
    EXPECT_EQ(model->Upload(0).IdScheme, -1);
    EXPECT_TRUE(model->UploadPathEnabled(0));
}

// --- the password change ----------------------------------------------------------

TEST(ChangePwdModel, ChecksRunInOrderAndStopAtTheFirstFailure)
{
    struct Case {
        const wchar_t *oldPw, *newPw, *confirm;
        CKVChangePwdModel::eCheck check;
        const wchar_t* message;
        int focus;
    };
    // Each failing row gets past the checks that come before its own: the first has all fields
    // empty and reports just the old password, the fourth has all of them filled and differs in
    // letter case alone. The last row shows that a new password equal to the old one is accepted.
    const Case cases[] = {
        {L"", L"", L"", CKVChangePwdModel::eCheck::NoOld, L"Не указан старый пароль", 1729},
        {L"a", L"", L"b", CKVChangePwdModel::eCheck::NoNew, L"Не указан новый пароль", 1731},
        {L"a", L"b", L"", CKVChangePwdModel::eCheck::NoConfirm, L"Не указан пароль подтверждение", 1733},
        {L"a", L"Secret", L"secret", CKVChangePwdModel::eCheck::Mismatch, L"Новый пароль и его подтверждение не совпадают",
         1731},
        {L"same", L"same", L"same", CKVChangePwdModel::eCheck::Ok, L"", 0},
    };
    for (const Case& c : cases) {
        CKVChangePwdModel model;
        model.m_OldPassword = SecureW(c.oldPw);
        model.m_NewPassword = SecureW(c.newPw);
        model.m_ConfirmPassword = SecureW(c.confirm);
        const auto check = model.Check();
        EXPECT_EQ(check, c.check);
        EXPECT_EQ(CKVChangePwdModel::MessageOf(check), c.message);
        EXPECT_EQ(CKVChangePwdModel::FocusOf(check), c.focus);
        // After a mismatch both new entries are emptied to be typed again, while the old password
        // stays so that the user need not repeat it. The focus goes to 1731, the same value as for
        // a missing new password.
        if (check == CKVChangePwdModel::eCheck::Mismatch) {
            EXPECT_TRUE(model.m_NewPassword.empty());
            EXPECT_TRUE(model.m_ConfirmPassword.empty());
            EXPECT_EQ(PlainW(model.m_OldPassword), c.oldPw);
        }
    }
}

TEST_F(SettingsModelTest, ThePasswordChangeGoesToThePortalWithTheStoredClientCode)
{
    kv::fakes::FakePortal portal(world.m_logDir.path() / "pki");
    portal.AddAccount(4711, "старый");
    world.live->SetUserCode(4711);
    world.live->SetUserPassword(SecureW(L"старый"));
    CKVWebService web(world.live.get(), world.db.resources(), &world.db.db());
    // The client needs the CA file of the fake portal to accept its certificate, and the short
    // time limit keeps a stuck request from holding up the test.
    web.m_cURL.m_CaInfo = portal.CaFile().string();
    web.m_cURL.m_TimeOut = 5;
    web.SetExchangeServerUrl(portal.BaseUrl());

    // The wrong old password is tried first, while the portal still holds the original one. The
    // failure must leave the client fit to make the change that succeeds below.
    EXPECT_FALSE(RunPortalPasswordChange(web, 4711, SecureW(L"не тот"), SecureW(L"новый")).ok);
    EXPECT_FALSE(web.f_LastError.empty());
    EXPECT_EQ(portal.PasswordOf(4711), "старый");
    EXPECT_FALSE(web.IsLoggedIn());

    EXPECT_TRUE(RunPortalPasswordChange(web, 4711, SecureW(L"старый"), SecureW(L"новый")).ok);
    EXPECT_EQ(portal.PasswordOf(4711), "новый");
    // RunPortalPasswordChange logs in by itself and must not leave that session behind, whether
    // the change was refused, as above, or made.
    EXPECT_FALSE(web.IsLoggedIn());
    EXPECT_EQ(world.Log().find("новый"), std::string::npos);
}

// A password change whose answer never came (lost, or a gateway's 504 in
// its place; a close that crossed it on the connection of the log-in before
// it): log-ins tell which password the portal holds. The new one that works
// is saved at once and the user told so; the old one that works stays; when
// nothing can tell, the user is told, and the portal's later refusals of a
// log-in carry the hint for the rest of the run.
TEST_F(SettingsModelTest, APasswordChangeWhoseAnswerIsLostFindsWhichPasswordHolds)
{
    using Fault = kv::fakes::FakePortal::Fault;
    using eOutcome = CKVPasswordChangeResult::eOutcome;
    // The table separates three things that can disagree after a lost answer: the outcome found,
    // the password the portal really holds, and the one left in the settings. In the last row they
    // do disagree: the portal has the new password, the settings keep the old one, and the outcome
    // is unknown.
    const struct {
        const char* name;
        std::function<void(kv::fakes::FakePortal&)> faults;
        eOutcome outcome;
        const char* portalHolds;
        const wchar_t* stored;  // the password the settings hold afterwards
        std::vector<const wchar_t*> told;
    } cases[] = {
        {"the portal changed it, its answer lost", [](auto& p) { p.SetFault("ChangePwd", Fault::DropAnswer()); },
         eOutcome::kNewHolds, "новый", L"новый",
         {L"Ответ портала на смену пароля потерян", L"пароль изменён", L"сохранён в настройках"}},
        {"the portal changed it, a gateway's 504 in its place",
         [](auto& p) { p.SetFault("ChangePwd", Fault::GatewayAnswer(504)); }, eOutcome::kNewHolds, "новый", L"новый",
         {L"пароль изменён", L"сохранён в настройках"}},
        {"a close crossed it unread", [](auto& p) { p.SetFault("ChangePwd", Fault::CloseCrossed()); },
         eOutcome::kOldHolds, "старый", L"старый", {L"пароль не изменён", L"Повторите смену пароля"}},
        {"the portal changed it and the log-ins after it fail",
         [](auto& p) {
             // DropAnswer loses the reply after the change has been made. After(1) lets one log-in
             // through, the one that precedes the change, so the log-ins that would try the
             // passwords afterwards get a 503.
             p.SetFault("ChangePwd", Fault::DropAnswer());
             p.SetFault("Login", Fault::Http(503, "").After(1));
         },
         eOutcome::kUnknown, "новый", L"старый",
         {L"Проверить, какой пароль действует, не удалось", L"ответил ошибкой 503", L"Пароль мог быть изменён",
          L"укажите в настройках новый пароль"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The pointer difference is the index of the row, which gives each portal a directory of
        // its own, pki-0 to pki-3.
        kv::fakes::FakePortal portal(world.m_logDir.path() / ("pki-" + std::to_string(&c - cases)));
        portal.AddAccount(4711, "старый");
        world.live->SetUserCode(4711);
        // Set anew in each round, because a row that ends with the new password saves it in the
        // settings.
        world.live->SetUserPassword(SecureW(L"старый"));
        ASSERT_TRUE(world.live->Save());
        CKVWebService web(world.live.get(), world.db.resources(), &world.db.db());
        web.m_cURL.m_CaInfo = portal.CaFile().string();
        web.m_cURL.m_TimeOut = 5;
        web.SetExchangeServerUrl(portal.BaseUrl());
        auto model = std::make_unique<CKVSettingsModel>(world.Env(&web));
        model->Load();
        // The faults go in last, so they meet the requests of the change and the log-ins around
        // it.
        c.faults(portal);

        const CKVPasswordChangeResult result =
            RunPortalPasswordChange(web, 4711, SecureW(L"старый"), SecureW(L"новый"));
        EXPECT_EQ(result.outcome, c.outcome);
        EXPECT_EQ(result.ok, c.outcome == eOutcome::kNewHolds);
        if (c.outcome == eOutcome::kUnknown) {
            EXPECT_NE(result.cause.find(L"ответил ошибкой 503"), std::wstring::npos) << WideToUtf8(result.cause);
        }
        EXPECT_EQ(portal.PasswordOf(4711), c.portalHolds);
        // Each request to /ChangePwd adds 1. A second one would mean that the change was repeated
        // after its answer was lost; the doubt has to be settled by log-ins instead.
        size_t changes = 0;
        for (const auto& r : portal.Requests())
            changes += r.path == "/ChangePwd";
        EXPECT_EQ(changes, 1u) << "the change goes out once";
        EXPECT_FALSE(web.IsLoggedIn());
        // The log-ins that try the passwords must also be closed on the portal's side, not just
        // forgotten by the client.
        EXPECT_EQ(portal.OpenSessionCount(), 0u);

        // What the settings page does with it.
        bool saved = false;
        // The new password goes into the settings only after a log-in has shown that it works;
        // saving it on a guess could overwrite the one that is valid.
        if (result.outcome == eOutcome::kNewHolds)
            saved = KeepChangedPassword(*model, SecureW(L"новый"));
        EXPECT_EQ(saved, c.outcome == eOutcome::kNewHolds);
        const std::wstring told = PasswordChangeOutcomeText(result, saved);
        for (const wchar_t* part : c.told)
            EXPECT_NE(told.find(part), std::wstring::npos) << WideToUtf8(told);
        EXPECT_EQ(PlainW(world.ReadBack().settings->GetUserPassword()), c.stored);

        // The next exchange logs in with what the settings hold: it works,
        // or the portal's refusal says why it may not.
        portal.ClearFaults();
        web.ClearLastError();
        // With the faults gone, the log-in depends on whether settings and portal agree. In the
        // last row the settings have the old password and the portal the new one, so it fails.
        const bool loggedIn = web.LogInIfNeeded();
        EXPECT_EQ(loggedIn, c.outcome != eOutcome::kUnknown);
        if (!loggedIn) {
            const std::wstring refusal = PortalFailureText(web.LastFailure());
            // rfind with position 0 tests for a prefix: the portal's own refusal comes first and
            // the hint follows it.
            EXPECT_EQ(refusal.rfind(Utf8ToWide(kv::fakes::FakePortal::kBadCredentials), 0), 0u) << WideToUtf8(refusal);
            EXPECT_NE(refusal.find(L"возможно, действует новый пароль"), std::wstring::npos) << WideToUtf8(refusal);
            // Kept with the settings: a portal client made anew (the next
            // start, another program of the data folder) says so too...
            EXPECT_TRUE(world.ReadBack().settings->GetPasswordChangeUnresolved());
            CKVWebService next(world.live.get(), world.db.resources(), &world.db.db());
            next.m_cURL.m_CaInfo = portal.CaFile().string();
            next.m_cURL.m_TimeOut = 5;
            next.SetExchangeServerUrl(portal.BaseUrl());
            EXPECT_FALSE(next.LogInIfNeeded());
            const std::wstring again = PortalFailureText(next.LastFailure());
            EXPECT_NE(again.find(L"возможно, действует новый пароль"), std::wstring::npos) << WideToUtf8(again);
            // ...until a log-in works: then it is gone for every one.
            world.live->SetUserPassword(SecureW(L"новый"));
            next.ClearLastError();
            // The new password works here, which ends the doubt. The mark has to leave storage as
            // well as this client, as the read below checks.
            EXPECT_TRUE(next.LogInIfNeeded());
            next.LogOut();
            EXPECT_FALSE(world.ReadBack().settings->GetPasswordChangeUnresolved());
            world.live->SetUserPassword(SecureW(L"старый"));
            // This is the first client, which met the lost answer itself. Comparing the whole text
            // shows that its refusal is now the bare one, so it has dropped the hint too.
            web.ClearLastError();
            EXPECT_FALSE(web.LogInIfNeeded());
            EXPECT_EQ(PortalFailureText(web.LastFailure()), Utf8ToWide(kv::fakes::FakePortal::kBadCredentials));
        } else {
            EXPECT_FALSE(world.ReadBack().settings->GetPasswordChangeUnresolved());
        }
        web.LogOut();
        EXPECT_EQ(world.Log().find("новый"), std::string::npos);
    }
}

// A change whose answer was lost, the new password refused at the log-in
// after it (so the portal did not take the change), and the old password's
// log-in failing for another reason: nothing was changed. The user is not
// told that the password may have been changed, and no later refusal carries
// the hint to try the new one.
TEST_F(SettingsModelTest, ANewPasswordRefusedAfterALostAnswerIsNotChangedWhateverTheOldOnesLogInSays)
{
    using Fault = kv::fakes::FakePortal::Fault;
    kv::fakes::FakePortal portal(world.m_logDir.path() / "pki-new-refused");
    portal.AddAccount(4711, "старый");
    world.live->SetUserCode(4711);
    world.live->SetUserPassword(SecureW(L"старый"));
    ASSERT_TRUE(world.live->Save());
    CKVWebService web(world.live.get(), world.db.resources(), &world.db.db());
    web.m_cURL.m_CaInfo = portal.CaFile().string();
    web.m_cURL.m_TimeOut = 5;
    web.SetExchangeServerUrl(portal.BaseUrl());
    // The change is never carried out; the log-in before it and the new
    // password's are answered, the old password's gets a 503.
    portal.SetFault("ChangePwd", Fault::CloseCrossed());
    portal.SetFault("Login", Fault::Http(503, "").After(2));

    // The refusal of the new password settles the question by itself, so the 503 that follows for
    // the old one must not turn the outcome into an unknown one.
    const CKVPasswordChangeResult result = RunPortalPasswordChange(web, 4711, SecureW(L"старый"), SecureW(L"новый"));
    EXPECT_FALSE(result.ok);
    EXPECT_EQ(portal.PasswordOf(4711), "старый");
    const std::wstring told = PasswordChangeOutcomeText(result, false);
    EXPECT_EQ(told.find(L"Пароль мог быть изменён"), std::wstring::npos) << WideToUtf8(told);
    EXPECT_NE(told.find(L"пароль не изменён"), std::wstring::npos) << WideToUtf8(told);
    EXPECT_FALSE(world.ReadBack().settings->GetPasswordChangeUnresolved());

    portal.ClearFaults();
    // Gives the same account a third password, so that the stored one is refused for a plain
    // reason. Comparing the whole refusal text then shows that no hint was added.
    portal.AddAccount(4711, "другой");
    web.ClearLastError();
    EXPECT_FALSE(web.LogInIfNeeded());
    EXPECT_EQ(PortalFailureText(web.LastFailure()), Utf8ToWide(kv::fakes::FakePortal::kBadCredentials));
    web.LogOut();
}

// A change left unresolved on a database that takes no write (a full disk, a
// read-only file): the flag cannot be kept with the settings, and the
// program's own run still tells the hint with the portal's refusal, as it did
// before the flag was kept there.
TEST_F(SettingsModelTest, AnUnresolvedChangeThatCannotBeStoredIsStillToldForTheRun)
{
    using Fault = kv::fakes::FakePortal::Fault;
    kv::fakes::FakePortal portal(world.m_logDir.path() / "pki-read-only");
    portal.AddAccount(4711, "старый");
    world.live->SetUserCode(4711);
    world.live->SetUserPassword(SecureW(L"старый"));
    ASSERT_TRUE(world.live->Save());
    CKVWebService web(world.live.get(), world.db.resources(), &world.db.db());
    web.m_cURL.m_CaInfo = portal.CaFile().string();
    web.m_cURL.m_TimeOut = 5;
    web.SetExchangeServerUrl(portal.BaseUrl());
    portal.SetFault("ChangePwd", Fault::DropAnswer());
    portal.SetFault("Login", Fault::Http(503, "").After(1));
    // Switched on after the setup has been saved and before the change, so that the writes refused
    // are those of the change, the flag among them.
    world.db.db().exec("PRAGMA query_only = ON;");

    const CKVPasswordChangeResult result = RunPortalPasswordChange(web, 4711, SecureW(L"старый"), SecureW(L"новый"));
    EXPECT_EQ(result.outcome, CKVPasswordChangeResult::eOutcome::kUnknown);
    portal.ClearFaults();
    web.ClearLastError();
    // The same client object has to make this log-in: with no flag in storage, the hint lives in
    // its memory alone.
    EXPECT_FALSE(web.LogInIfNeeded());
    const std::wstring refusal = PortalFailureText(web.LastFailure());
    EXPECT_NE(refusal.find(L"возможно, действует новый пароль"), std::wstring::npos) << WideToUtf8(refusal);
    web.LogOut();
    world.db.db().exec("PRAGMA query_only = OFF;");
}

// --- the server search ---------------------------------------------------------

TEST(ServerSearch, FindsAnAnnouncedServerAndEntersItsNameOrAddress)
{
    kv::SilenceLogging();
    AnnouncingServer server;
    CKVNetClientOptions options;
    // The loopback address and a free port keep the search on this machine and away from ports in
    // use.
    options.discoveryAddress = "127.0.0.1";
    options.discoveryPort = FreeUdpPort();
    options.discoveryAttempts = 1;
    options.discoveryWaitMs = 5000;
    // The announcing side gets the port that the search listens on and is started before Run,
    // which makes a single attempt of up to 5000 ms.
    server.AnnounceTo(options.discoveryPort);
    CKVServerSearch search(options);
    const auto found = search.Run();
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0]->address, "127.0.0.1");
    EXPECT_EQ(found[0]->port, server.port);
    EXPECT_EQ(CKVServerSearch::RowText(*found[0]), L"127.0.0.1:" + std::to_wstring(server.port));

    CNetServerInfo unnamed{"10.0.0.5", "", 62350};
    // A server's name is preferred to its address; when the name is empty, the address is entered
    // instead.
    EXPECT_EQ(CKVServerSearch::HostToEnter(unnamed), L"10.0.0.5");
    CNetServerInfo named{"10.0.0.5", "apteka-1", 62350};
    EXPECT_EQ(CKVServerSearch::HostToEnter(named), L"apteka-1");
}

TEST(ServerSearch, ACancelledSearchEndsWithNothingAlsoThroughTheProgressWindow)
{
    kv::SilenceLogging();
    CKVNetClientOptions options;
    options.discoveryAddress = "127.0.0.1";
    options.discoveryPort = FreeUdpPort();
    options.discoveryAttempts = 1;
    options.discoveryWaitMs = 300;
    {
        CKVServerSearch search(options);
        // A cancel given before Run has to hold: Run may not forget the request when it starts.
        search.Cancel();
        EXPECT_TRUE(search.Run().empty());
    }
    auto progress = std::make_shared<CProgressState>();
    progress->RequestCancel();
    CKVServerSearch search(options);
    // Here the cancel comes from the progress state. The search takes it over as its own, so
    // Cancelled stays true after the state has been reset.
    search.SetProgress(progress);
    EXPECT_TRUE(search.Run().empty());
    EXPECT_TRUE(search.Cancelled());
    EXPECT_FALSE(progress->IsCancelRequested());  // read and reset
}

}  // namespace

namespace {

// Returns what follows the first colon of the session header that the service builds from these
// settings and this store. The space after the colon is kept, so a stored session reads "
// user-session" and a cleared one " ". A header without a colon would come back whole, since npos
// + 1 is 0.
std::string StoredSession(CKVSettings& settings, CKVSecretStore& store, CSbisService::eUserCredentialType type)
{
    CSbisService sbis(settings, store);
    const esapi::SecureStringA header = sbis.GetSessionHeader(type);
    const std::string text(header.begin(), header.end());
    return text.substr(text.find(':') + 1);
}

TEST_F(SettingsModelTest, TheDocumentServiceClearsItsStoredSessionsInTheSavedSettings)
{
    world.live->SetEdoUserName(SecureW(L"user"));
    {
        // StoreSession takes the service's JSON answer and keeps its "result" value. Both
        // credential types get one, so that the clearing of each can be checked.
        CSbisService sbis(*world.live, *world.liveStore);
        sbis.StoreSession(esapi::SecureStringA(R"({"jsonrpc":"2.0","result":"admin-session"})"),
                          CSbisService::Administrator);
        sbis.StoreSession(esapi::SecureStringA(R"({"jsonrpc":"2.0","result":"user-session"})"), CSbisService::User);
    }
    ASSERT_TRUE(world.live->Save());
    ASSERT_EQ(StoredSession(*world.live, *world.liveStore, CSbisService::User), " user-session");

    // An unchanged save keeps them.
    auto env = world.Env();
    // With no callback the sessions are cleared in the settings and the secret store themselves,
    // which is what this test reads; the credential test above counts clears through
    // world.ediClears instead.
    env.clearEdiSessions = nullptr;
    {
        CKVSettingsModel model(env);
        model.Load();
        ASSERT_EQ(model.Save(), CKVSettingsModel::eSaveResult::Saved);
    }
    EXPECT_EQ(StoredSession(*world.live, *world.liveStore, CSbisService::User), " user-session");

    CKVSettingsModel model(env);
    model.Load();
    // Just the user's login changes, and yet both sessions have to go, the administrator's as
    // well.
    model.Work().edoUserName = L"user2";
    ASSERT_EQ(model.Save(), CKVSettingsModel::eSaveResult::Saved);
    EXPECT_EQ(StoredSession(*world.live, *world.liveStore, CSbisService::User), " ");
    EXPECT_EQ(StoredSession(*world.live, *world.liveStore, CSbisService::Administrator), " ");
    // The same check on settings read back with their own store: the clearing must reach storage,
    // or the next start would find the old sessions again.
    StoredSettings back = world.ReadBack();
    EXPECT_EQ(StoredSession(*back.settings, *back.store, CSbisService::User), " ");
    EXPECT_EQ(StoredSession(*back.settings, *back.store, CSbisService::Administrator), " ");
}

}  // namespace
