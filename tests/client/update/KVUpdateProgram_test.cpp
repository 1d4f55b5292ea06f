// The update job from the portal to the hand-over to Ravolt32 (a recording
// stand-in).
#include <gtest/gtest.h>
#include <unistd.h>

#include "client/update/UpdateTestSupport.h"
#include "shared/ResString.h"
#include "support/TimeZoneScope.h"

namespace {

using kv::fakes::FakePortal;
using kv::test::ReadFileBytes;

constexpr const char* kTime = "2024-03-01T10:00:00";

class RecordingWindow : public IMessageWindow {
public:
    void PostMessage(uint32_t message, uint64_t, int64_t) override { messages.push_back(message); }
    std::vector<uint32_t> messages;
};

class UpdateJobTest : public kv::test::UpdateTest {
protected:
    void SetUp() override
    {
        UpdateTest::SetUp();
        portal->SetUpdateSettingsAnswer(FakePortal::UpdateSettingsJson(3, 63, 0, 0));
        portal->AddUpdateFile("kolvane", newClient, kTime);
        portal->AddUpdateFile("Resources.dat", "the new resources", kTime);
        portal->SetUpdatePieceSize(5);
    }

    CKVUpdateProgram::eUpdateResult RunJob(bool autorun = false, bool force = false)
    {
        CKVUpdateProgram job(host);
        job.autorun = autorun;
        job.force = force;
        job.window = &window;
        job.SigMessage.connect([this](std::wstring text) { messages.push_back(text); });
        const auto result = job.Update();
        errorText = job.m_ErrorText;
        return result;
    }

    std::string InfoFileText() const { return ReadFileBytes(updateFolder / "updateinfo.dat"); }

