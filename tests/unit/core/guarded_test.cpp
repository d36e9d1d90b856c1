#include "core/guarded.hpp"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace {

using pathlyra::Guarded;

TEST(Guarded, SectionsExcludeEachOther) {
    Guarded<long> counter;
    std::vector<std::jthread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < 5000; ++i) **counter.lock() += 1;
        });
    }
    threads.clear();
    EXPECT_EQ(**counter.lock(), 20000);
    EXPECT_FALSE(counter.poisoned());
}

TEST(Guarded, ExceptionInsideASectionPoisonsTheLockForGood) {
    Guarded<std::vector<int>> state(std::in_place, std::vector<int>{1});
    std::jthread failing([&] {
        try {
            auto guard = state.lock();
            guard.value()->push_back(2);
            throw std::runtime_error("task failed");
        } catch (const std::runtime_error&) {
        }
    });
    failing.join();

    EXPECT_TRUE(state.poisoned());
    for (int attempt = 0; attempt < 2; ++attempt) {
        auto again = state.lock();
        ASSERT_FALSE(again);
        EXPECT_EQ(again.error(), "poisoned lock: another task failed inside");
    }
    // Owners that can recover still reach the data as the failed section left it.
    auto recovered = state.lock_ignoring_poison();
    EXPECT_EQ(*recovered, (std::vector<int>{1, 2}));
}

struct LocksWhileUnwinding {
    Guarded<int>& state;
    ~LocksWhileUnwinding() { **state.lock() += 1; }
};

TEST(Guarded, OnlyAnExceptionThatLeavesTheSectionPoisons) {
    Guarded<int> state;
    // A section opened during unwinding of an earlier exception and closed normally is no failure.
    try {
        LocksWhileUnwinding unwinding{state};
        throw std::runtime_error("outside any section");
    } catch (const std::runtime_error&) {
    }
    // Nor is one that catches its own exception.
    {
        auto guard = state.lock();
        try {
            throw std::logic_error("handled inside");
        } catch (const std::logic_error&) {
        }
    }
    EXPECT_FALSE(state.poisoned());
    EXPECT_EQ(**state.lock(), 1);
}

}  // namespace
