/*
 * Runs the listener's end of a ring of message slots in POSIX shared memory: a header, slot blocks
 * mapped when first needed, two named semaphores and a marker whose lock shows a live listener.
 * Create builds these objects, Receive claims the slot at the header's read index and hands out a
 * pointer into it, FreeSlot gives that slot back, and Close takes everything down. Other processes
 * write the same memory, so states and indexes change atomically, and object sizes are checked
 * through open descriptors. The first damage found marks the queue broken, which lasts until the
 * next Create.
 */
#include "SharedMemQueue.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <ctime>
#include <thread>

#include "Logger.h"

namespace kvqueue {

// The effective user id keeps the queues of different users apart: "/q" with "_mem" for user 1000
// gives "/q_mem.u1000".
std::string ObjectName(const std::string& base, const char* suffix)
{
    return base + suffix + ".u" + std::to_string(::geteuid());
}

std::string ShmObjectPath(const std::string& name)
{
    return "/dev/shm" + name;
}

// glibc keeps the semaphore "/x" in the file "sem.x", hence the dropped first character; the name
// must not be empty, or substr throws.
std::string SemaphoreObjectPath(const std::string& name)
{
    return "/dev/shm/sem." + name.substr(1);
}

}  // namespace kvqueue

using namespace kvqueue;

namespace {

uint32_t Load(const uint32_t* word)
{
    return __atomic_load_n(word, __ATOMIC_SEQ_CST);
}

void Store(uint32_t* word, uint32_t value)
{
    __atomic_store_n(word, value, __ATOMIC_SEQ_CST);
}

// The expected value is a local copy, so a caller is not told what was found instead. The strong
// form is used: false means the word really held another value.
bool CompareExchange(uint32_t* word, uint32_t expected, uint32_t desired)
{
    return __atomic_compare_exchange_n(word, &expected, desired, false, __ATOMIC_SEQ_CST, __ATOMIC_SEQ_CST);
}

// A leftover object of this user is removed; false when one of another user
// (or something that is not a plain file) is in the way.
bool RemoveLeftover(const std::string& path, bool semaphore, const std::string& name)
{
    struct stat st {};
    // lstat judges a symbolic link itself rather than its target, so a link fails the plain-file
    // test below.
    if (::lstat(path.c_str(), &st) != 0)
        return errno == ENOENT;
    if (!S_ISREG(st.st_mode) || st.st_uid != ::geteuid()) {
        CLogger::Error("Shared memory queue: " + path + " belongs to another user");
        return false;
    }
    const int rc = semaphore ? ::sem_unlink(name.c_str()) : ::shm_unlink(name.c_str());
    return rc == 0 || errno == ENOENT;
}

// True when the object behind the descriptor holds at least the bytes.
bool HoldsBytes(int fd, uint64_t bytes)
{
    // Touching a mapped page that lies wholly beyond the object's end raises SIGBUS, so sizes are
    // asked of the descriptor before the memory is used.
    struct stat st {};
    return fd >= 0 && ::fstat(fd, &st) == 0 && st.st_size >= 0 && static_cast<uint64_t>(st.st_size) >= bytes;
}

// Creates and maps a new shared memory object of the size; its descriptor
// stays open in fd, for the size checks.
void* CreateMapping(const std::string& name, uint64_t bytes, int& fd)
{
    fd = -1;
    if (!RemoveLeftover(ShmObjectPath(name), false, name))
        return nullptr;
    // O_EXCL makes this fail if the name came back after the removal, so the object is known to be
    // new.
    fd = ::shm_open(name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0)
        return nullptr;
    void* view = MAP_FAILED;
    // The mode given to shm_open is reduced by the umask; fchmod sets it exactly. ftruncate then
    // grows the empty object with zero bytes.
    if (::fchmod(fd, 0600) == 0 && ::ftruncate(fd, static_cast<off_t>(bytes)) == 0 && HoldsBytes(fd, bytes))
        view = ::mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (view == MAP_FAILED) {
        ::close(fd);
        fd = -1;
        ::shm_unlink(name.c_str());
        return nullptr;
    }
    return view;
}

// The steady clock keeps time limits right when the system time is changed.
int64_t NowMs()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

struct TextObserver {
    void (*function)(const std::string&, void*) = nullptr;
    void* context = nullptr;
};
std::mutex g_ObserverLock;
TextObserver g_Observer;

}  // namespace

