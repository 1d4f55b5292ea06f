// One portal run at a time. The exchange, the upload and every window's
// refresh or portal request take this guard before they start and give it
// back when their result has been handled; a start refused because another
// run holds it tells the user which run that is.
#pragma once

#include <mutex>
#include <string>

class CPortalRunGuard {
public:
    // The program's one guard.
    static CPortalRunGuard& Instance();

    // Takes the guard for the run named `what` (shown to the user when a
    // second start is refused); false when a run already holds it.
    bool TryTake(const std::wstring& what);
    // Gives the guard back; a release without a take does nothing.
    void Release();
    bool IsHeld() const;
    // The name of the run that holds the guard; empty when it is free.
    std::wstring Holder() const;

private:
    mutable std::mutex m_Lock;
    bool m_Held = false;
    std::wstring m_Holder;
};

// Holds the guard for a scope, or until moved into the code that handles the
// run's result. Test `Taken()` after constructing.
class CPortalRunTicket {
public:
    CPortalRunTicket() = default;
    explicit CPortalRunTicket(const std::wstring& what, CPortalRunGuard& guard = CPortalRunGuard::Instance());
    ~CPortalRunTicket();
    CPortalRunTicket(CPortalRunTicket&& other) noexcept;
    CPortalRunTicket& operator=(CPortalRunTicket&& other) noexcept;
    CPortalRunTicket(const CPortalRunTicket&) = delete;
    CPortalRunTicket& operator=(const CPortalRunTicket&) = delete;

    bool Taken() const { return m_Guard != nullptr; }
    void Release();

private:
    CPortalRunGuard* m_Guard = nullptr;
};
