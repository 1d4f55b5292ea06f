#include "shared/ExactIo.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <thread>

#include "support/TempDir.h"

namespace {

std::string Pattern(size_t size)
{
    std::string bytes(size, '\0');
    for (size_t i = 0; i < size; ++i)
        bytes[i] = static_cast<char>(i * 7 + i / 251);
    return bytes;
}

// What each read gives: the bytes asked for, or false with the reason. A
// file that ends before the count is an error, never the end of the data.
TEST(ExactIo, ReadsExactlyTheCountOrFailsWithTheReason)
{
    kv::test::TempDir dir;
    const std::string bytes = Pattern(100000);
    const auto file = dir.path() / "file";
    {
        const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        ASSERT_GE(fd, 0);
        ASSERT_TRUE(WriteExact(fd, bytes.data(), bytes.size()));
        ASSERT_EQ(::close(fd), 0);
    }
    struct Case {
        const char* name;
        std::string path;
        size_t count;
        bool read;
        int error;
    };
    const Case cases[] = {
        {"the whole file", file.string(), bytes.size(), true, 0},
        {"a part", file.string(), 4096, true, 0},
        {"nothing", file.string(), 0, true, 0},
        {"one byte past the end", file.string(), bytes.size() + 1, false, EIO},
        {"a folder", dir.path().string(), 10, false, EISDIR},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const int fd = ::open(c.path.c_str(), O_RDONLY);
        ASSERT_GE(fd, 0);
        std::string got(c.count, '\0');
        errno = 0;
        EXPECT_EQ(ReadExact(fd, got.data(), got.size()), c.read);
        if (c.read)
            EXPECT_EQ(got, bytes.substr(0, c.count));
        else
            EXPECT_EQ(errno, c.error);
        ::close(fd);
    }
}

// A pipe takes a large write in short pieces: every byte arrives in order.
// A device that is full fails the write with its reason.
TEST(ExactIo, WritesEveryByteThroughShortWritesAndFailsOnAFullDevice)
{
    int pipeFds[2];
    ASSERT_EQ(::pipe(pipeFds), 0);
    const std::string bytes = Pattern(1 << 20);
    std::string got(bytes.size(), '\0');
    bool read = false;
    std::thread reader([&] { read = ReadExact(pipeFds[0], got.data(), got.size()); });
    EXPECT_TRUE(WriteExact(pipeFds[1], bytes.data(), bytes.size()));
    reader.join();
    EXPECT_TRUE(read);
    EXPECT_EQ(got, bytes);
    ::close(pipeFds[0]);
    ::close(pipeFds[1]);

    const int full = ::open("/dev/full", O_WRONLY);
    ASSERT_GE(full, 0);
    errno = 0;
    EXPECT_FALSE(WriteExact(full, bytes.data(), 10));
    EXPECT_EQ(errno, ENOSPC);
    ::close(full);
}

}  // namespace
