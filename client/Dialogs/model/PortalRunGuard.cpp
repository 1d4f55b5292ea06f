/*
 * Lets one run at a time hold a named, mutex-protected flag. A ticket tries to take it when
 * constructed, carries it along when moved and gives it back when destroyed.
 */
#include "PortalRunGuard.h"

#include <utility>

CPortalRunGuard& CPortalRunGuard::Instance()
{
    static CPortalRunGuard guard;
    return guard;
}

bool CPortalRunGuard::TryTake(const std::wstring& what)
{
    std::lock_guard<std::mutex> lock(m_Lock);
    // Test and set happen under one lock, so of two simultaneous callers just one succeeds; asking
    // IsHeld first would not ensure that.
    if (m_Held)
        return false;
    m_Held = true;
    m_Holder = what;
    return true;
}

void CPortalRunGuard::Release()
{
    std::lock_guard<std::mutex> lock(m_Lock);
    m_Held = false;
    m_Holder.clear();
}

bool CPortalRunGuard::IsHeld() const
{
    std::lock_guard<std::mutex> lock(m_Lock);
    return m_Held;
}

std::wstring CPortalRunGuard::Holder() const
{
    std::lock_guard<std::mutex> lock(m_Lock);
    return m_Holder;
}

CPortalRunTicket::CPortalRunTicket(const std::wstring& what, CPortalRunGuard& guard)
{
    if (guard.TryTake(what))
        m_Guard = &guard;
}

CPortalRunTicket::~CPortalRunTicket()
{
    Release();
}

CPortalRunTicket::CPortalRunTicket(CPortalRunTicket&& other) noexcept
    : m_Guard(std::exchange(other.m_Guard, nullptr))
{
}

CPortalRunTicket& CPortalRunTicket::operator=(CPortalRunTicket&& other) noexcept
{
    // Without this test a self-move would release the guard and leave the ticket empty.
    if (this != &other) {
        Release();
        m_Guard = std::exchange(other.m_Guard, nullptr);
    }
    return *this;
}

void CPortalRunTicket::Release()
{
    // The pointer is cleared as the guard is released, so a second call or the destructor cannot
    // free a run that has taken the guard since.
    if (m_Guard != nullptr)
        std::exchange(m_Guard, nullptr)->Release();
}
