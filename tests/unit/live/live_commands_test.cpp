// The live commands through the dispatcher: argument decoding and the JSON forms of their answers.
#include <gtest/gtest.h>

#include "live/capture_control.hpp"
#include "live/install.hpp"
#include "live/live_stream_state.hpp"
#include "live/preset_commands.hpp"
#include "live/preset_discovery.hpp"
#include "live/snapshots.hpp"
#include "live/targets.hpp"
#include "store/store_startup.hpp"
#include "support/command_harness.hpp"
#include "support/temp_dir.hpp"

namespace pathlyra::live {
namespace {

// Gives each test its own data store in a temporary directory and a registry with the live
// commands installed, so commands are called by name with JSON text. Members are destroyed in
// reverse order, so the harness holding the store goes before the directory under it.
struct LiveCommands : ::testing::Test {
    void SetUp() override {
        auto opened = store::init_data_store(dir.path());
        ASSERT_TRUE(opened) << opened.error();
        h.states.add(*opened);
        json::Json deployment = json::Json::object();
        // The helper path names a file that does not exist, so starting it fails the same way on
        // each machine. `setup` only points at `deployment`, a local that ends with SetUp.
        deployment["captureHelper"] = (dir.path() / "no-helper").string();
        command::Setup setup;
        setup.deployment = &deployment;
        install(h.registry, setup);
    }
    // A refusal is reported but does not stop the test; the empty string returned then fails the
    // caller's comparison as well.
    std::string ok(std::string_view name, std::string_view arguments = "{}") {
        auto answer = h.call(name, arguments);
        EXPECT_TRUE(answer) << name << ": " << (answer ? "" : answer.error());
        return answer ? answer->text : "";
    }
    test_support::TempDir dir;
    test_support::CommandHarness h;
};

TEST_F(LiveCommands, AnswersInTheirJsonForms) {
    EXPECT_TRUE(
        ok("list_platform_presets")
            .starts_with(
                R"([{"id":"douyin","displayName":"抖音直播","kind":"process","processNames":["抖音直播伴侣",)"));
    // The input is trimmed but keeps its case, while the address is written in its normal
    // lower-case form. The trimmed text is what later identifies the target.
    EXPECT_EQ(ok("add_live_target", R"({"input":" 2001:DB8::1 "})"),
              R"({"input":"2001:DB8::1","ips":["2001:db8::1"]})");
    // The same input again: the refusal names its kind, which the page goes by.
    auto again = h.call("add_live_target", R"({"input":"2001:DB8::1"})");
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error(), "目标 '2001:DB8::1' 已存在");
    EXPECT_EQ(again.kind, "targetExists");
    EXPECT_EQ(ok("get_live_history", R"({"limit":null})"), "[]");
    // One target exists, yet the active count is 0 with capture stopped. Only the end of the
    // answer is compared, and the bitrate must keep its decimal form, 0.0.
    auto snapshot = ok("get_live_snapshot");
    EXPECT_NE(
        snapshot.find(
            R"("totalBitrateKbps":0.0,"activeTargetCount":0,"captureStatus":"stopped","streams":[],"droppedPackets":0})"),
        std::string::npos)
        << snapshot;
    // Only the opening bracket is checked, so the test does not depend on how many entries the
    // history holds.
    EXPECT_EQ(ok("get_live_history", R"({"limit":5})").front(), '[');
    EXPECT_EQ(ok("remove_live_target", R"({"input":"2001:DB8::1"})"), "null");
    auto gone = h.call("remove_live_target", R"({"input":"2001:DB8::1"})");
    EXPECT_EQ(gone.error(), "未找到目标: 2001:DB8::1");
    EXPECT_FALSE(gone.kind);
}

TEST_F(LiveCommands, OverridesAreNormalisedAndUnknownIdsRefused) {
    EXPECT_EQ(ok("get_live_preset_overrides"), R"({"customProcessNames":{}})");
    // Names are trimmed with their case kept and blank ones dropped. A preset left without names,
    // here bilibili, disappears from the answer.
    EXPECT_EQ(
        ok("set_live_preset_overrides",
           R"({"overrides":{"customProcessNames":{"douyin":[" OBS64.exe ",""," "],"bilibili":[" "]}}})"),
        R"({"customProcessNames":{"douyin":["OBS64.exe"]}})");
    // Both ids are unknown. The error names aa, which sorts first and is the only one given a
    // name, although zz is written first.
    auto refused =
        h.call("set_live_preset_overrides", R"({"overrides":{"customProcessNames":{"zz":[],"aa":["x"]}}})");
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "未知预设: aa");
    // The refused call changed nothing: the overrides set before it are still there.
    EXPECT_EQ(ok("get_live_preset_overrides"), R"({"customProcessNames":{"douyin":["OBS64.exe"]}})");
    // Ids are matched by exact case, so Douyin is refused even beside the valid douyin.
    auto unknown = h.call("set_enabled_presets", R"({"presetIds":["douyin","Douyin"]})");
    ASSERT_FALSE(unknown);
    EXPECT_EQ(unknown.error(), "未知预设: Douyin");
}

