/*
 * Drives the file dialogs and the opening of web addresses and files. The dialog tests put a
 * FakeDesktop in place, queue the user's answers in it and read back the requests it recorded. The
 * launcher tests run real shell scripts instead and learn what happened from files the scripts
 * write. Those files are renamed into place once complete, so a file that exists can be read at
 * once.
 */
#include "shared/FileDialog.h"

#include <gtest/gtest.h>

#include <pthread.h>
#include <sys/wait.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <memory>
#include <thread>

#include "fakes/FakeDesktop.h"
#include "shared/TextConv.h"
#include "shared/WindowHelpers.h"
#include "support/TempDir.h"

using namespace kv::platform;

namespace {

TEST(FileDialog, FiltersInOrderAndTheirText)
{
    CSaveFileDialog dialog;
    EXPECT_EQ(dialog.AddFilter(L"Sql запрос", L"*.sql"), 1);
    EXPECT_EQ(dialog.AddFilter(L"Текстовый файл", L"*.txt"), 2);
    EXPECT_EQ(dialog.GetFilterText(), L"Sql запрос|*.sql|Текстовый файл|*.txt|");
    EXPECT_EQ(dialog.GetFlags(), OFN_HIDEREADONLY | OFN_OVERWRITEPROMPT);
    dialog.Reset();
    EXPECT_EQ(dialog.GetFilterText(), L"");
}

TEST(FileDialog, AskThroughTheSeamAndKeepTheChoiceOnlyOnOk)
{
    kv::test::FakeDesktop desktop;
    CSaveFileDialog dialog;
    dialog.AddFilter(L"Xml файл для СБИС", L"*.xml");
    dialog.AddFilter(L"Универсальный xml файл", L"*.xml");
    dialog.SetDefExt(L".xml");
    dialog.GetInitialFileName() = L"Акт_1.xml";
    dialog.SetFlags(43010);

    // This queues one answer for one call; the second DoModal below finds none left and ends as
    // cancelled.
    desktop.files.AnswerPath(L"/home/user/Акт_1.xml", 2);
    EXPECT_EQ(dialog.DoModal(), IDOK);
    EXPECT_EQ(dialog.GetPathName(), L"/home/user/Акт_1.xml");
    EXPECT_EQ(dialog.GetFileName(), L"Акт_1.xml");
    EXPECT_EQ(dialog.GetFilterIndex(), 2);
    ASSERT_EQ(desktop.files.asked.size(), 1u);
    // This refers into the fake's record, which the next DoModal may grow, so everything read
    // through it is read before that call.
    const FileDialogRequest& asked = desktop.files.asked[0];
    EXPECT_TRUE(asked.save);
    EXPECT_EQ(asked.defaultExtension, L".xml");
    EXPECT_EQ(asked.initialFileName, L"Акт_1.xml");
    EXPECT_EQ(asked.flags, 43010u);
    ASSERT_EQ(asked.filters.size(), 2u);
    EXPECT_EQ(asked.filters[1].first, L"Универсальный xml файл");

    // Cancel empties the path although an earlier call had accepted one.
    EXPECT_EQ(dialog.DoModal(), IDCANCEL);
    EXPECT_EQ(dialog.GetPathName(), L"");
    EXPECT_EQ(dialog.GetFilterIndex(), 0);

    // A dialog that cannot be quotedStarted.
    desktop.files.Answer({-1, L"/ignored", 1});
    // The answer brings a path and a filter index along with -1; only IDOK keeps them.
    EXPECT_EQ(dialog.DoModal(), -1);
    EXPECT_EQ(dialog.GetPathName(), L"");
}

TEST(FileDialog, WithoutADesktopNothingIsShown)
{
    CLoadFileDialog dialog;
    // With no fake in place the result is -1, not IDCANCEL, so a caller can tell a dialog that
    // never opened from one the user closed.
    EXPECT_EQ(dialog.DoModal(), -1);
    EXPECT_FALSE(GetFileDialogs().Ask({}).result == IDOK);
}

TEST(DesktopOpen, OnlyWebAddressesAndExistingFiles)
{
    kv::test::TempDir dir;
    const auto file = dir / "Акт.pdf";
    kv::test::WriteFileBytes(file, "%PDF-");
    const std::wstring path = Utf8ToWide(file.string());
    struct Case {
        std::wstring text;
        eOpenTarget kind;
    };
    // The scheme is matched in either case, and a web address needs a host and no blanks or line
    // breaks. The last entry adds an encoded zero byte to a path that exists: a decoder that cut
    // the text there would find the real file.
    const Case cases[] = {
        {L"https://example.org/a?b=c", eOpenTarget::WebAddress},
        {L"HTTP://example.org", eOpenTarget::WebAddress},
        {path, eOpenTarget::LocalFile},
        {L"file://" + path, eOpenTarget::LocalFile},
        {L"", eOpenTarget::Refused},
        {L"https://", eOpenTarget::Refused},
        {L"https://exa mple.org", eOpenTarget::Refused},
        {L"https://example.org/\n", eOpenTarget::Refused},
        {L"javascript:alert(1)", eOpenTarget::Refused},
        {L"mailto:a@example.org", eOpenTarget::Refused},
        {L"smb://server/share", eOpenTarget::Refused},
        {path + L".missing", eOpenTarget::Refused},
        {Utf8ToWide(dir.path().string()), eOpenTarget::Refused},  // a folder is no file
        {L"file://" + path + L"%00x", eOpenTarget::Refused},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ClassifyOpenTarget(c.text), c.kind) << WideToUtf8(c.text);
}

TEST(DesktopOpen, TheLauncherGetsTheTargetAsItsOnlyArgumentOffTheCallingThread)
{
    kv::test::TempDir dir;
    const auto record = dir / "args";
    const auto launcher = dir / "launcher";
    // printf repeats its format for each argument, so the record holds the argument count and then
    // every argument, each closed by '|'.
    kv::test::WriteFileBytes(launcher, "#!/bin/sh\nprintf '%s|' \"$#\" \"$@\" > \"" + record.string() + ".tmp\" && mv \"" +
                                           record.string() + ".tmp\" \"" + record.string() + "\"\n");
    std::filesystem::permissions(launcher, std::filesystem::perms::owner_all);
    CLauncherOpener opener(launcher.string());
    EXPECT_FALSE(opener.Open(L""));
    EXPECT_FALSE(opener.Open(L"ftp://example.org"));
    EXPECT_TRUE(opener.Open(L"https://example.org/path;x=$(id)"));  // no shell sees it
    for (int i = 0; i < 500 && !std::filesystem::exists(record); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(kv::test::ReadFileBytes(record), "1|https://example.org/path;x=$(id)|");
}

// The threads of the process with the given name.
size_t ThreadsNamed(const std::string& name)
{
    size_t count = 0;
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
        std::string comm = kv::test::ReadFileBytes(task.path() / "comm");
        while (!comm.empty() && comm.back() == '\n')
            comm.pop_back();
        count += comm == name ? 1 : 0;
    }
    return count;
}

// An opener ends with its threads, also with one that still waits for its
// launcher (some launchers wait for the program they started): that launcher
// runs on, left to the desktop.
TEST(DesktopOpen, TheOpenerEndsItsThreadsAndLeavesALauncherStillRunning)
{
    kv::test::TempDir dir;
    const auto started = dir / "started";
    const auto release = dir / "release";
    const auto launcher = dir / "launcher";
    // The launcher also ends when the folder is gone.
    const std::string quotedStarted = "\"" + started.string() + "\"";
    kv::test::WriteFileBytes(launcher, "#!/bin/sh\necho $$ > " + quotedStarted + ".tmp && mv " + quotedStarted +
                                           ".tmp " + quotedStarted + "\nwhile [ ! -e \"" + release.string() +
                                           "\" ] && [ -e " + quotedStarted + " ]; do sleep 0.01; done\n");
    std::filesystem::permissions(launcher, std::filesystem::perms::owner_all);
    // The destructor also runs after a failed ASSERT, so the launcher is not left polling. It is
    // declared after dir and therefore destroyed first, while the folder still exists.
    struct Release {
        std::filesystem::path file;
        ~Release() { kv::test::WriteFileBytes(file, ""); }
    } releaseAtEnd{release};

    // The opener's threads take the name of the thread that opens.
    const std::string name = "kv-opener-test";
    auto opener = std::make_unique<CLauncherOpener>(launcher.string());
    bool opened = false;
    std::thread([&] {
        // Linux hands a thread's name on to the threads it creates and keeps 15 characters of it;
        // this one has 14. The naming thread is joined before the count, so only the opener's own
        // threads still carry the name.
        pthread_setname_np(pthread_self(), name.c_str());
        opened = opener->Open(L"https://example.org/");
    }).join();
    ASSERT_TRUE(opened);
    for (int i = 0; i < 500 && !std::filesystem::exists(started); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    const pid_t pid = std::stoi(kv::test::ReadFileBytes(started));
    EXPECT_EQ(ThreadsNamed(name), 1u);  // waiting for the launcher

    opener.reset();
    // The count follows reset at once, so the destructor has to end the waiting thread before it
    // returns.
    EXPECT_EQ(ThreadsNamed(name), 0u);
    // Signal 0 sends nothing and only asks whether the process exists.
    EXPECT_EQ(::kill(pid, 0), 0);  // still running

    kv::test::WriteFileBytes(release, "");
    int status = 0;
    // The launcher is a child of this process and the opener no longer waits for it, so the test
    // collects it here. Only a wait broken by a signal is repeated.
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
}

TEST(DesktopOpen, ShellOpenGoesThroughTheSeam)
{
    kv::test::FakeDesktop desktop;
    ShellOpen(L"");
    ShellOpen(L"https://example.org");
    ShellOpen(L"/no/such/file.pdf");
    // The empty text shows up in neither list: it is dropped without counting as refused.
    EXPECT_EQ(desktop.opener.Opened(), std::vector<std::wstring>{L"https://example.org"});
    EXPECT_EQ(desktop.opener.Refused(), std::vector<std::wstring>{L"/no/such/file.pdf"});
}

}  // namespace
