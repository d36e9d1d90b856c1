// The live-capture skill reading what a real capture on the loopback device stored: the capture helper and
// libpcap on `lo` of a private namespace, and a push of the test's own to a watched target.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <thread>

#include "core/task_pool.hpp"
#include "integration/skills/skill_bench.hpp"
#include "live/capture_control.hpp"
#include "live/live_environment.hpp"
#include "live/live_stream_state.hpp"
#include "live/snapshots.hpp"
#include "live/targets.hpp"
#include "platform/process_identity.hpp"
#include "support/netns.hpp"

namespace pathlyra::test_support {
namespace {

using namespace std::chrono_literals;

constexpr const char* kTarget = "127.0.0.2";
constexpr int kPort = 5555;

// About 4 Mbit/s of 1000-byte datagrams to the target until told to stop, paced on the clock so that a late
// wake-up on a busy machine is made up.
void push(std::atomic<bool>& stop) {
    constexpr double kPerSecond = 500;
    int receiver = ::socket(AF_INET, SOCK_DGRAM, 0);
    int sender = ::socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(kPort);
    ::inet_pton(AF_INET, kTarget, &address.sin_addr);
    ::bind(receiver, reinterpret_cast<sockaddr*>(&address), sizeof address);
    char payload[1000] = {};
    char sink[2048];
    const auto begin = std::chrono::steady_clock::now();
    std::uint64_t sent = 0;
    while (!stop) {
        const double elapsed =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
        for (; sent < std::uint64_t(elapsed * kPerSecond) + 1; ++sent)
            ::sendto(sender, payload, sizeof payload, 0, reinterpret_cast<sockaddr*>(&address),
                     sizeof address);
        while (::recv(receiver, sink, sizeof sink, MSG_DONTWAIT) > 0) {
        }
        std::this_thread::sleep_for(2ms);
    }
    ::close(sender);
    ::close(receiver);
}

// The skill's stream item of the push, when it counts as a push stream.
const json::Json* pushed_stream(const json::Json& data) {
    if (!data.contains("streams")) return nullptr;
    for (const auto& item : data["streams"])
        if (item["ip"] == kTarget && item["port"] == kPort && item["is_upload"] == true) return &item;
    return nullptr;
}

TEST(LiveCaptureOnLoopback, TheSkillReadsThePushTheCaptureStored) {
    if (!platform::running_as_root()) GTEST_SKIP() << "capturing needs root";
    std::string why_not;
    bool ran = run_in_private_netns(
        [&] {
            SkillBench bench;
            // A snapshot is stored on every poll a second apart.
            (**bench.store->persistence_settings.lock()).liveWriteIntervalSec = 1;
            TempDir root;
            auto owner = std::make_shared<live::LiveStreamState>();
            live::LiveStreamState& state = *owner;
            live::LiveEnvironment environment;
            environment.helper.program = std::filesystem::path(PATHLYRA_PROGRAM_DIR) / "pathlyra-capture";
            environment.system_root = root.path();
            TaskPool pool;
            ASSERT_TRUE(live::add_live_target(state, environment, kTarget));
            auto started =
                live::start_live_capture(state, *bench.store, environment, pool, std::string("lo"));
            ASSERT_TRUE(started) << started.error().text;

            // Nothing pushed yet: no stored push stream.
            auto before = bench.run("live_capture", R"({"window_secs":120})");
            ASSERT_TRUE(before) << before.error();
            EXPECT_EQ(pushed_stream((*before)["data"]), nullptr);

            std::atomic<bool> stop{false};
            std::thread pusher([&] { push(stop); });
            std::optional<json::Json> found;
            std::vector<double> polled;  // the push's rate as each poll answered it
            const auto deadline = std::chrono::steady_clock::now() + 40s;
            while (!found && std::chrono::steady_clock::now() < deadline) {
                std::this_thread::sleep_for(1100ms);
                auto snapshot = live::get_live_snapshot(state, *bench.store, environment);
                ASSERT_TRUE(snapshot) << snapshot.error();
                for (const auto& row : snapshot->streams)
                    if (row.ip == kTarget && row.port == kPort) polled.push_back(row.bitrateKbps);
                auto result = bench.run("live_capture", R"({"window_secs":120})");
                ASSERT_TRUE(result) << result.error();
                if (pushed_stream((*result)["data"])) found = *result;
            }
            stop = true;
            pusher.join();
            ASSERT_TRUE(live::stop_live_capture(state, *bench.store));
            ASSERT_TRUE(found) << "the push never counted as a push stream";

            const auto& data = (*found)["data"];
            const json::Json& stream = *pushed_stream(data);
            EXPECT_EQ(stream["protocol"].is_string(), true);
            // Each of the push's rows is a rate a poll answered (what the sender managed in that interval),
            // and the rows make a push by their mean.
            double sum = 0;
            std::size_t rows = 0;
            for (const auto& item : data["streams"]) {
                if (item["ip"] != kTarget || item["port"] != kPort) continue;
                const double kbps = item["bitrate_kbps"].get<double>();
                EXPECT_NE(std::ranges::find(polled, kbps), polled.end()) << kbps << " was never polled";
                sum += kbps;
                ++rows;
            }
            EXPECT_GE(sum / double(rows), 1000.0) << data.dump();
            const std::size_t count = data["snapshots_count"];
            EXPECT_EQ(data["snapshots"].size(), count);
            EXPECT_EQ((*found)["preview"], "最近 120s 共 " + std::to_string(count) + " 个快照");
            // The snapshot of the push carries its rate in its total.
            bool carried = false;
            for (const auto& snapshot : data["snapshots"])
                if (snapshot["id"] == stream["snapshot_id"])
                    carried = snapshot["total_bitrate_kbps"].get<double>() >=
                                  stream["bitrate_kbps"].get<double>() &&
                              snapshot["active_target_count"].get<int>() >= 1;
            EXPECT_TRUE(carried) << data.dump();
        },
        why_not);
    if (!ran) GTEST_SKIP() << why_not;
}

}  // namespace
}  // namespace pathlyra::test_support
