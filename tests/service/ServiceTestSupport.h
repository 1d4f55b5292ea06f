// Helpers of the update program's tests: a log in a temporary folder, a
// sending side of the shared-memory queue, and names unique to the test run.
#pragma once

#include <easylogging++.h>
#include <fcntl.h>
#include <semaphore.h>
#include <sys/mman.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>

#include "LogSetup.h"
#include "service/SharedMemQueue.h"
#include "support/TempDir.h"
#include "shared/TextConv.h"

namespace kv::test {

// The logger "default" writes into a temporary folder while the scope lives.
class LogScope {
public:
    LogScope() { m_File = kv::SetupLogging(m_Dir.path() / "data"); }
    ~LogScope() { kv::SilenceLogging(); }
    std::string Text() const
    {
        kv::FlushLog();
        return ReadFileBytes(m_File);
    }

private:
    TempDir m_Dir;
    std::filesystem::path m_File;
};

// A queue base name of this process and test.
inline std::string UniqueQueueName(const char* tag)
{
    return std::string("/KVupdtest-") + tag + "-" + std::to_string(::getpid());
}

// A sender: claims the slot at the senders' index (header word 1), fills it,
// marks it filled and posts the filled semaphore; waits on the available
// semaphore while the slot is taken.
class QueueTestSender {
public:
    explicit QueueTestSender(const std::string& base) : m_Base(base)
    {
        const int fd = ::shm_open((kvqueue::ObjectName(base, "_mem")).c_str(), O_RDWR, 0);
        if (fd < 0)
            return;
        m_Header = ::mmap(nullptr, kvqueue::kHeaderSize, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
        ::close(fd);
        if (m_Header == MAP_FAILED) {
            m_Header = nullptr;
            return;
        }
        m_SlotSize = Load(kvqueue::kSlotSize);
        m_SlotCount = Load(kvqueue::kSlotCount);
        m_PerBlock = Load(kvqueue::kSlotsPerBlock);
        m_BlockBytes = kvqueue::BlockBytes(m_PerBlock, m_SlotSize);
        const int block = ::shm_open((kvqueue::ObjectName(base, "_data_0")).c_str(), O_RDWR, 0);
        if (block < 0)
            return;
        void* view = ::mmap(nullptr, m_BlockBytes, PROT_READ | PROT_WRITE, MAP_SHARED, block, 0);
        ::close(block);
        if (view == MAP_FAILED)
            return;
        m_Block = static_cast<uint8_t*>(view);
        m_Filled = ::sem_open((kvqueue::ObjectName(base, "_evt_filled")).c_str(), 0);
        m_Available = ::sem_open((kvqueue::ObjectName(base, "_evt_avail")).c_str(), 0);
    }
    ~QueueTestSender()
    {
        if (m_Block)
            ::munmap(m_Block, m_BlockBytes);
        if (m_Header)
            ::munmap(m_Header, kvqueue::kHeaderSize);
        if (m_Filled != SEM_FAILED)
            ::sem_close(m_Filled);
        if (m_Available != SEM_FAILED)
            ::sem_close(m_Available);
    }
    bool IsOpen() const { return m_Header && m_Block && m_Filled != SEM_FAILED && m_Available != SEM_FAILED; }

    // Sends the raw bytes; false when no slot became free within the time.
    bool SendRaw(const std::string& bytes, int timeoutMs = 5000)
    {
        if (!IsOpen() || bytes.size() > m_SlotSize || m_SlotCount > m_PerBlock)
            return false;
        const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        for (;;) {
            const uint32_t index = Load(kvqueue::kProducerWord);
            uint32_t* state = States() + index;
            uint32_t expected = kvqueue::kSlotFree;
            if (__atomic_compare_exchange_n(state, &expected, 1u, false, __ATOMIC_SEQ_CST, __ATOMIC_SEQ_CST)) {
                __atomic_store_n(kvqueue::Word(m_Header, kvqueue::kProducerWord), (index + 1) % m_SlotCount,
                                 __ATOMIC_SEQ_CST);
                std::memcpy(m_Block + uint64_t{index} * m_SlotSize, bytes.data(), bytes.size());
                __atomic_store_n(state, kvqueue::kSlotFilled, __ATOMIC_SEQ_CST);
                ::sem_post(m_Filled);
                return true;
            }
            if (std::chrono::steady_clock::now() >= until)
                return false;
            __atomic_add_fetch(kvqueue::Word(m_Header, kvqueue::kWaitingProducers), 1, __ATOMIC_SEQ_CST);
            timespec ts{};
            ::clock_gettime(CLOCK_MONOTONIC, &ts);
            ts.tv_nsec += 50 * 1000000;
            if (ts.tv_nsec >= 1000000000) {
                ts.tv_sec += 1;
                ts.tv_nsec -= 1000000000;
            }
            ::sem_clockwait(m_Available, CLOCK_MONOTONIC, &ts);
            __atomic_sub_fetch(kvqueue::Word(m_Header, kvqueue::kWaitingProducers), 1, __ATOMIC_SEQ_CST);
        }
    }
    // A type 0 message with the text.
    bool SendText(const std::string& text, int timeoutMs = 5000)
    {
        std::string bytes(8, '\0');
        bytes += text;
        return SendRaw(bytes, timeoutMs);
    }
    void SetStopBit() { __atomic_or_fetch(kvqueue::Word(m_Header, kvqueue::kFlags), kvqueue::kFlagStop, __ATOMIC_SEQ_CST); }
    uint32_t Load(unsigned word) const { return __atomic_load_n(kvqueue::Word(m_Header, word), __ATOMIC_SEQ_CST); }
    // Any value in a header word, as a faulty or hostile sender may write.
    void Store(unsigned word, uint32_t value) { __atomic_store_n(kvqueue::Word(m_Header, word), value, __ATOMIC_SEQ_CST); }
    void PostFilled() { ::sem_post(m_Filled); }

private:
    uint32_t* States() const
    {
        return reinterpret_cast<uint32_t*>(m_Block + (m_BlockBytes - uint64_t{m_PerBlock} * 4));
    }

    std::string m_Base;
    void* m_Header = nullptr;
    uint8_t* m_Block = nullptr;
    uint64_t m_BlockBytes = 0;
    uint32_t m_SlotSize = 0;
    uint32_t m_SlotCount = 0;
    uint32_t m_PerBlock = 0;
    sem_t* m_Filled = SEM_FAILED;
    sem_t* m_Available = SEM_FAILED;
};

}  // namespace kv::test
