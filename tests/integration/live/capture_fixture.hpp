#pragma once
// A capture test's surroundings: a veth pair of namespaces, a store of its own and the real capture helper.
#include <gtest/gtest.h>

#include <memory>
#include <string>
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
    LiveStreamState state;
    TaskPool pool;
};

}  // namespace pathlyra::live
