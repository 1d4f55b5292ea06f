// The update service's message queue between processes of this machine:
// POSIX shared memory (a 48-byte header and blocks of fixed-size slots) and
// named semaphores, all named from one base name.
//
//   base + "_mem"          header, 12 little-endian 32-bit words (below)
//   base + "_sig"          marker; the listener holds an exclusive lock on it
//                          while it runs, so a second listener is refused
//   base + "_data_" + i    block i: its slots' data, then one state word a slot
//   base + "_evt_filled"   posted by a sender after filling a slot
//   base + "_evt_avail"    posted by the listener after freeing a slot while
//                          senders wait for one
//
// Header words: 0 slot count, 1 the senders' word, 2 read index, 3 waiting
// senders, 4 waiting listeners, 5 slots per block, 6 slot size, 7 block data
// size, 8 block reserve, 9 spare, 10 flags (bit 0 stop, bit 1 created by the
// listener). Slot states: 0 free, 2 filled, 3 being read; other values belong
// to the senders. A message: a 32-bit word the listener does not read, the
// 32-bit type, then the body; type 0 carries a narrow text.
//
// Each name ends with ".u" and the listener's user id, so the queues of
// different users stay apart (one account cannot hold another's names).
//
// Every object is created with O_EXCL and mode 0600: only the user who runs
// the listener can send. A leftover object of the same user (a listener that
// died) is removed first; one of another user is refused. Shutting the queue
// down sets the stop bit and posts each semaphore once for every party
// waiting on it, so every wait ends at once.
//
// What a sender writes is checked before the listener uses it: the read
// index against the slot count (an index outside is set back to 0), the
// waiting counters against the listener's own waiting threads and
// kMaxWaitingSenders, and the size of every object against the layout before
// it is mapped and before each use (a shrunk object ends the queue instead of
// a fault). The semaphores are checked before each use too: their file must
// keep its size and every byte past the counter must stay as created (the C
// library aborts the process on a semaphore whose flags were overwritten), so
// a damaged semaphore ends the queue and the listener still removes its
// objects. A wake-up that finds no message takes the posts that piled up
// (at most kMaxDrainedPosts), so a flood of posts costs a few wake-ups, not
// one each.
#pragma once

#include <semaphore.h>

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

inline constexpr const char kUpdateQueueBaseName[] = "/KVupd{6171079A-819B-4FE7-9EA9-C55682639339}";

namespace kvqueue {
enum HeaderWord : unsigned {
    kSlotCount = 0,
    kProducerWord = 1,
    kReadIndex = 2,
    kWaitingProducers = 3,
    kWaitingConsumers = 4,
    kSlotsPerBlock = 5,
    kSlotSize = 6,
    kBlockDataSize = 7,
    kBlockReserve = 8,
    kSpare = 9,
    kFlags = 10,
};
inline constexpr uint32_t kHeaderSize = 48;
inline constexpr uint32_t kFlagStop = 1;
inline constexpr uint32_t kFlagCreatedByListener = 2;
inline constexpr uint32_t kSlotFree = 0;
inline constexpr uint32_t kSlotFilled = 2;
inline constexpr uint32_t kSlotReading = 3;
inline constexpr uint32_t kMessageHeaderSize = 8;
// The most senders a shutdown wakes.
inline constexpr uint32_t kMaxWaitingSenders = 256;
// The most surplus posts one wake-up of a listener takes off the semaphore.
inline constexpr uint32_t kMaxDrainedPosts = 65536;

// Bytes of a block mapping: the slots' data rounded up to 4, then the states.
inline uint64_t BlockBytes(uint32_t slotsPerBlock, uint32_t slotSize)
{
    const uint64_t data = (uint64_t{slotsPerBlock} * slotSize + 3) & ~uint64_t{3};
    return data + uint64_t{slotsPerBlock} * 4;
}

// The header word, read and written atomically in the shared mapping.
inline uint32_t* Word(void* header, unsigned index)
{
    return static_cast<uint32_t*>(header) + index;
}

// The name of the queue's object with the suffix for this process's user:
// base + suffix + ".u" + the effective user id.
std::string ObjectName(const std::string& base, const char* suffix);

// Where the file of a named object lives ("/dev/shm/<name>" or
// "/dev/shm/sem.<name>").
std::string ShmObjectPath(const std::string& name);
std::string SemaphoreObjectPath(const std::string& name);
}  // namespace kvqueue

