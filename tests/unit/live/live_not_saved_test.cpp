// A live capture whose snapshots the history refuses: the polled snapshot says why, in the staff's words,
// until a write is kept again.
#include <gtest/gtest.h>

#include "core/json/json.hpp"
#include "live/live_stream_state.hpp"
#include "live/snapshots.hpp"
#include "store/history_fault.hpp"
#include "store/runs.hpp"
#include "unit/store/store_test_support.hpp"

namespace pathlyra::store::testing {
namespace {

using LiveNotSaved = StoreTest;

TEST_F(LiveNotSaved, TheSnapshotSaysWhyWhileTheHistoryRefusesIt) {
    auto run = create_live_run(*state_, "live");
    ASSERT_TRUE(run) << run.error();
    live::LiveStreamState live;
    live.inner.lock_ignoring_poison()->run_id = *run;
    live::LiveEnvironment environment;
    environment.clock = &clock_;
    const std::string why = std::string(kUnsavedOpen) + std::string(kOtherWords);

    fail_inserts("live_snapshots", "refused");
    auto refused = live::get_live_snapshot(live, *state_, environment);
    ASSERT_TRUE(refused) << refused.error();
    EXPECT_EQ(refused->notSaved, why);
    EXPECT_NE(json::to_text(*refused).find("\"notSaved\":\"" + why + "\""), std::string::npos);

    // A refused write is tried again at the next poll, and the line stays while it is refused.
    clock_.advance(1000);
    EXPECT_EQ(live::get_live_snapshot(live, *state_, environment)->notSaved, why);

    exec("DROP TRIGGER fail_live_snapshots");
    clock_.advance(1000);
    auto kept = live::get_live_snapshot(live, *state_, environment);
    ASSERT_TRUE(kept);
    EXPECT_FALSE(kept->notSaved);
    EXPECT_EQ(json::to_text(*kept).find("notSaved"), std::string::npos);
    clock_.advance(1000);  // within the write interval: nothing is written, and nothing is wrong
    EXPECT_FALSE(live::get_live_snapshot(live, *state_, environment)->notSaved);
    EXPECT_EQ(count("live_snapshots"), 1);
}

}  // namespace
}  // namespace pathlyra::store::testing