TEST_F(LiveCommands, WithoutAWorkingHelperCaptureIsNotInstalled) {
    EXPECT_EQ(ok("check_npcap_installed"), "false");
    // The cause, with what to run, comes from the installer's answer and from a question of its own.
    const std::string cause =
        "无法启动抓包助手 pathlyra-capture（" + (dir.path() / "no-helper").string() +
        ": No such file or directory）：它应与本程序放在同一文件夹，请重新运行 scripts/run，"
        "或用 cmake --install 安装本程序";
    // The failed installation is a normal answer with a "failed" key, not a command error, which
    // is why ok() accepts it. The next call gives the same cause as a bare string.
    EXPECT_EQ(ok("install_npcap"), json::dump(json::Json{{"failed", cause}}));
    EXPECT_EQ(ok("get_capture_problem"), json::dump(json::Json(cause)));
    EXPECT_EQ(h.call("list_pcap_devices").error(), "npcap_not_installed");
    EXPECT_EQ(h.call("list_pcap_devices").kind, "captureMissing");
    // Having no device to suggest is answered with null, where listing devices is refused.
    EXPECT_EQ(ok("get_auto_pcap_device"), "null");
    EXPECT_EQ(h.call("start_live_capture", "{}").error(), "npcap_not_installed");
    EXPECT_EQ(h.call("start_live_capture", "{}").kind, "captureMissing");
    EXPECT_EQ(ok("stop_live_capture"), "null");
}

TEST(DiscoveryExpiry, EntriesLeaveThirtySecondsAfterLastSeenAndMarkTheFilter) {
    LiveStreamState state;
    state.running.store(true);
    // Times are passed in, so the test moves them forward by hand and never sleeps.
    const auto t0 = std::chrono::steady_clock::time_point{} + std::chrono::hours(1);
    PresetDiscovery found;
    found.ips = {*IpAddress::parse("203.0.113.9")};
    found.udp_ports = {5000};
    found.ip_process[found.ips[0]] = "webcast_mate.exe";
    found.port_process[5000] = "webcast_mate.exe";
    {
        // merge_discovered_endpoints takes the inner state already locked, while
        // expire_discovered_endpoints takes the whole state. The braces release the lock before
        // the expiry runs.
        auto inner = state.inner.lock_ignoring_poison();
        merge_discovered_endpoints(*inner, found, t0, std::chrono::seconds(30));
        EXPECT_EQ(inner->discovered_ips.size(), 1u);
    }
    **state.tracked_ips.lock() = found.ips;
    // At 29 seconds the entries stay and the filter is not marked. At exactly 30 they leave, so
    // the limit itself counts as expired.
    expire_discovered_endpoints(state, t0 + std::chrono::seconds(29), std::chrono::seconds(30));
    EXPECT_EQ((*state.inner.lock())->discovered_udp_ports.size(), 1u);
    EXPECT_FALSE(state.filter_dirty.load());
    expire_discovered_endpoints(state, t0 + std::chrono::seconds(30), std::chrono::seconds(30));
    auto inner = state.inner.lock_ignoring_poison();
    EXPECT_TRUE(inner->discovered_ips.empty());
    EXPECT_TRUE(inner->port_process_names.empty());
    EXPECT_TRUE(state.filter_dirty.load());
    EXPECT_TRUE((**state.tracked_ips.lock()).empty());
}

TEST(PoisonedLock, CommandsAnswerTheLockError) {
    LiveStreamState state;
    try {
        auto guard = state.inner.lock();
        // Throwing while the guard is alive poisons the lock as the stack unwinds. From then on
        // lock() gives an error in place of the state.
        throw std::runtime_error("a task failed");
    } catch (const std::runtime_error&) {
    }
    LiveEnvironment environment;
    test_support::TempDir dir;
    store::DataStoreState store((dir.path() / "x.db").string());
    const std::string expected = "lock error: poisoned lock: another task failed inside";
    EXPECT_EQ(get_live_history(state, std::nullopt).error(), expected);
    EXPECT_EQ(clear_live_history(state).error(), expected);
    EXPECT_EQ(get_live_snapshot(state, store, environment).error(), expected);
    // "x" is not a target, so getting the lock error instead of the not-found one shows that the
    // lock is checked before the lookup.
    EXPECT_EQ(remove_live_target(state, "x").error(), expected);
    EXPECT_EQ(set_enabled_presets(state, {"douyin"}).error(), expected);
    EXPECT_EQ(stop_live_capture(state, store).error(), expected);
}

}  // namespace
}  // namespace pathlyra::live
