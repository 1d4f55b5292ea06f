// The update job from the portal to the hand-over to Ravolt32 (a recording
// stand-in).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <unistd.h>

#include <chrono>

#include "client/update/UpdateTestSupport.h"
#include "fakes/HostileUpdateService.h"
#include "shared/ResString.h"
#include "support/ReadOnlyFolder.h"
#include "support/TimeZoneScope.h"

namespace {

using kv::fakes::FakePortal;
using kv::test::ReadFileBytes;
using kv::test::ReadOnlyFolder;
using kv::test::WriteFileBytes;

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
    EXPECT_EQ(service->GetBaseSelector(), 0);  // back at the exchange server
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
    // Runs of later exchanges.
    std::filesystem::remove(programFolder / "ravolt32.calls");
    std::filesystem::remove(dataFolder / "Kolvane-Update.handover");
    EXPECT_EQ(RunJob(true), CKVUpdateProgram::UpdaterStarted);
    EXPECT_NE(InfoFileText().find("Params=\"-update -autorun\""), std::string::npos);
    // Without a window the run goes on alike.
    std::filesystem::remove(dataFolder / "Kolvane-Update.handover");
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
    portal->SetServedBytes("kolvane", std::string(newClient.size(), 'x'));
    // A failed download is a failed update, not "nothing to update".
    EXPECT_EQ(RunJob(), CKVUpdateProgram::Failed);
    EXPECT_EQ(errorText, L"Файлы обновления не получены. Файл kolvane не прошел проверку контрольной суммы.");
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

// Lists whose files Ravolt32 could not put in place together (two names for
// one file, a name that is another's ".old", ".kvnew" or temporary download,
// a name of the update itself), beside the listed "kolvane" and
// "Resources.dat": refused before anything is downloaded, a failed run.
class UpdateJobNamesTest : public UpdateJobTest, public ::testing::WithParamInterface<std::vector<std::string>> {};

TEST_P(UpdateJobNamesTest, AListWhoseFilesCannotBePutInPlaceTogetherFailsBeforeAnyDownload)
{
    for (const std::string& name : GetParam())
        portal->AddUpdateFile(name, "bytes of " + name, kTime);
    EXPECT_EQ(RunJob(), CKVUpdateProgram::Failed);
    EXPECT_EQ(errorText.rfind(L"При получении списка файлов обновления произошла ошибка. ", 0), 0u) << errorText;
    EXPECT_EQ(UpdateRequests("FileCheckSum"), 0u);
    EXPECT_EQ(UpdateRequests("File"), 0u);
    EXPECT_FALSE(std::filesystem::exists(programFolder / "ravolt32.calls"));
    EXPECT_NE(Log().find("ParseFilesList: Список файлов обновления отклонён: "), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(Lists, UpdateJobNamesTest,
                         ::testing::Values(std::vector<std::string>{"./kolvane.old"},
                                           std::vector<std::string>{"lib/x", "lib//x.old"},
                                           std::vector<std::string>{"plugin.kvnew"},
                                           std::vector<std::string>{"notes.txt", "notes.txt.old"},
                                           std::vector<std::string>{"x.bin", "x.bin.tmp"},
                                           std::vector<std::string>{"lib\\kolvane", "lib/kolvane"},
                                           std::vector<std::string>{"resources.dat"},
                                           std::vector<std::string>{"kolvane/x"},
                                           std::vector<std::string>{"kolvane.tmp/x"},
                                           std::vector<std::string>{"Resources.DAT.old/readme"},
                                           std::vector<std::string>{"a", "a/b"},
                                           std::vector<std::string>{"lib/x/y", "LIB/X"}));

// Names that cannot travel as they are (a character the ANSI code page
// lacks, which a LAN server's list would turn into another name; a C1
// control character): the list is refused with the name shown, before any
// download.
TEST_F(UpdateJobTest, ANameThatCannotTravelIsRefusedAtTheList)
{
    const struct {
        const char* name;
        const char* logged;
    } cases[] = {
        {"café.txt", "ParseFilesList: Недопустимое имя файла (знак вне кодовой страницы 1251): caf\\u00E9.txt"},
        {"doc/\xc2\x85next.txt", "ParseFilesList: Недопустимое имя файла (управляющий знак в имени): \"doc/\\u0085next.txt\""},
        {"kolvane ", "ParseFilesList: Недопустимое имя файла (часть имени оканчивается пробелом): \"kolvane \""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.logged);
        portal->ClearRequests();
        portal->AddUpdateFile(c.name, "bytes", kTime);
        EXPECT_EQ(RunJob(), CKVUpdateProgram::Failed);
        EXPECT_EQ(errorText.rfind(L"При получении списка файлов обновления произошла ошибка. ", 0), 0u) << errorText;
        EXPECT_EQ(UpdateRequests("FileCheckSum"), 0u);
        EXPECT_EQ(UpdateRequests("File"), 0u);
        EXPECT_NE(Log().find(c.logged), std::string::npos);
        EXPECT_FALSE(std::filesystem::exists(programFolder / "ravolt32.calls"));
        portal->RemoveUpdateFile(c.name);
    }
}

// The temporary file of a download cannot be created: the run's failure
// says why.
TEST_F(UpdateJobTest, ATemporaryFileThatCannotBeCreatedGivesItsReason)
{
    std::filesystem::create_directories(updateFolder);
    // As root the folder is made read-only by a mount: the data folder's,
    // since a mount on the update folder alone is refused before any
    // download.
    ReadOnlyFolder readOnly(::geteuid() == 0 ? dataFolder : updateFolder);
    if (!readOnly.ok())
        GTEST_SKIP() << "no way to take write access away here";
    EXPECT_EQ(RunJob(), CKVUpdateProgram::Failed);
    // The last file tried names its temporary file and the system's reason.
    const std::wstring prefix = L"Файлы обновления не получены. Ошибка создания временного файла для сохранения "
                                L"обновления: " +
                                Utf8ToWide((updateFolder / "Resources.dat.tmp").string()) + L" ";
    EXPECT_EQ(errorText.rfind(prefix, 0), 0u) << errorText;
    EXPECT_GT(errorText.size(), prefix.size());
    EXPECT_FALSE(std::filesystem::exists(programFolder / "ravolt32.calls"));
}

// The same from a LAN server.
TEST_F(UpdateJobTest, ALanListWhoseFilesCannotBePutInPlaceTogetherFailsBeforeAnyDownload)
{
    kv::test::FakeLanUpdateClient lan;
    lan.settings.m_AssignedVersion = 0x0003003F00000000ull;
    lan.files["kolvane"] = {"the client from the LAN", kv::test::IsoSeconds(kTime)};
    lan.files["kolvane.old"] = {"not the installed client", kv::test::IsoSeconds(kTime)};
    g_pNetClient = &lan;
    settings.netClientActive = true;
    EXPECT_EQ(RunJob(), CKVUpdateProgram::Failed);
    g_pNetClient = nullptr;
    settings.netClientActive = false;
    EXPECT_EQ(errorText.rfind(L"При получении списка файлов обновления произошла ошибка. ", 0), 0u) << errorText;
    EXPECT_EQ(lan.pieceRequests, 0);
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

// An exchange server that does not answer the log-in ends the run there: the
// update service, whose address an earlier run brought, is not asked either,
// so the run waits once.
TEST_F(UpdateJobTest, AnExchangeServerThatDoesNotAnswerIsTheRunsLastRequest)
{
    const struct {
        const char* name;
        std::function<void()> arrange;
        std::wstring text;  // the first failure, as the run's message tells it
    } cases[] = {
        {"no answer in time",
         [this] {
             service->m_cURL.m_TimeOut = 1;
             portal->SetFault(FakePortal::Service::kPortal, "Login", FakePortal::Fault::Hang());
         },
         L"Сервер обмена данными " + Utf8ToWide(portal->BaseUrl()) +
             L" не ответил за 1 с. Проверьте подключение к интернету и повторите обмен позже."},
        {"nothing listens at its address", [this] { host.exchangeServer = [] { return std::string("https://127.0.0.1:1/"); }; },
         L"Не удалось подключиться к серверу обмена данными https://127.0.0.1:1/. Проверьте подключение к интернету, "
         L"адрес сервера и прокси-сервер в настройке программы (кнопка «Настройка»)."},
    };
    const auto server = host.exchangeServer;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        service->SetUpdateServiceUrl(portal->UpdateServiceBaseUrl());
        portal->ClearRequests();
        c.arrange();
        CKVUpdateProgram job(host);
        EXPECT_EQ(job.Update(), CKVUpdateProgram::Failed);
        EXPECT_TRUE(job.exchangeServerSilent);
        EXPECT_EQ(job.m_ErrorText, c.text + L" Подробности записаны в журнал программы.");
        EXPECT_LE(portal->RequestCount(FakePortal::Service::kPortal, "Login"), 1u);
        EXPECT_TRUE(portal->Requests(FakePortal::Service::kUpdate).empty());
        EXPECT_FALSE(std::filesystem::exists(programFolder / "ravolt32.calls"));
        portal->ClearFaults();
        service->m_cURL.m_TimeOut = 5;
        host.exchangeServer = server;
    }
    // A server that answers with a refusal is no silent one.
    portal->SetFault(FakePortal::Service::kPortal, "Login", FakePortal::Fault::Http(500, "down"));
    CKVUpdateProgram job(host);
    EXPECT_EQ(job.Update(), CKVUpdateProgram::UpdaterStarted);
    EXPECT_FALSE(job.exchangeServerSilent);
}

// The update service is the job's own choice: whichever way the job ends,
// the next log-in of the client (a refresh, an upload, a window's request)
// goes to the exchange server and gets in there.
TEST_F(UpdateJobTest, WhateverWayTheJobEndsTheNextLogInIsAtTheExchangeServer)
{
    using Service = FakePortal::Service;
    const struct {
        const char* name;
        std::function<void()> arrange;
        CKVUpdateProgram::eUpdateResult result;
    } cases[] = {
        {"the exchange server does not answer in time",
         [this] {
             service->m_cURL.m_TimeOut = 1;
             portal->SetFault(Service::kPortal, "Login", FakePortal::Fault::Hang());
         },
         CKVUpdateProgram::Failed},
        {"the portal names an address in clear", [this] { portal->SetUpdateServiceUrl("http://127.0.0.1:1/upd/"); },
         CKVUpdateProgram::Failed},
        {"the portal cannot name the address", [this] { portal->SetFault("Settings", FakePortal::Fault::Malformed()); },
         CKVUpdateProgram::Failed},
        {"the update service refuses the log-in",
         [this] { portal->SetFault(Service::kUpdate, "Login", FakePortal::Fault::Http(503, "unavailable")); },
         CKVUpdateProgram::Failed},
        {"the update settings fail", [this] { portal->SetFault("UpdateSettings", FakePortal::Fault::Http(500, "down")); },
         CKVUpdateProgram::Failed},
        {"nothing newer", [this] { portal->SetUpdateSettingsAnswer(FakePortal::UpdateSettingsJson(3, 0, 0, 0)); },
         CKVUpdateProgram::NotUpdated},
        {"the hand-over", [] {}, CKVUpdateProgram::UpdaterStarted},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        portal->ClearFaults();
        portal->SetUpdateServiceUrl(portal->UpdateServiceBaseUrl());
        portal->SetUpdateSettingsAnswer(FakePortal::UpdateSettingsJson(3, 63, 0, 0));
        std::filesystem::remove(dataFolder / "Kolvane-Update.handover");
        c.arrange();
        EXPECT_EQ(RunJob(), c.result);
        service->m_cURL.m_TimeOut = 5;
        portal->ClearFaults();
        portal->ClearRequests();

        EXPECT_EQ(service->GetBaseSelector(), 0);
        EXPECT_TRUE(service->LogInIfNeeded());
        EXPECT_EQ(portal->RequestCount(Service::kPortal, "Login"), 1u);
        EXPECT_TRUE(portal->Requests(Service::kUpdate).empty());
        EXPECT_TRUE(portal->Misdirected().empty());
        service->LogOut();
        EXPECT_EQ(portal->OpenSessionCount(), 0u);
    }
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

TEST_F(UpdateJobTest, AFailedReplacementIsHandedOverOncePerExchange)
{
    const auto calls = programFolder / "ravolt32.calls";
    EXPECT_EQ(RunJob(), CKVUpdateProgram::UpdaterStarted);
    EXPECT_FALSE(WaitForUpdaterCalls().empty());
    std::filesystem::remove(calls);

    // Ravolt32 could not replace the files and started the old client
    // again: the same run does not hand the version over a second time.
    portal->ClearRequests();
    EXPECT_EQ(RunJob(), CKVUpdateProgram::Failed);
    EXPECT_EQ(errorText, L"Версия 3.63.0.0 не установлена при прошлой попытке обновления (см. журнал обновления). "
                         L"Следующая попытка при следующем обмене.");
    EXPECT_EQ(UpdateRequests("File"), 0u);
    EXPECT_EQ(portal->OpenSessionCount(), 0u);
    EXPECT_FALSE(std::filesystem::exists(calls));

    // The next exchange tries once more, with the files verified before.
    portal->ClearRequests();
    EXPECT_EQ(RunJob(), CKVUpdateProgram::UpdaterStarted);
    EXPECT_FALSE(WaitForUpdaterCalls().empty());
    EXPECT_EQ(UpdateRequests("File"), 0u);
    std::filesystem::remove(calls);

    // This time the new version was installed: nothing to do, and the record
    // of the hand-over is gone.
    InstallProgram("3.63.0.0");
    EXPECT_EQ(RunJob(), CKVUpdateProgram::NotUpdated);
    EXPECT_EQ(RunJob(), CKVUpdateProgram::NotUpdated);
    EXPECT_FALSE(std::filesystem::exists(dataFolder / "Kolvane-Update.handover"));
    EXPECT_FALSE(std::filesystem::exists(calls));
}

TEST_F(UpdateJobTest, WhatRavoltCouldNotReplaceIsFoundBeforeTheHandOver)
{
    namespace fs = std::filesystem;
    struct Case {
        const char* name;
        std::function<void()> arrange;
        std::function<void()> undo;
        std::wstring problem;
    };
    const std::wstring program = Utf8ToWide(programFolder.string());
    const fs::path outside = m_dir.path() / "elsewhere";
    WriteFileBytes(outside, "outside");
    const std::vector<Case> cases = {
        {"a program file that is a link", [&] { fs::create_symlink(outside, programFolder / "Resources.dat"); },
         [&] { fs::remove(programFolder / "Resources.dat"); },
         L"файл программы не является обычным файлом: " + program + L"/Resources.dat"},
        {"a file in a missing folder", [this] { portal->AddUpdateFile("lib/libkv.so", "a new library", kTime); },
         [this] { portal->RemoveUpdateFile("lib/libkv.so"); }, L"нет папки " + program + L"/lib/"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        c.arrange();
        EXPECT_EQ(RunJob(), CKVUpdateProgram::Failed);
        EXPECT_EQ(errorText, L"Обновление программы невозможно: " + c.problem);
        EXPECT_FALSE(fs::exists(programFolder / "ravolt32.calls"));
        EXPECT_FALSE(fs::exists(dataFolder / "Kolvane-Update.handover"));
        EXPECT_EQ(ReadFileBytes(outside), "outside");
        c.undo();
    }
    // A missing folder is found before anything is downloaded.
    portal->ClearRequests();
    std::filesystem::remove_all(updateFolder);
    portal->AddUpdateFile("lib/libkv.so", "a new library", kTime);
    EXPECT_EQ(RunJob(), CKVUpdateProgram::Failed);
    EXPECT_EQ(errorText, L"Обновление программы невозможно: нет папки " + program + L"/lib/");
    EXPECT_EQ(UpdateRequests("File"), 0u);
    EXPECT_FALSE(fs::exists(updateFolder / "lib"));
}

TEST_F(UpdateJobTest, AProgramFolderTheUserCannotWriteIsFoundBeforeTheHandOver)
{
    ReadOnlyFolder readOnly(programFolder);
    if (!readOnly.ok())
        GTEST_SKIP() << "no way to take write access away here";
    EXPECT_EQ(RunJob(), CKVUpdateProgram::Failed);
    EXPECT_EQ(errorText, L"Обновление программы невозможно: нет права записи в папку " +
                             Utf8ToWide(programFolder.string()) + L"/");
    EXPECT_FALSE(std::filesystem::exists(programFolder / "ravolt32.calls"));
    EXPECT_FALSE(std::filesystem::exists(dataFolder / "Kolvane-Update.handover"));
    // The verified files wait for the next exchange.
    EXPECT_EQ(ReadFileBytes(updateFolder / "kolvane"), newClient);
}

TEST_F(UpdateJobTest, HostileUpdateServicesEndTheUpdateWithinItsLimits)
{
    using Pieces = kv::fakes::HostileUpdateService::Pieces;
    struct Case {
        const char* name;
        Pieces pieces;
        uint64_t listedSize;
        int fileSeconds;
        int stepSeconds;
        const char* reason;
        bool piecesAsked;
    };
    const Case cases[] = {
        {"headers, then nothing", Pieces::kHeadersThenNothing, 1000, 2, 600,
         "превышено время на закачку файла (UpdateFileSeconds).", true},
        {"a byte now and then of a huge file", Pieces::kDrip, 1000000000, 600, 2,
         "превышено время на обновление программы (UpdateStepSeconds).", true},
        {"a size over the limit", Pieces::kEndless, uint64_t{1} << 40, 600, 600,
         "размер файла больше допустимого (1073741824 байт).", false},
        {"more bytes than listed", Pieces::kEndless, 1000, 600, 600,
         "получено больше байт, чем размер файла в списке (1000 байт).", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WriteFileBytes(programFolder / "Kolvane.ini", "[Settings]\nDataFolder=" + dataFolder.string() +
                                                          "\n[Network]\nUpdateFileSeconds=" +
                                                          std::to_string(c.fileSeconds) + "\nUpdateStepSeconds=" +
                                                          std::to_string(c.stepSeconds) + "\n");
        kv::fakes::HostileUpdateService hostile(m_dir.path() / "pki", settings.userCode, WideToUtf8(settings.password),
                                                c.pieces, c.listedSize, std::chrono::milliseconds(300));
        portal->SetUpdateServiceUrl(hostile.BaseUrl());
        const auto started = std::chrono::steady_clock::now();
        EXPECT_EQ(RunJob(), CKVUpdateProgram::Failed);
        // Ended by its limit, not by the tries of the piece requests.
        EXPECT_LT(std::chrono::steady_clock::now() - started,
                  std::chrono::seconds(std::min(c.fileSeconds, c.stepSeconds) + 8));
        EXPECT_EQ(errorText, L"Файлы обновления не получены. " + Utf8ToWide(c.reason) + L" kolvane");
        EXPECT_NE(Log().find(std::string("Закачка файла остановлена: ") + c.reason + " kolvane"), std::string::npos);
        EXPECT_EQ(hostile.FileRequests() > 0, c.piecesAsked);
        EXPECT_EQ(hostile.OpenSessionCount(), 0u);
        EXPECT_FALSE(std::filesystem::exists(updateFolder / "kolvane"));
        EXPECT_FALSE(std::filesystem::exists(updateFolder / "kolvane.tmp"));
        EXPECT_FALSE(std::filesystem::exists(programFolder / "ravolt32.calls"));
    }
}

}  // namespace
