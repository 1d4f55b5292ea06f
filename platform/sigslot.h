// Signals and slots between services, dialogs and worker threads.
//
// A receiver derives from sigslot::has_slots<>; a signal connected to one of
// its member functions is disconnected when either side goes away. Emission
// calls the slots in the order they were connected, on the emitting thread;
// connecting, disconnecting and emitting may happen from any thread.
#pragma once

#include <algorithm>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <vector>

namespace sigslot {

// Policy tags, used as template arguments only: the locking below is the same for both.
struct single_threaded {};
struct multi_threaded_local {};

class signal_base;

template <typename Policy = single_threaded>
class has_slots;

namespace detail {

// The receiver as a signal sees it, without the Policy, so one slot list can hold receivers of
// different has_slots types. These calls only update the receiver's record of senders, not the
// signal's slots.
class slot_owner {
public:
    virtual ~slot_owner() = default;
    virtual void signal_connect(signal_base* sender) = 0;
    virtual void signal_disconnect(signal_base* sender) = 0;
};

}  // namespace detail

// The signal as a receiver sees it, without its argument types, so one set can hold signals of
// different signatures.
class signal_base {
public:
    virtual ~signal_base() = default;
    virtual void slot_disconnect(detail::slot_owner* owner) = 0;
};

template <typename Policy>
class has_slots : public detail::slot_owner {
public:
    has_slots() = default;
    // Connections belong to the object, not to its value: a copy starts with none, and assignment
    // leaves the target's own in place.
    has_slots(const has_slots&) : has_slots() {}
    has_slots& operator=(const has_slots&) { return *this; }
    ~has_slots() override { disconnect_all(); }

    void signal_connect(signal_base* sender) override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_senders.insert(sender);
    }

    void signal_disconnect(signal_base* sender) override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_senders.erase(sender);
    }

    void disconnect_all()
    {
        // The set is swapped out under the lock and walked after its release, because
        // slot_disconnect takes the signal's lock. Neither side calls the other while holding its
        // own lock, so opposite disconnects cannot deadlock.
        std::set<signal_base*> senders;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            senders.swap(m_senders);
        }
        for (signal_base* s : senders)
            s->slot_disconnect(this);
    }

private:
    std::mutex m_mutex;
    std::set<signal_base*> m_senders;
};

template <typename... Args>
class signal : public signal_base {
public:
    signal() = default;
    signal(const signal&) = delete;
    signal& operator=(const signal&) = delete;
    ~signal() override { disconnect_all(); }

    template <typename Dest>
    void connect(Dest* dest, void (Dest::*method)(Args...))
    {
        auto fn = [dest, method](Args... args) { (dest->*method)(args...); };
        {
            std::lock_guard<std::recursive_mutex> lock(m_mutex);
            // Duplicates are not filtered: a method connected twice runs twice per emission.
            m_slots.push_back({static_cast<detail::slot_owner*>(dest), std::make_shared<std::function<void(Args...)>>(fn)});
        }
        static_cast<detail::slot_owner*>(dest)->signal_connect(this);
    }

    // A free function or lambda; it stays connected until disconnect_all().
    void connect(std::function<void(Args...)> fn)
    {
        std::lock_guard<std::recursive_mutex> lock(m_mutex);
        m_slots.push_back({nullptr, std::make_shared<std::function<void(Args...)>>(std::move(fn))});
    }

    void disconnect(detail::slot_owner* owner)
    {
        // Removes every slot of this owner; a null owner matches the free functions, which are
        // stored with one.
        slot_disconnect(owner);
        if (owner)
            owner->signal_disconnect(this);
    }

    void disconnect_all()
    {
        std::vector<Slot> slots;
        {
            std::lock_guard<std::recursive_mutex> lock(m_mutex);
            slots.swap(m_slots);
        }
        // An owner with several slots here is told once for each; after the first, its erase finds
        // nothing.
        for (auto& s : slots)
            if (s.owner)
                s.owner->signal_disconnect(this);
    }

    void slot_disconnect(detail::slot_owner* owner) override
    {
        std::lock_guard<std::recursive_mutex> lock(m_mutex);
        m_slots.erase(std::remove_if(m_slots.begin(), m_slots.end(), [owner](const Slot& s) { return s.owner == owner; }),
                      m_slots.end());
    }

    bool empty() const
    {
        std::lock_guard<std::recursive_mutex> lock(m_mutex);
        return m_slots.empty();
    }

    void emit(Args... args)
    {
        // Slots run from a copy with the lock released, so they may connect, disconnect or emit on
        // this signal. One connected meanwhile waits for the next emission.
        std::vector<Slot> slots;
        {
            std::lock_guard<std::recursive_mutex> lock(m_mutex);
            slots = m_slots;
        }
        for (auto& s : slots)
            (*s.fn)(args...);
    }

    void operator()(Args... args) { emit(args...); }

private:
    struct Slot {
        detail::slot_owner* owner;
        // Shared, so the copy made by emit duplicates pointers, not functors, and a function
        // outlives its removal while it runs.
        std::shared_ptr<std::function<void(Args...)>> fn;
    };
    mutable std::recursive_mutex m_mutex;
    std::vector<Slot> m_slots;
};

template <typename Policy = single_threaded>
using signal0 = signal<>;
// The policy is dropped: signal1<int, multi_threaded_local> and signal1<int> are both signal<int>.
template <typename A1, typename Policy = single_threaded>
using signal1 = signal<A1>;
template <typename A1, typename A2, typename Policy = single_threaded>
using signal2 = signal<A1, A2>;
template <typename A1, typename A2, typename A3, typename Policy = single_threaded>
using signal3 = signal<A1, A2, A3>;

}  // namespace sigslot
