/*
 * Checks that one instance per folder and name can be held, and that a later start passes its text
 * to the holder. The tests share a sequence: a first object acquires and listens, a second on the
 * same folder and name fails to acquire and hands over. The listener callback stores texts in a
 * Received, and the test waits on that before comparing. Two tests also write to the socket
 * directly, as senders the listener must ignore.
 */
#include "app/SingleInstance.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <mutex>
#include <vector>

#include "support/TempDir.h"

using kv::test::TempDir;

namespace {

TEST(SingleInstance, NameIsTheKeccakOfTheLowerCasedPath)
{
    const std::wstring name = GetInstanceName(L"/opt/Kolvane/kolvane");
    // 56 hexadecimal digits are 224 bits, the length of a 28-byte digest.
    EXPECT_EQ(name.size(), 56u);
    EXPECT_EQ(name, GetInstanceName(L"/OPT/kolvane/KOLVANE"));
    EXPECT_NE(name, GetInstanceName(L"/opt/Kolvane2/kolvane"));
    // An empty path gives an empty name, not the digest of empty input.
    EXPECT_EQ(GetInstanceName(L""), L"");
    for (wchar_t c : name)
        EXPECT_TRUE((c >= L'0' && c <= L'9') || (c >= L'a' && c <= L'f'));
}

// Collects texts from the listener callback for the test to wait on; the mutex guards the list
// because the two may run on different threads.
class Received {
public:
    void Add(const std::wstring& text)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_texts.push_back(text);
        m_changed.notify_all();
    }
    std::vector<std::wstring> WaitFor(size_t count)
    {
        // A unique_lock is needed because wait_for releases the mutex while it sleeps, which lets
        // Add get in.
        std::unique_lock<std::mutex> lock(m_mutex);
        // A generous bound so that a lost hand-over fails instead of hanging.
        m_changed.wait_for(lock, std::chrono::seconds(60), [&] { return m_texts.size() >= count; });
        // Pads after a timeout so that callers can index up to count - 1: with one text of three,
        // entries 1 and 2 become the placeholder and the comparison fails without reading out of
        // range.
        if (m_texts.size() < count)
            m_texts.resize(count, L"(not received)");
        return m_texts;
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::vector<std::wstring> m_texts;
};

TEST(SingleInstance, ASecondStartHandsItsTextOver)
{
    TempDir dir;
    const std::wstring name = GetInstanceName(L"/opt/kolvane/kolvane");
    CSingleInstance first(dir.path().string(), name);
    ASSERT_TRUE(first.Acquire()) << first.LastError();
    Received received;
    ASSERT_TRUE(first.Listen([&](const std::wstring& text) { received.Add(text); })) << first.LastError();
    struct stat st {};
    ASSERT_EQ(::stat(first.SocketPath().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    ASSERT_EQ(::stat(first.LockPath().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    // Both objects live in one process, so the lock has to conflict between objects and not only
    // between processes.
    CSingleInstance second(dir.path().string(), name);
    EXPECT_FALSE(second.Acquire());
    EXPECT_TRUE(second.IsRunningElsewhere());
    // An empty text still counts as a message and takes its own place in the list.
    EXPECT_TRUE(second.HandOver(L""));
    EXPECT_TRUE(second.HandOver(L"/home/аптека/отчёт.csv"));
    // A longer text is cut at 256 characters.
    EXPECT_TRUE(second.HandOver(std::wstring(300, L'ж')));
    const auto texts = received.WaitFor(3);
    EXPECT_EQ(texts[0], L"");
    EXPECT_EQ(texts[1], L"/home/аптека/отчёт.csv");
    EXPECT_EQ(texts[2], std::wstring(256, L'ж'));

    // Another executable's instance is not this one.
    CSingleInstance other(dir.path().string(), GetInstanceName(L"/opt/other/kolvane"));
    EXPECT_TRUE(other.Acquire());

    // Once the first ends the slot is free again.
    first.StopListening();
    EXPECT_FALSE(second.HandOver(L"late"));
}

TEST(SingleInstance, AFolderPathLongerThanASocketAddressHolds)
{
    TempDir dir;
    std::filesystem::path folder = dir.path();
    // Each level adds 31 characters with its separator, 186 in all, more than the 108 bytes of
    // sun_path on Linux.
    for (int i = 0; i < 6; ++i)
        folder /= std::string(30, static_cast<char>('a' + i));
    std::filesystem::create_directories(folder);
    const std::wstring name = GetInstanceName(L"/opt/kolvane/kolvane");
    CSingleInstance first(folder.string(), name);
    ASSERT_TRUE(first.Acquire());
    // Guards the premise: with a shorter path the test would pass without reaching the long-path
    // case.
    ASSERT_GT(first.SocketPath().size(), sizeof(sockaddr_un::sun_path));
    Received received;
    ASSERT_TRUE(first.Listen([&](const std::wstring& text) { received.Add(text); })) << first.LastError();
    CSingleInstance second(folder.string(), name);
    EXPECT_FALSE(second.Acquire());
    EXPECT_TRUE(second.HandOver(L"deep")) << second.LastError();
    EXPECT_EQ(received.WaitFor(1)[0], L"deep");
}

// Only as root can the test speak as another user.
TEST(SingleInstance, AnotherUserIsNotHeard)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to connect as another user";
    TempDir dir;
    // The other user must be able to pass through the folder to reach the socket; otherwise
    // connect fails and the user check is never exercised.
    ASSERT_EQ(::chmod(dir.path().c_str(), 0755), 0);
    const std::wstring name = GetInstanceName(L"/opt/kolvane/kolvane");
    CSingleInstance first(dir.path().string(), name);
    ASSERT_TRUE(first.Acquire());
    Received received;
    ASSERT_TRUE(first.Listen([&](const std::wstring& text) { received.Add(text); }));
    // Even with the socket open to everyone, the peer's user is checked.
    ASSERT_EQ(::chmod(first.SocketPath().c_str(), 0666), 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // Filled before the fork, so the child has only system calls left to make.
    std::snprintf(address.sun_path, sizeof(address.sun_path), "%s", first.SocketPath().c_str());
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    // The child leaves through _exit on each path, so it neither runs the destructors of its
    // copies of first and dir nor continues the test.
    if (child == 0) {
        // The group goes first: once setuid has given up root, setgid would be refused.
        if (::setgid(65534) != 0 || ::setuid(65534) != 0)
            ::_exit(3);
        const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        if (fd < 0 || ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0)
            ::_exit(4);
        // The instance may already have closed on us: no SIGPIPE then.
        (void)!::send(fd, "stranger", 8, MSG_NOSIGNAL);
        ::close(fd);
        ::_exit(0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    // Zero proves that the stranger did connect; 3 means the user switch failed, 4 the socket or
    // the connection.
    ASSERT_EQ(WEXITSTATUS(status), 0);
    CSingleInstance second(dir.path().string(), name);
    EXPECT_FALSE(second.Acquire());
    EXPECT_TRUE(second.HandOver(L"own user"));
    // The stranger connected earlier, so had its text been accepted it would be expected here in
    // first place.
    EXPECT_EQ(received.WaitFor(1)[0], L"own user");
}

TEST(SingleInstance, AnOverlongSenderIsNotHeard)
{
    TempDir dir;
    const std::wstring name = GetInstanceName(L"/opt/kolvane/kolvane");
    CSingleInstance first(dir.path().string(), name);
    ASSERT_TRUE(first.Acquire());
    Received received;
    ASSERT_TRUE(first.Listen([&](const std::wstring& text) { received.Add(text); }));
    // Far more bytes than 256 characters can take: dropped, the listener goes on.
    {
        // A raw socket is used because a text given to HandOver arrives cut to 256 characters.
        const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::snprintf(address.sun_path, sizeof(address.sun_path), "%s", first.SocketPath().c_str());
        ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
        // Even at four bytes a character in UTF-8, 256 characters take 1024 bytes, an eighth of
        // this.
        const std::string flood(8192, 'x');
        (void)!::send(fd, flood.data(), flood.size(), MSG_NOSIGNAL);
        ::close(fd);
    }
    CSingleInstance second(dir.path().string(), name);
    EXPECT_FALSE(second.Acquire());
    EXPECT_TRUE(second.HandOver(L"after"));
    const auto texts = received.WaitFor(1);
    // One check covers both halves: the flood left no entry ahead of this text, and the listener
    // still serves the next sender.
    EXPECT_EQ(texts[0], L"after");
}

}  // namespace
