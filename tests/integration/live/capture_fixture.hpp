#pragma once
// A capture test's surroundings: a veth pair of namespaces, a store of its own and the real capture helper.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "core/task_pool.hpp"
#include "live/live_environment.hpp"
#include "live/live_stream_state.hpp"
#include "platform/process_identity.hpp"
#include "store/store_startup.hpp"
#include "support/netns.hpp"
#include "support/sqlite_rows.hpp"
#include "support/temp_dir.hpp"

namespace pathlyra::live {

// Asks `done` every 10 ms until it holds, for at most `limit`; whether it held.
template <class Done>
bool eventually(Done done, std::chrono::milliseconds limit = std::chrono::seconds(20)) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

// The helper streams the current capture has opened (each one capturing from then on).
inline std::uint64_t streams_opened(LiveStreamState& state) {
    auto inner = state.inner.lock();
    return inner ? (*inner)->capture.streams_opened : 0;
}

// What the capture has counted so far of the streams to a far port, read without polling (a poll closes an
// interval of the stream figures).
inline LiveStreamStats counted_stream(LiveStreamState& state, std::uint16_t port) {
    auto inner = state.inner.lock();
    if (inner)
        for (const auto& [key, stats] : (*inner)->streams)
            if (stats.remote_port == port) return stats;
    return {};
}

// Whether a poll now closes an interval of every stream, with all its packets counted so far: the figures
// of an interval need 100 ms of capture time past the stream's last poll (its first packet before that).
inline bool poll_closes_intervals(LiveStreamState& state) {
    auto inner = state.inner.lock();
    if (!inner) return false;
    for (const auto& [key, stats] : (*inner)->streams)
        if ((*inner)->capture.clock_us < stats.rate_clock_us + 100000) return false;
    return true;
}

// Waits until the current capture has opened more than `before` helper streams.
inline bool wait_capturing(LiveStreamState& state, std::uint64_t before = 0) {
    return eventually([&] { return streams_opened(state) > before; });
}

struct CaptureFixture : ::testing::Test {
    void SetUp() override {
        if (!platform::running_as_root()) GTEST_SKIP() << "needs root for namespaces and capturing";
        std::string why_not;
        pair = test_support::NetnsPair::create(0, why_not);
        if (!pair) GTEST_SKIP() << why_not;
        auto opened = store::init_data_store(dir.path() / "data");
        ASSERT_TRUE(opened) << opened.error();
        store = *opened;
        environment.helper.program = CAPTURE_HELPER;
        environment.system_root = dir.path() / "no-proc";
    }
    std::vector<std::vector<std::string>> runs() {
        return test_support::sqlite_rows(
            store->db_path,
            "SELECT status, error_text FROM collection_runs WHERE module = 'live' ORDER BY rowid");
    }
    test_support::TempDir dir;
    std::unique_ptr<test_support::NetnsPair> pair;
    std::shared_ptr<store::DataStoreState> store;
    LiveEnvironment environment;
    // The capture's tasks share the owner, so it is made as the program makes it.
    std::shared_ptr<LiveStreamState> owner = std::make_shared<LiveStreamState>();
    LiveStreamState& state = *owner;
    TaskPool pool;
};

}  // namespace pathlyra::live
