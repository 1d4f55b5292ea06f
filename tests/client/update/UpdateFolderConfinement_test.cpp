// The update folder "Kolvane-Update/" receives and loses files only beneath
// itself: a linked subfolder leads nowhere. And a program file may not take
// the name of the update's own files.
#include <gtest/gtest.h>

#include <filesystem>

#include "client/update/UpdateTestSupport.h"
#include "shared/FileReplacement.h"

namespace {

using kv::test::ReadFileBytes;
using kv::test::WriteFileBytes;
namespace fs = std::filesystem;

constexpr const char* kTime = "2024-03-01T10:00:00";

class UpdateFolderConfinement : public kv::test::UpdateTest {
protected:
    void TearDown() override
    {
        kv::files::UseOpenat2(true);
        kv::test::UpdateTest::TearDown();
    }
};

}  // namespace

// With "lib" a link to a folder outside, neither the download of
// "lib/evil-sym.txt" nor the removal of a stale "lib/stale.so" reaches it;
// with openat2 and with the walk part by part alike. (A link there before the
// list is taken is removed with the rest of what the list does not name: this
// one comes after.)
TEST_F(UpdateFolderConfinement, ALinkedSubfolderReceivesNothingAndLosesNothing)
{
    portal->AddUpdateFile("lib/evil-sym.txt", "evil", kTime);
    portal->AddUpdateFile("lib/stale.so", "the listed bytes", kTime);
    for (const bool openat2 : {true, false}) {
        SCOPED_TRACE(openat2 ? "openat2" : "part by part");
        kv::files::UseOpenat2(openat2);
        const fs::path outside = m_dir.path() / (openat2 ? "outside-1" : "outside-2");
        fs::remove_all(updateFolder);
        fs::create_directories(updateFolder);
        fs::create_directories(outside);
        WriteFileBytes(outside / "stale.so", "not the listed bytes");

        CKVUpdate* update = service->GetUpdate();
        update->SetFoldersFromAppPaths();
        update->FilesInfo.Clear();
        service->SetUpdateServiceUrl(portal->UpdateServiceBaseUrl());
        service->SetBaseSelector(1);
        ASSERT_TRUE(service->LogInIfNeeded());
        ASSERT_TRUE(service->FileList());
        fs::create_symlink(outside, updateFolder / "lib");
        service->CompareFilesListsAndCheckFiles();
        service->DownloadFiles();

        EXPECT_FALSE(fs::exists(outside / "evil-sym.txt"));
        EXPECT_EQ(ReadFileBytes(outside / "stale.so"), "not the listed bytes");
        for (const char* name : {"lib/evil-sym.txt", "lib/stale.so"}) {
            const CKVUpdateFileItem* item = update->FilesInfo.FindByName(name);
            ASSERT_NE(item, nullptr) << name;
            EXPECT_FALSE(item->isDownloadCopmplete) << name;
        }
        EXPECT_TRUE(fs::is_symlink(updateFolder / "lib"));
        service->LogOut();
    }
    EXPECT_NE(Log().find("Не удалось сохранить файл обновления: "), std::string::npos);
}

// "updateinfo.dat" is the description handed to Ravolt32 in the update
// folder, "kolvane-update.journal" the replacement's journal in the program
// folder: a list naming either is refused whole, with a text that says why.
TEST_F(UpdateFolderConfinement, AListNamingTheUpdatesOwnFilesIsRefused)
{
    CKVUpdate* update = service->GetUpdate();
    ASSERT_TRUE(update->ParseFilesList("[{\"FileName\":\"kolvane\",\"SizeByte\":1}]"));
    for (const char* name : {"updateinfo.dat", "UpdateInfo.DAT", ".\\\\updateinfo.dat", "kolvane-update.journal"}) {
        SCOPED_TRACE(name);
        const std::string list = std::string("[{\"FileName\":\"kolvane\",\"SizeByte\":1},{\"FileName\":\"") + name +
                                 "\",\"SizeByte\":4}]";
        EXPECT_FALSE(update->ParseFilesList(list));
        EXPECT_EQ(update->ServerFilesInfo.Size(), 1u);
        std::string normal = name;
        EXPECT_FALSE(ConfineUpdateFileName(normal));
    }
    // The same name in a subfolder collides with nothing.
    EXPECT_TRUE(update->ParseFilesList("[{\"FileName\":\"doc/updateinfo.dat\",\"SizeByte\":1}]"));
    EXPECT_NE(Log().find("ParseFilesList: Список файлов обновления отклонён: имя файла программы занято самим "
                         "обновлением: updateinfo.dat"),
              std::string::npos);
}
