// Memory for secrets: an allocator that wipes what it frees, the zeroing
// string types built on it, and a block of pages that is locked in physical
// memory and can be made inaccessible between uses.
#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>
#include <new>
#include <string>
#include <vector>

namespace kv::platform {

// Overwrites size bytes at p with zeros in a way the compiler keeps.
void SecureZero(void* p, size_t size);

// Overwrites a string's whole buffer (its capacity, not only its length)
// and empties it.
void WipeString(std::string& text);

// Fills the bytes with the system's random source; false when it failed.
bool FillRandom(void* p, size_t size);

// Standard allocator that zeroes every block before it returns it to the heap.
template <class T>
struct ZeroingAllocator {
    using value_type = T;
    ZeroingAllocator() noexcept = default;
    template <class U>
    ZeroingAllocator(const ZeroingAllocator<U>&) noexcept {}

    T* allocate(size_t n)
    {
        if (n > std::numeric_limits<size_t>::max() / sizeof(T))
            throw std::bad_array_new_length();
        return static_cast<T*>(::operator new(n * sizeof(T)));
    }
    void deallocate(T* p, size_t n) noexcept
    {
        if (p) {
            SecureZero(p, n * sizeof(T));
            ::operator delete(p);
        }
    }
    template <class U>
    bool operator==(const ZeroingAllocator<U>&) const noexcept { return true; }
    template <class U>
    bool operator!=(const ZeroingAllocator<U>&) const noexcept { return false; }
};

// A string type's short-string buffer lives inside the object and is not
// freed through the allocator: these types wipe it in their destructor too.
template <class CharT>
class ZeroingString : public std::basic_string<CharT, std::char_traits<CharT>, ZeroingAllocator<CharT>> {
    using Base = std::basic_string<CharT, std::char_traits<CharT>, ZeroingAllocator<CharT>>;

public:
    using Base::Base;
    ZeroingString() = default;
    ZeroingString(const Base& s) : Base(s) {}
    ZeroingString(Base&& s) noexcept : Base(std::move(s)) {}
    ZeroingString(const ZeroingString&) = default;
    ZeroingString(ZeroingString&& other) noexcept : Base(std::move(static_cast<Base&>(other))) { other.Wipe(); }
    ZeroingString& operator=(const ZeroingString&) = default;
    ZeroingString& operator=(ZeroingString&& other) noexcept
    {
        Wipe();
        Base::operator=(std::move(static_cast<Base&>(other)));
        other.Wipe();
        return *this;
    }
    ~ZeroingString() { Wipe(); }

    friend bool operator==(const ZeroingString& a, const std::basic_string<CharT>& b)
    {
        return a.size() == b.size() && std::char_traits<CharT>::compare(a.data(), b.data(), a.size()) == 0;
    }
    friend bool operator==(const ZeroingString& a, const CharT* b)
    {
        return static_cast<const Base&>(a) == b;
    }

    // Zeroes the characters held (and the inline buffer) and empties the text.
    void Wipe() noexcept
    {
        SecureZero(this->data(), this->capacity() * sizeof(CharT));
        this->clear();
    }
};

using ZeroingBytes = std::vector<uint8_t, ZeroingAllocator<uint8_t>>;

// Size of the units in which locked blocks are reserved (the page size).
size_t AllocationGranularity();

// A block of pages reserved read-write, locked in physical memory (a failed
// lock is not an error: the block is still usable) and filled with random
// bytes. Release wipes it, unlocks and frees it.
class LockedBlock {
public:
    LockedBlock() = default;
    ~LockedBlock() { Release(); }
    LockedBlock(const LockedBlock&) = delete;
    LockedBlock& operator=(const LockedBlock&) = delete;

    // Makes a new block of at least size bytes (rounded up to the
    // granularity); false when the system refuses, the old state is kept.
    bool Allocate(size_t size);
    void Release();

    // No access at all / read-write again; false when the system refuses.
    bool Protect();
    bool Unprotect();

    uint8_t* data() const { return m_data; }
    size_t size() const { return m_size; }
    bool empty() const { return m_data == nullptr; }
    bool isProtected() const { return m_protected; }
    bool isLockedInMemory() const { return m_locked; }

    void swap(LockedBlock& other) noexcept;

private:
    uint8_t* m_data = nullptr;
    size_t m_size = 0;
    bool m_locked = false;
    bool m_protected = false;
};

}  // namespace kv::platform

// The zeroing string types the secret store hands out.
namespace esapi {
using SecureStringA = kv::platform::ZeroingString<char>;
using SecureStringW = kv::platform::ZeroingString<wchar_t>;
}  // namespace esapi
