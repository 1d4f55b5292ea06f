/*
 * Zeroes buffers, fills them with random bytes and manages whole pages for LockedBlock. Allocate
 * prepares the new block in a local object and swaps it in last, so a failure leaves the current
 * block alone. Release restores access, wipes, unlocks and unmaps, then resets the fields, so a
 * second call does nothing.
 */
#include "platform/SecureMemory.h"

#include <sys/mman.h>
#include <sys/random.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

namespace kv::platform {

void SecureZero(void* p, size_t size)
{
    if (p && size)
        explicit_bzero(p, size);
}

void WipeString(std::string& text)
{
    SecureZero(text.data(), text.capacity());
    text.clear();
}

bool FillRandom(void* p, size_t size)
{
    auto* out = static_cast<uint8_t*>(p);
    while (size > 0) {
        ssize_t got = getrandom(out, size, 0);
        if (got < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        // getrandom may deliver fewer bytes than asked for; the loop goes on behind those already
        // written.
        out += got;
        size -= static_cast<size_t>(got);
    }
    return true;
}

size_t AllocationGranularity()
{
    static const size_t page = [] {
        long v = sysconf(_SC_PAGESIZE);
        return v > 0 ? static_cast<size_t>(v) : size_t(4096);
    }();
    return page;
}

bool LockedBlock::Allocate(size_t size)
{
    const size_t g = AllocationGranularity();
    if (size == 0)
        size = g;
    if (size > SIZE_MAX - g)
        return false;
    // Rounds up to whole pages: 5000 with a page of 4096 gives 9095 / 4096 * 4096 = 8192. The
    // check above keeps the sum from wrapping.
    size = (size + g - 1) / g * g;
    void* p = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED)
        return false;
    // Keep the pages out of core dumps and of children made by fork.
    madvise(p, size, MADV_DONTDUMP);
    madvise(p, size, MADV_DONTFORK);
    LockedBlock fresh;
    fresh.m_data = static_cast<uint8_t*>(p);
    fresh.m_size = size;
    fresh.m_locked = mlock(p, size) == 0;
    if (!FillRandom(fresh.m_data, size))
        return false;  // fresh releases the pages
    // fresh now holds the old block, and its destructor wipes and frees that one on return.
    swap(fresh);
    return true;
}

void LockedBlock::Release()
{
    if (!m_data)
        return;
    // Writing to pages without access would fault, so they are opened before the wipe.
    if (m_protected)
        mprotect(m_data, m_size, PROT_READ | PROT_WRITE);
    SecureZero(m_data, m_size);
    if (m_locked)
        munlock(m_data, m_size);
    munmap(m_data, m_size);
    m_data = nullptr;
    m_size = 0;
    m_locked = false;
    m_protected = false;
}

bool LockedBlock::Protect()
{
    if (!m_data)
        return false;
    if (mprotect(m_data, m_size, PROT_NONE) != 0)
        return false;
    m_protected = true;
    return true;
}

bool LockedBlock::Unprotect()
{
    if (!m_data)
        return false;
    if (mprotect(m_data, m_size, PROT_READ | PROT_WRITE) != 0)
        return false;
    m_protected = false;
    return true;
}

void LockedBlock::swap(LockedBlock& other) noexcept
{
    std::swap(m_data, other.m_data);
    std::swap(m_size, other.m_size);
    std::swap(m_locked, other.m_locked);
    std::swap(m_protected, other.m_protected);
}

}  // namespace kv::platform
