/*
 * Checks memory blocks that can be closed to access and containers built on the zeroing allocator.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include "platform/SecureMemory.h"

namespace {

using kv::platform::LockedBlock;

TEST(LockedBlock, PagesFilledWithRandomBytes)
{
    LockedBlock block;
    EXPECT_TRUE(block.empty());
    EXPECT_FALSE(block.Protect());
    ASSERT_TRUE(block.Allocate(100));
    // Sizes round up to whole units: 100 bytes take one, and one byte over a unit takes two.
    EXPECT_EQ(block.size(), kv::platform::AllocationGranularity());
    EXPECT_FALSE(std::all_of(block.data(), block.data() + block.size(), [](uint8_t b) { return b == 0; }));
    ASSERT_TRUE(block.Allocate(kv::platform::AllocationGranularity() + 1));
    EXPECT_EQ(block.size(), 2 * kv::platform::AllocationGranularity());
    block.Release();
    EXPECT_TRUE(block.empty());
}

TEST(LockedBlockDeathTest, AProtectedBlockCannotBeRead)
{
    LockedBlock block;
    ASSERT_TRUE(block.Allocate(64));
    block.data()[0] = 7;
    ASSERT_TRUE(block.Protect());
    EXPECT_TRUE(block.isProtected());
    // The read runs in a child process, so the block here stays protected and can be reopened. The
    // volatile keeps the compiler from dropping the unused read.
    EXPECT_DEATH(
        {
            volatile uint8_t value = block.data()[0];
            (void)value;
        },
        "");
    ASSERT_TRUE(block.Unprotect());
    EXPECT_EQ(block.data()[0], 7);
}

TEST(ZeroingAllocator, StringsAndBytesWork)
{
    kv::platform::ZeroingBytes bytes(100, 1);
    // Growing past the first 100 bytes forces a reallocation.
    bytes.resize(1000, 2);
    EXPECT_EQ(bytes[999], 2);
    esapi::SecureStringW wide(L"Пароль");
    wide += L" длинный, чтобы жить в куче";
    EXPECT_EQ(wide, std::wstring(L"Пароль длинный, чтобы жить в куче"));
    std::string plain = "secret";
    kv::platform::WipeString(plain);
    EXPECT_TRUE(plain.empty());
}

}  // namespace
