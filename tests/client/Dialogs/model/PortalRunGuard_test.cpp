#include "Dialogs/model/PortalRunGuard.h"

#include <gtest/gtest.h>

#include <utility>

TEST(PortalRunGuard, SecondStartIsRefusedAndNamesTheRunningOne)
{
    CPortalRunGuard guard;
    CPortalRunTicket exchange(L"exchange", guard);
    ASSERT_TRUE(exchange.Taken());
    CPortalRunTicket refresh(L"refresh", guard);
    EXPECT_FALSE(refresh.Taken());
    EXPECT_EQ(guard.Holder(), L"exchange");

    // The ticket moves to the code that handles the result; the guard stays held.
    CPortalRunTicket moved = std::move(exchange);
    EXPECT_FALSE(exchange.Taken());
    EXPECT_TRUE(guard.IsHeld());
    moved.Release();
    EXPECT_FALSE(guard.IsHeld());
    EXPECT_TRUE(guard.Holder().empty());

    // A refused ticket going away must not free a guard someone else took.
    {
        CPortalRunTicket upload(L"upload", guard);
        ASSERT_TRUE(upload.Taken());
        { CPortalRunTicket refused(L"refresh", guard); EXPECT_FALSE(refused.Taken()); }
        EXPECT_TRUE(guard.IsHeld());
    }
    EXPECT_FALSE(guard.IsHeld());
}