// A stop request seen by a queue wait: the caller's stop "event".
class CStopEvent {
public:
    void Set();
    void Reset();
    bool IsSet() const { return m_Set.load(); }
    // Waits up to the time for the event; true when it is set.
    bool WaitFor(int milliseconds);

private:
    std::atomic<bool> m_Set{false};
    std::mutex m_Lock;
    std::condition_variable m_Changed;
};

class CSharedMemQueue {
public:
    static constexpr int kReceiveTimeoutMs = 15000;
    // The longest single wait on the semaphore within a receive.
    static constexpr int kWaitSliceMs = 250;

    CSharedMemQueue() = default;
    ~CSharedMemQueue() { Close(); }
    CSharedMemQueue(const CSharedMemQueue&) = delete;
    CSharedMemQueue& operator=(const CSharedMemQueue&) = delete;

    // The base name of the objects (kUpdateQueueBaseName unless changed);
    // takes effect at the next Create.
    void SetBaseName(const std::string& name) { m_BaseName = name; }
    const std::string& GetBaseName() const { return m_BaseName; }

    // Creates the listening side; false (and nothing left behind) when an
    // object cannot be created or mapped, another user's object is in the
    // way, or another listener holds the queue.
    bool Create(uint32_t slotSize, uint32_t slotCount);
    // Waits up to kReceiveTimeoutMs (or the time given) for a message; the
    // slot's data and state word, or null when the wait timed out, the queue
    // is stopping or the caller's stop event is set. The caller copies the
    // data and frees the slot.
    uint8_t* Receive(const CStopEvent* stop, uint32_t*& stateWord, int timeoutMs = kReceiveTimeoutMs);
    // State word := free; wakes a sender waiting for a slot.
    void FreeSlot(uint32_t* stateWord);
    // Sets the stop bit and wakes every waiting party.
    void StopAll();
    // Wakes the listeners waiting in this queue (after the caller has set its
    // stop event).
    void WakeListeners();
    bool IsStopFlagSet() const;
    // Unmaps, closes and removes every object; IsOpen() becomes false.
    void Close();

    bool IsOpen() const { return m_Open; }
    uint32_t GetSlotSize() const { return m_SlotSize; }
    void* GetHeader() const { return m_Header; }

private:
    bool MapBlocksUpTo(uint32_t blockIndex);
    bool WaitForSlot(uint32_t& index, const CStopEvent* stop, int64_t& budgetMs);
    std::string Name(const char* suffix) const { return kvqueue::ObjectName(m_BaseName, suffix); }
    // False (after one Error line, and the queue no longer open) when an
    // object has shrunk below its layout.
    bool Intact();
    bool HeaderIntact() const;

    // A named semaphore with the descriptor of its file and its bytes past
    // the counter as they were created.
    struct Semaphore {
        sem_t* handle = SEM_FAILED;
        int fd = -1;
        unsigned char flags[sizeof(sem_t) - 8] = {};
    };
    bool OpenSemaphore(Semaphore& semaphore, const char* suffix);
    void CloseSemaphore(Semaphore& semaphore, const char* suffix);
    bool SemaphoreIntact(const Semaphore& semaphore) const;
    // Posts the times when the semaphore is whole (else ends the queue).
    void Post(const Semaphore& semaphore, uint32_t times);
    // Ends the queue with one Error line naming what happened to which object.
    void Break(const char* what, const char* how);

    struct Block {
        void* view = nullptr;
        uint64_t bytes = 0;
        uint32_t* states = nullptr;
        std::string name;
        int fd = -1;
    };

    std::string m_BaseName = kUpdateQueueBaseName;
    void* m_Header = nullptr;
    int m_HeaderFd = -1;
    int m_MarkerFd = -1;
    Semaphore m_Filled;
    Semaphore m_Available;
    std::mutex m_BlockLock;  // the list of mapped blocks of this process
    std::vector<Block> m_Blocks;
    uint32_t m_SlotSize = 0;
    uint32_t m_SlotCount = 0;
    uint32_t m_SlotsPerBlock = 0;
    uint32_t m_MappedSlots = 0;
    std::atomic<bool> m_Closing{false};
    std::atomic<bool> m_Broken{false};
    std::atomic<uint32_t> m_LocalWaiting{0};  // this process's threads in a wait
    std::atomic<bool> m_Open{false};
    bool m_Owner = false;
};

// Handles one received message: false for one shorter than 8 bytes. A type 0
// message's body is a narrow text (zero bytes included); it is passed to the
// observer when one is set, and has no other effect. Other types are
// accepted and ignored.
bool HandleQueueMessage(const uint8_t* data, size_t length);
// The observer of type 0 texts (none by default).
void SetQueueTextObserver(void (*observer)(const std::string& text, void* context), void* context);
