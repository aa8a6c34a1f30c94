/*
 * Checks which NamedEvent::Open calls yield the same event, how manual and auto reset differ once
 * a wait succeeds, and how waits behave across threads. The arguments are a name, the manual-reset
 * flag and the initial state, and WaitFor takes milliseconds. An event lives as long as somebody
 * holds the result of Open, so the handles in these tests are kept or dropped on purpose.
 */
#include "platform/NamedEvent.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

namespace {

using platform::NamedEvent;
using namespace std::chrono_literals;

TEST(NamedEvent, OpeningAHeldNameSharesTheEvent) {
    auto a = NamedEvent::Open("NowExcelIsMade");
    // A second open with other arguments still gets the existing event, as Win32 does.
    auto b = NamedEvent::Open("NowExcelIsMade", false, true);
    EXPECT_EQ(a, b);
    // Still unset although the second call asked for a set event: its arguments count only when
    // the name is new.
    EXPECT_FALSE(b->IsSet());
    a->Set();
    EXPECT_TRUE(b->IsSet());
    EXPECT_TRUE(b->WaitFor(0));
    EXPECT_TRUE(b->IsSet()) << "manual reset: a wait leaves it set";
    b->Reset();
    EXPECT_FALSE(a->IsSet());
    EXPECT_NE(NamedEvent::Open("ExcelManThreadIdle"), a);
}

TEST(NamedEvent, ReleasedNameIsCreatedAnew) {
    auto first = NamedEvent::Open("expiring", true, false);
    first->Set();
    // This was the only handle. While it was held, the next open would return the same event,
    // still set.
    first.reset();
    auto second = NamedEvent::Open("expiring", true, false);
    EXPECT_FALSE(second->IsSet()) << "the old state went with the old event";
    auto third = NamedEvent::Open("expiring", false, true);
    EXPECT_EQ(second, third);
}

TEST(NamedEvent, UnnamedEventsAreNeverShared) {
    auto a = NamedEvent::Open("");
    auto b = NamedEvent::Open("");
    EXPECT_NE(a, b);
    a->Set();
    EXPECT_FALSE(b->IsSet());
}

TEST(NamedEvent, AutoResetReleasesOneWaitPerSet) {
    auto e = NamedEvent::Open("auto", false, true);
    // The initial state counts as one set, and this wait uses it up.
    EXPECT_TRUE(e->WaitFor(0));
    EXPECT_FALSE(e->IsSet());
    EXPECT_FALSE(e->WaitFor(0));
    e->Set();
    e->Set();  // no counting: still one wait
    EXPECT_TRUE(e->WaitFor(0));
    EXPECT_FALSE(e->WaitFor(0));
}

TEST(NamedEvent, WaitTimesOutWhenNobodySets) {
    auto e = NamedEvent::Open("silent");
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(e->WaitFor(30));
    EXPECT_GE(std::chrono::steady_clock::now() - start, 30ms);
}

// A set that comes from another thread before or during the wait is never lost.
TEST(NamedEvent, SetFromAnotherThreadWakesTheWaiter) {
    // Both rounds use one name. The handles of the first round are gone when the second starts, so
    // the reset mode can change.
    for (bool manual : {true, false}) {
        SCOPED_TRACE(manual);
        auto e = NamedEvent::Open("cross-thread", manual, false);
        std::thread setter([&] {
            auto same = NamedEvent::Open("cross-thread");
            std::this_thread::sleep_for(5ms);
            same->Set();
        });
        const auto start = std::chrono::steady_clock::now();
        EXPECT_TRUE(e->WaitFor(5000));
        // Well under the 5000 ms limit, so the set ended the wait and not the time-out.
        EXPECT_LT(std::chrono::steady_clock::now() - start, 4s);
        setter.join();
        EXPECT_EQ(e->IsSet(), manual);
    }
}

TEST(NamedEvent, ManualResetReleasesEveryWaiterAutoResetOnlyOne) {
    for (bool manual : {true, false}) {
        SCOPED_TRACE(manual);
        auto e = NamedEvent::Open(manual ? "many-manual" : "many-auto", manual, false);
        std::atomic<int> woken{0};
        std::vector<std::thread> waiters;
        for (int i = 0; i < 3; ++i) {
            waiters.emplace_back([&] {
                // In the auto round two of the three waits must time out, so a short limit keeps
                // the joins quick.
                if (e->WaitFor(manual ? 5000 : 300)) {
                    ++woken;
                }
            });
        }
        std::this_thread::sleep_for(20ms);
        e->Set();
        for (auto& t : waiters) {
            t.join();
        }
        EXPECT_EQ(woken.load(), manual ? 3 : 1);
    }
}

}  // namespace