    // The client of the version the update service assigns.
    const std::string newClient = kv::test::VersionStampBytes("3.63.0.0");
    RecordingWindow window;
    std::vector<std::wstring> messages;
    std::wstring errorText;
};

TEST_F(UpdateJobTest, ANewVersionIsFetchedVerifiedAndHandedToRavolt)
{
    EXPECT_EQ(RunJob(), CKVUpdateProgram::UpdaterStarted);
    EXPECT_EQ(errorText, L"");
    EXPECT_EQ(window.messages, (std::vector<uint32_t>{105, 1124}));
    const std::vector<std::string> calls = WaitForUpdaterCalls();
    const std::string info = (updateFolder / "updateinfo.dat").string();
    EXPECT_EQ(calls, (std::vector<std::string>{programFolder.string(), "-updater", "-updfile:" + info,
                                               "-pid:" + std::to_string(::getpid())}));
    EXPECT_EQ(ReadFileBytes(updateFolder / "kolvane"), newClient);
    EXPECT_EQ(ReadFileBytes(updateFolder / "Resources.dat"), "the new resources");

    // The description Ravolt32 reads.
    CKVUpdate handedOver;
    ASSERT_TRUE(handedOver.LoadUpdateInfoFromXmlFile(Utf8ToWide(info)));
    EXPECT_EQ(handedOver.Params, "-update");
    EXPECT_EQ(handedOver.AppToRun, "kolvane");
    EXPECT_EQ(handedOver.TargetFolder, programFolder.string() + "/");
    EXPECT_EQ(handedOver.AssignedVersion.ToString(), "3.63.0.0");
    ASSERT_EQ(handedOver.FilesInfo.Size(), 2u);
    for (const auto& item : handedOver.FilesInfo.Items()) {
        EXPECT_TRUE(item->isUpdate && item->isDownloadCopmplete) << item->FileName;
        EXPECT_EQ(item->Modified, kv::test::IsoSeconds(kTime));
    }

    // Portal first, then the update service; every session ended.
    const auto requests = portal->Requests();
    ASSERT_GE(requests.size(), 4u);
    EXPECT_EQ(requests[0].path, "/Login");
    EXPECT_EQ(requests[1].target, "/Settings?key=UpdateServiceUrl");
    EXPECT_EQ(requests[2].path, "/Logout");
    EXPECT_EQ(requests[3].path, "/upd/Login");
    EXPECT_EQ(requests.back().path, "/upd/Logout");
    EXPECT_EQ(portal->OpenSessionCount(), 0u);
    EXPECT_EQ(service->GetBaseSelector(), 1);
    EXPECT_EQ(messages, (std::vector<std::wstring>{L"Получение информации об обновлении...",
                                                   L"Получнение файлов обновлнения...", L"Обновлнение получено..."}));
    EXPECT_TRUE(service->GetUpdate()->FilesInfo.Empty());  // reset for the next run
    EXPECT_NE(Log().find("Выход из приложения для обновления."), std::string::npos);
}

TEST_F(UpdateJobTest, ParametersFollowTheRunsMode)
{
    host.importRun = true;
    EXPECT_EQ(RunJob(true), CKVUpdateProgram::UpdaterStarted);
    EXPECT_NE(InfoFileText().find("Params=\"-update -autorun -imp\""), std::string::npos);
    host.importRun = false;
    std::filesystem::remove(programFolder / "ravolt32.calls");
    EXPECT_EQ(RunJob(true), CKVUpdateProgram::UpdaterStarted);
    EXPECT_NE(InfoFileText().find("Params=\"-update -autorun\""), std::string::npos);
    // Without a window the run goes on alike.
    CKVUpdateProgram job(host);
    EXPECT_EQ(job.Update(), CKVUpdateProgram::UpdaterStarted);
}

TEST_F(UpdateJobTest, AnUnchangedInstallationFetchesNothingWhateverTheTimeZone)
{
    // Installed as the update service lists them: the program carries the
    // new version already.
    InstallFile("kolvane", newClient, kTime);
    InstallFile("Resources.dat", "the new resources", kTime);
    for (const char* zone : {"UTC0", "<+14>-14", "<-11>11"}) {
        kv::test::TimeZoneScope tz(zone);
        portal->ClearRequests();
        EXPECT_EQ(RunJob(), CKVUpdateProgram::NotUpdated) << zone;
        // Forced, the files are compared and none needs fetching.
        EXPECT_EQ(RunJob(false, true), CKVUpdateProgram::NothingToUpdate) << zone;
        EXPECT_EQ(UpdateRequests("File"), 0u) << zone;
        EXPECT_EQ(UpdateRequests("FileCheckSum"), 0u) << zone;
        EXPECT_TRUE(UpdateFolderFiles() == std::vector<std::string>{"updateinfo.dat"}) << zone;
        EXPECT_FALSE(std::filesystem::exists(programFolder / "ravolt32.calls"));
    }
}

TEST_F(UpdateJobTest, WithoutANewerVersionOnlyAForcedRunFetches)
{
    InstallProgram("3.63.0.0");
    EXPECT_EQ(RunJob(), CKVUpdateProgram::NotUpdated);
    EXPECT_EQ(UpdateRequests("File"), 0u);
    EXPECT_EQ(RunJob(false, true), CKVUpdateProgram::UpdaterStarted);
    EXPECT_EQ(ReadFileBytes(updateFolder / "kolvane"), newClient);
    EXPECT_FALSE(WaitForUpdaterCalls().empty());
}

TEST_F(UpdateJobTest, FilesWithWrongBytesAreRefusedAndFetchedAgainNextRun)
{
    portal->SetServedBytes("kolvane", "bytes of another client");
    EXPECT_EQ(RunJob(), CKVUpdateProgram::NotUpdated);
    EXPECT_EQ(window.messages, std::vector<uint32_t>{});
    EXPECT_FALSE(std::filesystem::exists(updateFolder / "kolvane"));
    EXPECT_FALSE(std::filesystem::exists(updateFolder / "kolvane.tmp"));
    EXPECT_FALSE(std::filesystem::exists(programFolder / "ravolt32.calls"));

    portal->SetServedBytes("kolvane", newClient);
    portal->ClearRequests();
    EXPECT_EQ(RunJob(), CKVUpdateProgram::UpdaterStarted);
    // The verified file of the first run is not fetched again.
    for (const auto& r : portal->Requests()) {
        if (r.path == "/upd/File") {
            EXPECT_EQ(r.target.find("Resources"), std::string::npos) << r.target;
        }
    }
    EXPECT_EQ(ReadFileBytes(updateFolder / "kolvane"), newClient);
}

TEST_F(UpdateJobTest, AnEmptyPieceIsFetchedAgain)
{
    portal->QueuePieceFaults("kolvane", {FakePortal::PieceFault::kEmpty, FakePortal::PieceFault::kEmpty});
    EXPECT_EQ(RunJob(), CKVUpdateProgram::UpdaterStarted);
    EXPECT_EQ(ReadFileBytes(updateFolder / "kolvane"), newClient);
}

TEST_F(UpdateJobTest, AFileNameLeavingItsFolderFailsTheRun)
{
    portal->AddUpdateFile("../../../escaped", "x", kTime);
    EXPECT_EQ(RunJob(true, true), CKVUpdateProgram::Failed);
    EXPECT_EQ(errorText.rfind(L"При получении списка файлов обновления произошла ошибка. ", 0), 0u) << errorText;
    EXPECT_EQ(UpdateRequests("File"), 0u);
    EXPECT_FALSE(std::filesystem::exists(m_dir.path() / "escaped"));
    EXPECT_FALSE(std::filesystem::exists(programFolder / "ravolt32.calls"));
}

TEST_F(UpdateJobTest, FailuresOfTheUpdateServiceAreFailures)
{
    // The update settings cannot be had: a failure, not "nothing to update".
    portal->SetFault("UpdateSettings", FakePortal::Fault::Http(500, "down"));
    EXPECT_EQ(RunJob(), CKVUpdateProgram::Failed);
    EXPECT_EQ(errorText.rfind(L"При получении настроек обновления произошла ошибка. ", 0), 0u) << errorText;
    EXPECT_EQ(portal->OpenSessionCount(), 0u);
    portal->ClearFaults();

    // The update service does not let the client in.
    portal->SetFault("Login", FakePortal::Fault::Http(503, "unavailable"));
    EXPECT_EQ(RunJob(), CKVUpdateProgram::Failed);
    const std::wstring prefix = L"При подключении к серверу обновлений произошла ошибка. ";
    EXPECT_EQ(errorText.rfind(prefix, 0), 0u) << errorText;
    EXPECT_EQ(AnsiToWide(service->f_LastError).rfind(prefix, 0), 0u);
    portal->ClearFaults();

    // Ravolt32 cannot be started.
    std::filesystem::remove(programFolder / "ravolt32");
    EXPECT_EQ(RunJob(), CKVUpdateProgram::Failed);
    EXPECT_EQ(errorText, L"При выполнении обновления программы произошла ошибка.\n Повторите попытку позже или "
                         L"обратитесь к специалистам " +
                             LoadResString(267));
    EXPECT_EQ(window.messages, std::vector<uint32_t>{105});
}

TEST_F(UpdateJobTest, TheUpdateServiceMustBeHttpsAndTrusted)
{
    // An address in clear is refused before anything is sent to it.
    portal->SetUpdateServiceUrl("http://127.0.0.1:1/upd/");
    EXPECT_EQ(RunJob(), CKVUpdateProgram::Failed);
    EXPECT_NE(errorText.find(L"https"), std::wstring::npos) << errorText;
    EXPECT_EQ(portal->OpenSessionCount(), 0u);

    // A service whose certificate the client does not trust is not reached.
    FakePortal stranger(m_dir.path() / "stranger");
    stranger.AddAccount(settings.userCode, WideToUtf8(settings.password));
    stranger.SetUpdateSettingsAnswer(FakePortal::UpdateSettingsJson(9, 0, 0, 0));
    portal->SetUpdateServiceUrl(stranger.UpdateServiceBaseUrl());
    EXPECT_EQ(RunJob(), CKVUpdateProgram::Failed);
    EXPECT_EQ(errorText.rfind(L"При подключении к серверу обновлений произошла ошибка. ", 0), 0u) << errorText;
    EXPECT_TRUE(stranger.Requests().empty());
    EXPECT_FALSE(std::filesystem::exists(programFolder / "ravolt32.calls"));

    // The portal cannot name the address.
    portal->SetFault("Settings", FakePortal::Fault::Malformed());
    EXPECT_EQ(RunJob(), CKVUpdateProgram::Failed);
    EXPECT_EQ(errorText.rfind(L"Не удалось получить адрес сервера обновлений. ", 0), 0u) << errorText;
}

TEST_F(UpdateJobTest, OnALanClientEverythingGoesToTheLanServer)
{
    kv::test::FakeLanUpdateClient lan;
    lan.settings.m_AssignedVersion = 0x0003003F00000000ull;
    lan.files["kolvane"] = {"the client from the LAN", kv::test::IsoSeconds(kTime)};
    g_pNetClient = &lan;
    settings.netClientActive = true;
    EXPECT_EQ(RunJob(), CKVUpdateProgram::UpdaterStarted);
    g_pNetClient = nullptr;
    settings.netClientActive = false;
    EXPECT_TRUE(portal->Requests().empty());
    EXPECT_EQ(service->GetBaseSelector(), 0);  // no switch to the update service
    EXPECT_EQ(ReadFileBytes(updateFolder / "kolvane"), "the client from the LAN");
    EXPECT_EQ(lan.calls, (std::vector<std::string>{"LogIn", "UpdateSettings", "FilesListUpdate", "LogOut", "Disconnect"}));
    EXPECT_FALSE(WaitForUpdaterCalls().empty());

    // No log-in at the LAN server.
    lan.logInSucceeds = false;
    g_pNetClient = &lan;
    settings.netClientActive = true;
    EXPECT_EQ(RunJob(), CKVUpdateProgram::Failed);
    g_pNetClient = nullptr;
    settings.netClientActive = false;
    EXPECT_EQ(errorText.rfind(L"При подключении к серверу обновлений произошла ошибка. ", 0), 0u);
}

}  // namespace