// ---------------------------------------------------------------------------

void CStopEvent::Set()
{
    {
        // The flag changes under the lock so that a waiter between its test and its sleep cannot
        // miss the notification.
        std::lock_guard<std::mutex> lock(m_Lock);
        m_Set = true;
    }
    m_Changed.notify_all();
}

void CStopEvent::Reset()
{
    std::lock_guard<std::mutex> lock(m_Lock);
    m_Set = false;
}

// True as soon as the event is set, at once if it already was; false when the time ran out. The
// event stays set until Reset, so later waits return at once too.
bool CStopEvent::WaitFor(int milliseconds)
{
    std::unique_lock<std::mutex> lock(m_Lock);
    return m_Changed.wait_for(lock, std::chrono::milliseconds(milliseconds), [this] { return m_Set.load(); });
}

// ---------------------------------------------------------------------------

// The semaphore's counter is its first 8 bytes; what follows (the C library's
// sharing flags) never changes after creation.
static_assert(sizeof(sem_t) > 8);

bool CSharedMemQueue::OpenSemaphore(Semaphore& semaphore, const char* suffix)
{
    const std::string name = Name(suffix);
    const std::string path = SemaphoreObjectPath(name);
    if (!RemoveLeftover(path, true, name))
        return false;
    semaphore.handle = ::sem_open(name.c_str(), O_CREAT | O_EXCL, 0600, 0);
    if (semaphore.handle == SEM_FAILED)
        return false;
    // The file just created with O_EXCL: its descriptor serves the size
    // checks.
    semaphore.fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (semaphore.fd < 0 || !HoldsBytes(semaphore.fd, sizeof(sem_t))) {
        CloseSemaphore(semaphore, suffix);
        return false;
    }
    // Kept as the reference that SemaphoreIntact compares with before the semaphore is used.
    std::memcpy(semaphore.flags, reinterpret_cast<const unsigned char*>(semaphore.handle) + 8, sizeof semaphore.flags);
    return true;
}

// Needs the suffix the semaphore was opened with, since the name to unlink is built from it again.
// Handle and descriptor are reset, so a second call does nothing.
void CSharedMemQueue::CloseSemaphore(Semaphore& semaphore, const char* suffix)
{
    if (semaphore.handle != SEM_FAILED) {
        ::sem_close(semaphore.handle);
        ::sem_unlink(Name(suffix).c_str());
        semaphore.handle = SEM_FAILED;
    }
    if (semaphore.fd >= 0) {
        ::close(semaphore.fd);
        semaphore.fd = -1;
    }
}

bool CSharedMemQueue::SemaphoreIntact(const Semaphore& semaphore) const
{
    // The size test stands before memcmp so that the comparison does not read beyond a shortened
    // file.
    return semaphore.handle != SEM_FAILED && HoldsBytes(semaphore.fd, sizeof(sem_t)) &&
           std::memcmp(reinterpret_cast<const unsigned char*>(semaphore.handle) + 8, semaphore.flags,
                       sizeof semaphore.flags) == 0;
}

void CSharedMemQueue::Break(const char* what, const char* how)
{
    // The exchange lets one thread through, so damage seen by several is logged once. Nothing is
    // unmapped here, because other threads may still be using the memory; that is left to Close.
    if (!m_Broken.exchange(true)) {
        CLogger::Error(std::string("Shared memory queue: ") + what + " of the queue " + m_BaseName + " " + how +
                       "; the queue ends");
        m_Open = false;
    }
}

