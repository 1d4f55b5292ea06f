// The update files against the fake update service: which files are fetched,
// the piece-by-piece download with its retries, the MD5 check, and the same
// from a LAN server.
#include <gtest/gtest.h>

#include "client/update/UpdateTestSupport.h"
#include "support/FileModes.h"

namespace {

using kv::fakes::FakePortal;
using kv::test::ReadFileBytes;
using kv::test::WriteFileBytes;

constexpr const char* kTime = "2024-03-01T10:00:00";

class UpdateFilesTest : public kv::test::UpdateTest {
protected:
    void SetUp() override
    {
        UpdateTest::SetUp();
        update = service->GetUpdate();
        update->SetFoldersFromAppPaths();
    }

    // Logged in at the update service, as the update job leaves the client.
    void LogInAtUpdateService()
    {
        service->SetUpdateServiceUrl(portal->UpdateServiceBaseUrl());
        service->SetBaseSelector(1);
        ASSERT_TRUE(service->LogInIfNeeded());
    }

    CKVUpdateFileItem* Listed(const std::string& name) { return update->FilesInfo.FindByName(name); }

    CKVUpdate* update = nullptr;
};

TEST_F(UpdateFilesTest, OnlyFilesThatDifferFromTheInstalledOnesAreFetched)
{
    const std::string same = "installed and listed alike";
    portal->AddUpdateFile("same.so", same, kTime);
    InstallFile("same.so", same, kTime);
    portal->AddUpdateFile("newer.so", "new bytes", "2024-03-02T10:00:00");
    InstallFile("newer.so", "old bytes", kTime);
    portal->AddUpdateFile("new.so", "a file not installed yet", kTime);
    portal->AddUpdateFile("Kolvane.DAT", "case", kTime);
    InstallFile("kolvane.dat", "case", kTime);
    const std::string fetched = "fetched in an earlier run";
    portal->AddUpdateFile("ready.so", fetched, kTime);
    WriteFileBytes(updateFolder / "ready.so", fetched);
    portal->AddUpdateFile("stale.so", "the listed bytes", kTime);
    WriteFileBytes(updateFolder / "stale.so", "a copy of other bytes");
    // A file the server no longer lists leaves the description.
    CKVUpdateFileItem dropped;
    dropped.FileName = "dropped.so";
    update->FilesInfo.AddUpdateFileItem(dropped);

    LogInAtUpdateService();
    ASSERT_TRUE(service->FileList());
    EXPECT_EQ(update->FilesInfo.Size(), 6u);
    EXPECT_EQ(Listed("dropped.so"), nullptr);

    const CKVUpdateFileItem* s = Listed("same.so");
    EXPECT_FALSE(s->isUpdate);
    EXPECT_TRUE(s->isDownloadCopmplete);
    // The name takes its letter case from the disk.
    ASSERT_NE(Listed("kolvane.dat"), nullptr);
    EXPECT_EQ(Listed("kolvane.dat")->FileName, "kolvane.dat");
    EXPECT_FALSE(Listed("kolvane.dat")->isUpdate);
    for (const char* name : {"newer.so", "new.so", "stale.so"}) {
        EXPECT_TRUE(Listed(name)->isUpdate) << name;
        EXPECT_FALSE(Listed(name)->isDownloadCopmplete) << name;
        EXPECT_EQ(Listed(name)->MD5.size(), 32u) << name;
    }
    EXPECT_TRUE(Listed("ready.so")->isUpdate);
    EXPECT_TRUE(Listed("ready.so")->isDownloadCopmplete);
    EXPECT_FALSE(std::filesystem::exists(updateFolder / "stale.so"));

    service->DownloadFiles();
    EXPECT_EQ(UpdateFolderFiles(), (std::vector<std::string>{"new.so", "newer.so", "ready.so", "stale.so"}));
    EXPECT_EQ(ReadFileBytes(updateFolder / "newer.so"), "new bytes");
    EXPECT_EQ(ReadFileBytes(updateFolder / "ready.so"), fetched);
    for (const auto& item : update->FilesInfo.Items())
        EXPECT_TRUE(item->isDownloadCopmplete) << item->FileName;
    EXPECT_TRUE(update->CheckUpdate());
    // Installed files alike and the copy of the earlier run were not asked for.
    for (const auto& r : portal->Requests()) {
        if (r.path == "/upd/File") {
            const std::string name = r.target.substr(r.target.find("fileName=") + 9);
            EXPECT_TRUE(name.rfind("new", 0) == 0 || name.rfind("stale", 0) == 0) << r.target;
        }
    }
}

TEST_F(UpdateFilesTest, ADownloadComesPieceByPieceIntoAPrivateFile)
{
    std::string bytes;
    for (int i = 0; i < 1000; ++i)
        bytes += static_cast<char>(i * 7);
    const std::string name = "sub/Справка & отчёт.pdf";
    portal->AddUpdateFile(name, bytes, kTime);
    portal->AddUpdateFile("empty.txt", "", kTime);
    portal->SetUpdatePieceSize(64);
    std::vector<std::pair<uint64_t, uint64_t>> progress;
    service->SigProgress.connect([&](uint64_t done, uint64_t total, std::string) { progress.emplace_back(done, total); });

    LogInAtUpdateService();
    ASSERT_TRUE(service->FileList());
    kv::test::ScopedUmask open(0);
    service->DownloadFiles();

    const auto file = updateFolder / "sub" / "Справка & отчёт.pdf";
    EXPECT_EQ(ReadFileBytes(file), bytes);
    EXPECT_EQ(kv::test::ModeOf(file), 0600);
    EXPECT_EQ(kv::test::ModeOf(updateFolder / "sub"), 0700);
    EXPECT_TRUE(std::filesystem::exists(updateFolder / "empty.txt"));
    EXPECT_EQ(UpdateFolderFiles().size(), 2u);  // no temporary file is left
    EXPECT_EQ(Listed(name)->TempFileName, "Справка & отчёт.pdf.tmp");
    // 16 pieces of 64 bytes; the empty file is asked for once.
    EXPECT_EQ(UpdateRequests("File"), 17u);
    for (const auto& r : portal->Requests()) {
        if (r.path == "/upd/File" && r.target.find("empty") == std::string::npos) {
            EXPECT_EQ(r.target.rfind("/upd/File?fileName=sub%2F%D0%A1", 0), 0u) << r.target;
        }
    }
    ASSERT_FALSE(progress.empty());
    EXPECT_EQ(progress.front(), std::make_pair(uint64_t{0}, uint64_t{1000}));
    EXPECT_EQ(progress.back(), std::make_pair(uint64_t{1000}, uint64_t{1000}));
}

TEST_F(UpdateFilesTest, FailedPiecesAreAskedForAgainUpToTenTimesInARow)
{
    using Fault = FakePortal::PieceFault;
    const std::string bytes = "0123456789abcdefghij";
    portal->SetUpdatePieceSize(8);
    const struct {
        const char* what;
        std::vector<Fault> faults;
        bool complete;
        size_t requests;
    } cases[] = {
        {"ten errors in a row", std::vector<Fault>(10, Fault::kHttpError), true, 3 + 10},
        {"eleven errors in a row", std::vector<Fault>(11, Fault::kHttpError), false, 11},
        {"an empty piece and a broken answer", {Fault::kEmpty, Fault::kBadBson}, true, 3 + 2},
        {"ten empty pieces", std::vector<Fault>(10, Fault::kEmpty), true, 3 + 10},
        // A service that keeps sending nothing does not keep the client asking.
        {"eleven empty pieces", std::vector<Fault>(11, Fault::kEmpty), false, 11},
        {"eleven broken answers", std::vector<Fault>(11, Fault::kBadBson), false, 11},
    };
    LogInAtUpdateService();
    for (const auto& c : cases) {
        portal->AddUpdateFile("f.bin", bytes, kTime);
        std::filesystem::remove(updateFolder / "f.bin");
        update->FilesInfo.Clear();
        ASSERT_TRUE(service->FileList());
        portal->QueuePieceFaults("f.bin", c.faults);
        portal->ClearRequests();
        service->DownloadFiles();
        EXPECT_EQ(Listed("f.bin")->isDownloadCopmplete, c.complete) << c.what;
        EXPECT_EQ(UpdateRequests("File"), c.requests) << c.what;
        EXPECT_EQ(UpdateFolderFiles(), c.complete ? std::vector<std::string>{"f.bin"} : std::vector<std::string>{})
            << c.what;
    }
    // The eleven failures of a piece that comes after good ones end the
    // download too, with the temporary file deleted.
    portal->AddUpdateFile("g.bin", bytes, kTime);
    update->FilesInfo.Clear();
    ASSERT_TRUE(service->FileList());
    portal->QueuePieceFaults("g.bin", {});
    portal->SetFault("File", FakePortal::Fault::Http(503, "busy"));
    service->DownloadFile(Listed("g.bin"));
    EXPECT_FALSE(Listed("g.bin")->isDownloadCopmplete);
    EXPECT_FALSE(std::filesystem::exists(updateFolder / "g.bin.tmp"));
    EXPECT_NE(Log().find("try count=11 try max=10"), std::string::npos);
}

TEST_F(UpdateFilesTest, BytesThatFailTheirMd5AreKeptUnderNoName)
{
    portal->AddUpdateFile("lib.so", "the right bytes", kTime);
    portal->SetServedBytes("lib.so", "the wrong bytes");
    LogInAtUpdateService();
    ASSERT_TRUE(service->FileList());
    service->DownloadFiles();
    EXPECT_FALSE(Listed("lib.so")->isDownloadCopmplete);
    EXPECT_TRUE(Listed("lib.so")->isUpdate);
    EXPECT_TRUE(UpdateFolderFiles().empty());
    EXPECT_FALSE(update->CheckUpdate());

    // The next run fetches it again.
    portal->SetServedBytes("lib.so", "the right bytes");
    service->DownloadFiles();
    EXPECT_TRUE(Listed("lib.so")->isDownloadCopmplete);
    EXPECT_EQ(ReadFileBytes(updateFolder / "lib.so"), "the right bytes");

    // A copy from before gives way only to a verified one.
    for (const std::string other : {"other bytes", "THE RIGHT BYTES"}) {
        Listed("lib.so")->isDownloadCopmplete = false;
        portal->SetServedBytes("lib.so", other);
        service->DownloadFiles();
        EXPECT_FALSE(Listed("lib.so")->isDownloadCopmplete);
        EXPECT_EQ(UpdateFolderFiles(), std::vector<std::string>{"lib.so"});
        EXPECT_EQ(ReadFileBytes(updateFolder / "lib.so"), "the right bytes");
    }
}

TEST_F(UpdateFilesTest, ChecksumAnswersFillTheMd5OnlyWhenReadable)
{
    portal->AddUpdateFile("a.so", "abc", kTime);
    LogInAtUpdateService();
    ASSERT_TRUE(service->FileList());
    EXPECT_EQ(Listed("a.so")->MD5, "900150983cd24fb0d6963f7d28e17f72");

    // A failed checksum request leaves the MD5 as it was.
    Listed("a.so")->MD5 = "kept";
    portal->SetFault("FileCheckSum", FakePortal::Fault::Malformed());
    service->FileCheckSum(Listed("a.so"));
    EXPECT_EQ(Listed("a.so")->MD5, "kept");
    portal->SetFault("FileCheckSum", FakePortal::Fault::Http(500, "down"));
    service->FileCheckSum(Listed("a.so"));
    EXPECT_EQ(Listed("a.so")->MD5, "kept");
    // Only files to fetch are asked for.
    portal->ClearFaults();
    portal->ClearRequests();
    Listed("a.so")->isDownloadCopmplete = true;
    service->FetchAllFileCheckSums();
    EXPECT_EQ(UpdateRequests("FileCheckSum"), 0u);
}

TEST_F(UpdateFilesTest, RequestFailuresAreReportedAsFailures)
{
    LogInAtUpdateService();
    portal->SetFault("UpdateSettings", FakePortal::Fault::Http(500, "down"));
    EXPECT_FALSE(service->UpdateSettings());
    EXPECT_TRUE(service->IsFailed());
    std::string key;
    uint8_t xKey = 0;
    std::string appToRun;
    EXPECT_FALSE(service->GetUpdateKeyPart(key, xKey, appToRun));  // nothing known yet
    portal->SetUpdateSettingsAnswer(FakePortal::UpdateSettingsJson(3, 63, 0, 0));
    portal->ClearFaults();
    update->Key = "key read from the description";
    EXPECT_TRUE(service->UpdateSettings());
    EXPECT_EQ(update->AssignedVersion.ToString(), "3.63.0.0");
    ASSERT_TRUE(service->GetUpdateKeyPart(key, xKey, appToRun));
    EXPECT_EQ(key, "key read from the description");

    portal->AddUpdateFile("a.so", "abc", kTime);
    ASSERT_TRUE(service->FileList());
    portal->SetFault("FileList", FakePortal::Fault::Malformed());
    EXPECT_FALSE(service->FileList());
    EXPECT_EQ(update->ServerFilesInfo.Size(), 1u);  // as it was
    portal->ClearFaults();
    portal->AddUpdateFile("../../.profile", "x", kTime);
    EXPECT_FALSE(service->FileList());
    EXPECT_EQ(update->ServerFilesInfo.Size(), 1u);
    EXPECT_FALSE(std::filesystem::exists(dataFolder / ".profile"));
}

TEST_F(UpdateFilesTest, OnALanClientEverythingComesFromTheLanServer)
{
    kv::test::FakeLanUpdateClient lan;
    lan.settings.m_AssignedVersion = 0x0003003F00000000ull;
    lan.settings.m_AppToRun = "/usr/bin/anything";
    lan.settings.m_Key = "key of the update";
    lan.settings.m_xKey = 1;
    lan.files["sub\\lib.so"] = {"LAN bytes of the library", kv::test::IsoSeconds(kTime)};
    lan.files["same.so"] = {"same", kv::test::IsoSeconds(kTime)};
    InstallFile("same.so", "same", kTime);
    g_pNetClient = &lan;
    settings.netClientActive = true;
    service->ApplyProxySettings();
    g_pNetClient = nullptr;
    ASSERT_TRUE(service->LogInIfNeeded());

    std::string key;
    uint8_t xKey = 0;
    std::string appToRun;
    EXPECT_FALSE(service->GetUpdateKeyPart(key, xKey, appToRun));
    EXPECT_TRUE(service->UpdateSettings());
    EXPECT_EQ(update->AssignedVersion.ToString(), "3.63.0.0");
    EXPECT_EQ(update->AppToRun, "kolvane");
    // The key part is published for this workstation's own LAN server.
    ASSERT_TRUE(service->GetUpdateKeyPart(key, xKey, appToRun));
    EXPECT_EQ(key, "key of the update");
    EXPECT_EQ(xKey, 1);
    EXPECT_EQ(appToRun, "kolvane");
    ASSERT_TRUE(service->FileList());
    ASSERT_NE(Listed("sub/lib.so"), nullptr);
    EXPECT_TRUE(Listed("sub/lib.so")->isUpdate);
    EXPECT_FALSE(Listed("same.so")->isUpdate);

    lan.failPieces = 10;
    service->DownloadFiles();
    EXPECT_EQ(ReadFileBytes(updateFolder / "sub" / "lib.so"), "LAN bytes of the library");
    EXPECT_EQ(lan.pieceRequests, 10 + 8);
    EXPECT_TRUE(portal->Requests().empty());

    // A LAN server's name that leaves the folder refuses the whole list.
    lan.files["../x"] = {"x", 0};
    EXPECT_FALSE(service->FileList());
    lan.settingsAnswer = false;
    EXPECT_FALSE(service->UpdateSettings());
    settings.netClientActive = false;
}

}  // namespace