void CSharedMemQueue::Post(const Semaphore& semaphore, uint32_t times)
{
    if (semaphore.handle == SEM_FAILED || times == 0)
        return;
    if (!SemaphoreIntact(semaphore)) {
        Break("a semaphore", "was damaged");
        return;
    }
    for (uint32_t i = 0; i < times; ++i)
        ::sem_post(semaphore.handle);
}

bool CSharedMemQueue::Create(uint32_t slotSize, uint32_t slotCount)
{
    Close();
    // The base name needs a leading '/', at least one more character and no second '/'; a slot
    // must at least hold a message header.
    if (slotSize < kMessageHeaderSize || slotCount == 0 || m_BaseName.size() < 2 || m_BaseName[0] != '/' ||
        m_BaseName.find('/', 1) != std::string::npos)
        return false;
    // The Close above has set this; left so, Receive would return at once.
    m_Closing = false;
    m_Broken = false;

    // The marker first: its lock tells a running listener from a leftover.
    const std::string marker = Name("_sig");
    // Opened without O_EXCL, as a leftover marker may be reused: the kernel drops a flock when its
    // holder ends. The mode and size are changed only after the lock is won, which leaves a
    // running listener's marker alone.
    m_MarkerFd = ::shm_open(marker.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    struct stat st {};
    if (m_MarkerFd < 0 || ::fstat(m_MarkerFd, &st) != 0 || st.st_uid != ::geteuid() ||
        ::flock(m_MarkerFd, LOCK_EX | LOCK_NB) != 0 || ::fchmod(m_MarkerFd, 0600) != 0 ||
        ::ftruncate(m_MarkerFd, 4) != 0) {
        CLogger::Error("Shared memory queue: the queue " + m_BaseName + " is held by another listener or user");
        if (m_MarkerFd >= 0)
            ::close(m_MarkerFd);
        // The marker may be another listener's, so it is closed but not unlinked. With -1 here, a
        // later Close leaves its name alone as well.
        m_MarkerFd = -1;
        return false;
    }
    m_Owner = true;

    m_Header = CreateMapping(Name("_mem"), kHeaderSize, m_HeaderFd);
    if (!m_Header || !OpenSemaphore(m_Filled, "_evt_filled") || !OpenSemaphore(m_Available, "_evt_avail")) {
        Close();
        return false;
    }
    m_SlotSize = slotSize;
    m_SlotCount = slotCount;
    m_SlotsPerBlock = 8;
    // Multiplied in 64 bits because the header field has 32: slots of 65536 bytes give 524288,
    // while slots of 536870912 bytes give 4294967296, one too many, and are refused.
    const uint64_t blockData = uint64_t{m_SlotsPerBlock} * slotSize;
    if (blockData > UINT32_MAX) {
        Close();
        return false;
    }
    for (unsigned i = 0; i < kHeaderSize / 4; ++i)
        Store(Word(m_Header, i), 0);
    Store(Word(m_Header, kSlotCount), slotCount);
    Store(Word(m_Header, kSlotsPerBlock), m_SlotsPerBlock);
    Store(Word(m_Header, kSlotSize), slotSize);
    Store(Word(m_Header, kBlockDataSize), static_cast<uint32_t>(blockData));
    Store(Word(m_Header, kBlockReserve), 2);
    Store(Word(m_Header, kFlags), kFlagCreatedByListener);

    // Only the first block is made now; WaitForSlot adds the others when the read index reaches
    // them.
    if (!MapBlocksUpTo(0)) {
        Close();
        return false;
    }
    // Set last, so that Receive refuses to work on a half-built queue.
    m_Open = true;
    return true;
}

// Maps the missing blocks up to and including the given one, starting after those already there.
// When one fails, the earlier ones stay mapped and a later call tries again from the failed one.
bool CSharedMemQueue::MapBlocksUpTo(uint32_t blockIndex)
{
    std::lock_guard<std::mutex> lock(m_BlockLock);
    const uint64_t bytes = BlockBytes(m_SlotsPerBlock, m_SlotSize);
    const uint64_t dataBytes = bytes - uint64_t{m_SlotsPerBlock} * 4;
    for (uint32_t i = static_cast<uint32_t>(m_Blocks.size()); i <= blockIndex; ++i) {
        Block block;
        block.name = Name(("_data_" + std::to_string(i)).c_str());
        block.view = CreateMapping(block.name, bytes, block.fd);
        if (!block.view)
            return false;
        block.bytes = bytes;
        // The slots' state words, 4 bytes each, fill the end of the block: with 8 slots its last
        // 32 bytes.
        block.states = reinterpret_cast<uint32_t*>(static_cast<uint8_t*>(block.view) + dataBytes);
        m_Blocks.push_back(block);
        m_MappedSlots = m_SlotsPerBlock * static_cast<uint32_t>(m_Blocks.size());
    }
    return true;
}

bool CSharedMemQueue::HeaderIntact() const
{
    return m_Header && !m_Broken && HoldsBytes(m_HeaderFd, kHeaderSize);
}

// Checks every mapped object and ends the queue on the first damage, whereas HeaderIntact only
// answers and reports nothing. Break is called after the block lock is released.
bool CSharedMemQueue::Intact()
{
    if (m_Broken)
        return false;
    bool intact = HeaderIntact();
    {
        std::lock_guard<std::mutex> lock(m_BlockLock);
        for (const Block& block : m_Blocks)
            intact = intact && HoldsBytes(block.fd, block.bytes);
    }
    if (!intact) {
        Break("an object", "was cut short");
        return false;
    }
    if (!SemaphoreIntact(m_Filled) || !SemaphoreIntact(m_Available)) {
        Break("a semaphore", "was damaged");
        return false;
    }
    return true;
}

// A damaged header also gives false, so a caller that must notice damage asks Intact as well.
bool CSharedMemQueue::IsStopFlagSet() const
{
    return HeaderIntact() && (Load(Word(m_Header, kFlags)) & kFlagStop) != 0;
}

// Waits until the slot at the index is filled. False may mean a moved index, a stop, damage or a
// used-up budget; Receive finds out which by testing again. Only time spent in the semaphore phase
// is taken from the budget.
bool CSharedMemQueue::WaitForSlot(uint32_t& index, const CStopEvent* stop, int64_t& budgetMs)
{
    if (index >= m_SlotCount)
        return false;
    if (index >= m_MappedSlots && !MapBlocksUpTo(index / m_SlotsPerBlock))
        return false;
    // With 8 slots a block, index 9 is state word 1 of block 1.
    uint32_t* state = &m_Blocks[index / m_SlotsPerBlock].states[index % m_SlotsPerBlock];
    // A few yields catch a message that is just arriving without the cost of a semaphore wait.
    for (int spin = 0; spin < 12 && Load(state) != kSlotFilled; ++spin) {
        const uint32_t now = Load(Word(m_Header, kReadIndex));
        if (now != index)
            return false;  // another reader moved on: start again with the new index
        std::this_thread::yield();
    }
    if (Load(state) == kSlotFilled)
        return true;

    // The count goes up before the state is read again, so a sender that fills the slot after that
    // reading can find a waiter counted. The local count covers this process only and, unlike the
    // shared word, cannot be altered by senders.
    uint32_t* waiting = Word(m_Header, kWaitingConsumers);
    __atomic_add_fetch(waiting, 1, __ATOMIC_SEQ_CST);
    ++m_LocalWaiting;
    // The wait goes in slices: a semaphore that can no longer be posted
    // safely (damaged) cannot wake this thread, so a stop is seen at the
    // latest a slice later.
    const int64_t started = NowMs();
    while (Load(state) != kSlotFilled && Load(Word(m_Header, kReadIndex)) == index && !IsStopFlagSet() &&
           !(stop && stop->IsSet()) && !m_Closing && Intact()) {
        const int64_t left = budgetMs - (NowMs() - started);
        if (left <= 0)
            break;
        const int64_t slice = std::min<int64_t>(left, kWaitSliceMs);
        timespec until {};
        ::clock_gettime(CLOCK_MONOTONIC, &until);
        until.tv_sec += slice / 1000;
        until.tv_nsec += (slice % 1000) * 1000000;
        // sem_clockwait refuses a nanosecond part of a full second or more: 900000000 plus a 250
        // ms slice is 1150000000, which becomes one more second and 150000000.
        if (until.tv_nsec >= 1000000000) {
            until.tv_sec += 1;
            until.tv_nsec -= 1000000000;
        }
        int rc = 0;
        // The deadline is absolute, so starting again after a signal does not lengthen the wait.
        while ((rc = ::sem_clockwait(m_Filled.handle, CLOCK_MONOTONIC, &until)) != 0 && errno == EINTR) {
        }
        if (rc != 0) {
            if (errno == ETIMEDOUT)
                continue;  // the slice ended
            break;
        }
        // A post that brought no message: take what else piled up, so that a
        // flood of posts wakes this thread a few times, not once a post.
        if (Load(state) != kSlotFilled && Intact()) {
            for (uint32_t i = 0; i < kMaxDrainedPosts && ::sem_trywait(m_Filled.handle) == 0; ++i) {
            }
        }
        break;
    }
    budgetMs = std::max<int64_t>(0, budgetMs - (NowMs() - started));
    --m_LocalWaiting;
    // Asked before the shared count is touched, since a shortened header can no longer be written.
    // The count then stays raised, which does not matter to a queue that has ended.
    if (!Intact())
        return false;
    __atomic_sub_fetch(waiting, 1, __ATOMIC_SEQ_CST);
    return Load(state) == kSlotFilled;
}

// Returns a pointer into the shared block, not a copy, and the state word to pass to FreeSlot once
// the message is read; the slot stays claimed until then. Null means a timeout, a stop, or a
// closed or broken queue.
uint8_t* CSharedMemQueue::Receive(const CStopEvent* stop, uint32_t*& stateWord, int timeoutMs)
{
    stateWord = nullptr;
    if (!m_Open)
        return nullptr;
    int64_t budget = timeoutMs;
    const int64_t started = NowMs();
    for (;;) {
        if (m_Closing || !Intact() || IsStopFlagSet() || (stop && stop->IsSet()))
            return nullptr;
        uint32_t index = Load(Word(m_Header, kReadIndex));
        if (index >= m_SlotCount) {
            // Only a sender can have put it there: the ring starts again.
            CLogger::Error("Shared memory queue: read index " + std::to_string(index) + " outside the " +
                           std::to_string(m_SlotCount) + " slots of " + m_BaseName + "; set back to 0");
            // Swapped only if the bad value is still there, so an index already corrected by
            // another thread is kept.
            CompareExchange(Word(m_Header, kReadIndex), index, 0);
            continue;
        }
        if (WaitForSlot(index, stop, budget)) {
            Block& block = m_Blocks[index / m_SlotsPerBlock];
            uint32_t* state = &block.states[index % m_SlotsPerBlock];
            // Two steps claim a message: the state goes from filled to reading, then the index
            // moves on, from 7 to 0 in a ring of 8. If the index has changed meanwhile, the slot
            // is marked filled again and the loop starts over.
            if (CompareExchange(state, kSlotFilled, kSlotReading)) {
                const uint32_t next = index + 1 == m_SlotCount ? 0 : index + 1;
                if (CompareExchange(Word(m_Header, kReadIndex), index, next)) {
                    stateWord = state;
                    return static_cast<uint8_t*>(block.view) + uint64_t{index % m_SlotsPerBlock} * m_SlotSize;
                }
                Store(state, kSlotFilled);
            }
        }
        // Elapsed time is tested besides the budget because rounds that end without a semaphore
        // wait do not lower the budget. The test comes last, so even a timeout of 0 makes one
        // attempt.
        if (NowMs() - started >= timeoutMs || budget <= 0)
            return nullptr;
    }
}

void CSharedMemQueue::FreeSlot(uint32_t* stateWord)
{
    if (!stateWord || !m_Header || !Intact())
        return;
    // The slot is freed before the waiting senders are counted, so a sender woken by the post
    // finds it free. One slot brings one post.
    Store(stateWord, kSlotFree);
    if (Load(Word(m_Header, kWaitingProducers)) > 0)
        Post(m_Available, 1);
}

void CSharedMemQueue::StopAll()
{
    // The waiting listeners are this process's own threads; the senders'
    // count comes from them and is bounded.
    if (HeaderIntact()) {
        // The flag is set before the posts, so that threads they wake see it and leave.
        __atomic_or_fetch(Word(m_Header, kFlags), kFlagStop, __ATOMIC_SEQ_CST);
        Post(m_Available, std::min(Load(Word(m_Header, kWaitingProducers)), kMaxWaitingSenders));
    }
    Post(m_Filled, m_LocalWaiting.load());
}

// Wakes this process's waiting threads without setting the stop flag. Receive then tests its
// conditions again, so a stop event must be set before this call to have effect.
void CSharedMemQueue::WakeListeners()
{
    Post(m_Filled, m_LocalWaiting.load());
}

// Also clears up after a Create that failed halfway. It does not wait for threads in Receive, so
// these must have ended, and slot pointers must be out of use, before the memory is unmapped.
void CSharedMemQueue::Close()
{
    m_Closing = true;
    m_Open = false;
    {
        std::lock_guard<std::mutex> lock(m_BlockLock);
        for (Block& block : m_Blocks) {
            ::munmap(block.view, block.bytes);
            if (block.fd >= 0)
                ::close(block.fd);
            if (m_Owner)
                ::shm_unlink(block.name.c_str());
        }
        m_Blocks.clear();
        m_MappedSlots = 0;
    }
    if (m_Header) {
        ::munmap(m_Header, kHeaderSize);
        m_Header = nullptr;
        ::shm_unlink(Name("_mem").c_str());
    }
    if (m_HeaderFd >= 0) {
        ::close(m_HeaderFd);
        m_HeaderFd = -1;
    }
    CloseSemaphore(m_Filled, "_evt_filled");
    CloseSemaphore(m_Available, "_evt_avail");
    // The marker goes last, and its name before its lock, so that no new listener can win this
    // marker while the other objects are still being removed.
    if (m_MarkerFd >= 0) {
        ::shm_unlink(Name("_sig").c_str());
        ::close(m_MarkerFd);
        m_MarkerFd = -1;
    }
    m_Owner = false;
}

// ---------------------------------------------------------------------------

void SetQueueTextObserver(void (*observer)(const std::string& text, void* context), void* context)
{
    // HandleQueueMessage holds this lock during its call, so once this returns the former observer
    // is no longer running and its context is not used again.
    std::lock_guard<std::mutex> lock(g_ObserverLock);
    g_Observer = {observer, context};
}

// False only for null data or a message shorter than its header; types other than 0 are accepted
// and ignored.
bool HandleQueueMessage(const uint8_t* data, size_t length)
{
    if (!data || length < kMessageHeaderSize)
        return false;
    // The type is in bytes 4 to 7, lowest byte first: 01 02 00 00 reads as 513, whatever the
    // machine's byte order.
    uint32_t type = 0;
    for (int i = 3; i >= 0; --i)
        type = (type << 8) | data[4 + i];
    if (type == 0) {
        const std::string text(reinterpret_cast<const char*>(data) + kMessageHeaderSize, length - kMessageHeaderSize);
        // The observer runs under this lock and must not call SetQueueTextObserver, which would
        // lock it a second time. It gets a copy of the text, not the shared slot.
        std::lock_guard<std::mutex> lock(g_ObserverLock);
        if (g_Observer.function)
            g_Observer.function(text, g_Observer.context);
    }
    return true;
}
