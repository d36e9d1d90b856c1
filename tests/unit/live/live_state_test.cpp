// Targets, presets, snapshots and history against the shared state.
#include <gtest/gtest.h>

#include <type_traits>

#include "core/rounding.hpp"
#include "live/preset_commands.hpp"
#include "live/presets.hpp"
#include "live/snapshots.hpp"
#include "live/stream_intake.hpp"
#include "live/targets.hpp"
#include "support/temp_dir.hpp"

namespace pathlyra::live {
namespace {

// The parse result is opened without a check, so pass only literals that parse.
IpAddress ip(const char* text) {
    return *IpAddress::parse(text);
}

// A copy would share some of the capture's locks and flags and not others: the state has one owner.
static_assert(!std::is_copy_constructible_v<LiveStreamState> && !std::is_copy_assignable_v<LiveStreamState>);

// GoogleTest builds a new fixture for each TEST_F, so targets, canned answers and the list of
// asked names never carry over from one test to the next.
struct Fixture : ::testing::Test {
    LiveStreamState state;
    LiveEnvironment environment;
    std::map<std::string, Result<std::vector<IpAddress>>> answers;
    std::vector<std::string> asked;
    Fixture() {
        environment.resolve = [this](const std::string& host) -> Result<std::vector<IpAddress>> {
            asked.push_back(host);
            auto found = answers.find(host);
            if (found == answers.end()) return fail("Name or service not known");
            return found->second;
        };
        // A root that is not expected to exist, so that what is looked up below it does not depend
        // on the machine running the tests.
        environment.system_root = "/nonexistent-root";
    }
    // The first star opens the result of lock(), the second the guard. The addresses are copied
    // out and the lock is released when the statement ends, so a caller compares them without
    // holding it.
    std::vector<IpAddress> tracked() { return **state.tracked_ips.lock(); }
};

TEST_F(Fixture, AddingTargetsResolvesTrimsAndRefusesRepeats) {
    auto literal = add_live_target(state, environment, "  192.0.2.1 ");
    ASSERT_TRUE(literal) << literal.error().text;
    EXPECT_EQ(literal->input, "192.0.2.1");
    EXPECT_EQ(literal->ips, std::vector<std::string>{"192.0.2.1"});
    // An address literal is taken as it stands and never reaches the resolver.
    EXPECT_TRUE(asked.empty());

    answers["live.example"] = std::vector<IpAddress>{ip("9.9.9.9"), ip("10.0.0.2"), ip("9.9.9.9")};
    auto named = add_live_target(state, environment, "live.example");
    ASSERT_TRUE(named);
    EXPECT_EQ(named->ips, (std::vector<std::string>{"10.0.0.2", "9.9.9.9"}));
    // Held already: a refusal of its own kind, so that the page can take it for handed over.
    auto again = add_live_target(state, environment, " live.example");
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error().text, "目标 'live.example' 已存在");
    EXPECT_EQ(again.error().kind, ErrorKind::target_exists);
    // Targets are compared with their case, so this spelling is not refused as a repeat even
    // though it resolves to an address already tracked.
    answers["Live.example"] = std::vector<IpAddress>{ip("9.9.9.9")};
    EXPECT_TRUE(add_live_target(state, environment, "Live.example"));  // another target
    EXPECT_EQ(tracked().size(), 3u);
    EXPECT_FALSE(state.filter_dirty.load());  // no capture runs
}

// Each refusal of a name, in its own words: the resolver's failure with its text, an answer without an
// address; neither has a kind, and neither changes the state. An input of any length is named by at most
// the longest name DNS carries, and the resolver's words by at most an excerpt.
TEST_F(Fixture, ANameThatGivesNoAddressIsRefusedInItsOwnWords) {
    answers["empty.example"] = std::vector<IpAddress>{};
    // Exactly at the limit: 253 characters are quoted whole, with no ellipsis. It has no canned
    // answer, so it meets the resolver's default failure.
    const std::string longest(253, 'a');
    const std::string huge(100'000, 'b');
    // Both cuts show in one message: the name of 100,000 characters is cut to 253 and the
    // resolver's 5,000 to 300, each followed by an ellipsis.
    answers[huge] = fail(std::string(5000, 'x'));
    struct Case {
        std::string input, text;
    } cases[] = {
        {" missing.example ", "DNS 解析失败 'missing.example': Name or service not known"},
        {"empty.example", "域名 'empty.example' 解析结果为空"},
        {longest, "DNS 解析失败 '" + longest + "': Name or service not known"},
        {huge, "DNS 解析失败 '" + std::string(253, 'b') + "…': " + std::string(300, 'x') + "…"},
    };
    for (const auto& c : cases) {
        auto refused = add_live_target(state, environment, c.input);
        ASSERT_FALSE(refused) << c.text;
        EXPECT_EQ(refused.error().text, c.text) << c.input.substr(0, 40);
        EXPECT_FALSE(refused.error().kind) << c.text;
    }
    // The cases ran one after another on the same state, so these two checks cover all four
    // refusals.
    EXPECT_TRUE(tracked().empty());
    EXPECT_TRUE((*state.inner.lock())->targets.empty());
}

// The system's own resolver, on a name that resolves nowhere: its failure with the name; nothing is
// tracked.
TEST(LiveTargets, ANameTheSystemCannotResolveIsRefusedWithTheResolversWords) {
    LiveStreamState state;
    // No resolver is set here, unlike in the fixture, so the call goes through the environment's
    // default one.
    LiveEnvironment environment;
    environment.system_root = "/nonexistent-root";
    // The top-level domain "invalid" is reserved and never delegated, so the lookup fails with or
    // without a network. The spaces around the name must be gone from the message.
    auto added = add_live_target(state, environment, " no-such-host.invalid ");
    ASSERT_FALSE(added);
    // Only the opening is compared, because the words after it come from the system and differ
    // between platforms.
    EXPECT_TRUE(added.error().text.starts_with("DNS 解析失败 'no-such-host.invalid': "))
        << added.error().text;
    // Longer than the opening alone: the resolver did give some words of its own.
    EXPECT_GT(added.error().text.size(), std::string("DNS 解析失败 'no-such-host.invalid': ").size());
    EXPECT_FALSE(added.error().kind);
    EXPECT_TRUE((**state.tracked_ips.lock()).empty());
    EXPECT_TRUE((*state.inner.lock())->targets.empty());
}

TEST_F(Fixture, RemovingTargetsPrunesStreamsAndNeedsTheExactInput) {
    ASSERT_TRUE(add_live_target(state, environment, "192.0.2.1"));
    (*state.inner.lock())->streams[{ip("192.0.2.1"), 1935}] =
        create_live_stream(std::nullopt, ip("192.0.2.1"), 1935, "RTMP", {});
    // Removal does not trim as adding does. The message shows two spaces, one after the colon and
    // one from the input itself.
    EXPECT_EQ(remove_live_target(state, " 192.0.2.1").error(), "未找到目标:  192.0.2.1");
    // Set only now, so that the removal happens during a capture: the filter is marked for
    // rebuilding only while one runs.
    state.running.store(true);
    ASSERT_TRUE(remove_live_target(state, "192.0.2.1"));
    // The stream was keyed by the removed target's address, and no other target holds that
    // address, so it goes with the target.
    EXPECT_TRUE((*state.inner.lock())->streams.empty());
    EXPECT_TRUE(tracked().empty());
    EXPECT_TRUE(state.filter_dirty.load());
}

TEST_F(Fixture, RefreshResolvesOutsideTheLockAndOnlyFlagsChanges) {
    answers["cdn.example"] = std::vector<IpAddress>{ip("198.51.100.1"), ip("198.51.100.2")};
    ASSERT_TRUE(add_live_target(state, environment, "cdn.example"));
    // The target was added before the capture was marked as running, so the flag is still down and
    // whatever raises it below is the refresh.
    state.running.store(true);
    // The same set in another order changes nothing.
    answers["cdn.example"] = std::vector<IpAddress>{ip("198.51.100.2"), ip("198.51.100.1")};
    EXPECT_FALSE(refresh_target_addresses(state, environment));
    EXPECT_FALSE(state.filter_dirty.load());
    // The resolver runs while the state's lock is free: a resolver that takes the lock would deadlock.
    environment.resolve = [this](const std::string&) -> Result<std::vector<IpAddress>> {
        auto inner = state.inner.lock();
        EXPECT_TRUE(inner.has_value());
        return std::vector<IpAddress>{ip("198.51.100.3")};
    };
    EXPECT_TRUE(refresh_target_addresses(state, environment));
    EXPECT_TRUE(state.filter_dirty.load());
    EXPECT_EQ(tracked(), std::vector<IpAddress>{ip("198.51.100.3")});
}

TEST_F(Fixture, EnabledPresetsRefuseUnknownIdsAndResetDiscovery) {
    // A repeated id is accepted and collapses to one entry in the stored set.
    ASSERT_TRUE(set_enabled_presets(state, {"douyin", "douyin"}));
    (*state.inner.lock())->discovered_ips[ip("203.0.113.1")] = {};
    // Ids must match exactly: another case, a leading space and an unknown word are all refused,
    // and the message quotes the id untrimmed.
    for (const char* bad : {"Douyin", " douyin", "nope"}) {
        auto refused = set_enabled_presets(state, {"bilibili", bad});
        ASSERT_FALSE(refused);
        EXPECT_EQ(refused.error(), std::string("未知预设: ") + bad);
    }
    // Each refused list began with the valid "bilibili", yet it was not stored: a list is taken
    // whole or not at all.
    EXPECT_EQ((*state.inner.lock())->enabled_presets, std::set<std::string>{"douyin"});
    state.running.store(true);
    ASSERT_TRUE(set_enabled_presets(state, {"douyin"}));  // unchanged: nothing emptied
    EXPECT_FALSE(state.filter_dirty.load());
    EXPECT_EQ((*state.inner.lock())->discovered_ips.size(), 1u);
    // An empty list is valid and turns all presets off. The set really changes this time, so the
    // discovered addresses go and the filter is marked.
    ASSERT_TRUE(set_enabled_presets(state, {}));
    EXPECT_TRUE((*state.inner.lock())->discovered_ips.empty());
    EXPECT_TRUE(state.filter_dirty.load());
}

TEST_F(Fixture, PresetStatusCountsDiscoveryOnlyForEnabledProcessPresets) {
    {
        // The guard lives in its own block, so the lock is free again before the status is asked
        // for.
        auto inner = *state.inner.lock();
        inner->enabled_presets = {"douyin", "bilibili", "rtmp_generic"};
        for (const char* text : {"203.0.113.1", "203.0.113.2", "203.0.113.3"})
            inner->discovered_ips[ip(text)] = {};
    }
    auto status = get_preset_status(state, environment);
    ASSERT_TRUE(status);
    ASSERT_EQ(status->size(), 3u);
    // The three addresses are not shared out between the process presets: each of the two reports
    // all of them.
    EXPECT_EQ((*status)[0].discoveredIpCount, 3u);
    EXPECT_EQ((*status)[1].discoveredIpCount, 3u);
    EXPECT_EQ((*status)[2].kind, "port");
    // Enabled as well, but a preset that works by port takes no part in discovery, so its count
    // stays at zero.
    EXPECT_EQ((*status)[2].discoveredIpCount, 0u);
}

TEST(PresetTable, ListsTheThreePresets) {
    auto presets = list_platform_presets();
    ASSERT_EQ(presets.size(), 3u);
    EXPECT_EQ(presets[0].id, "douyin");
    EXPECT_EQ(presets[0].bpfClause, "");
    EXPECT_EQ(presets[1].processNames.back(), "livehime");
    EXPECT_EQ(presets[2].id, "rtmp_generic");
    EXPECT_TRUE(presets[2].processNames.empty());
    EXPECT_EQ(presets[2].bpfClause, "tcp port 1935 or udp port 1935");
}

LiveStreamStats with_rates(std::vector<double> rates) {
    auto stats = create_live_stream(std::nullopt, ip("203.0.113.5"), 1935, "RTMP", {});
    for (double rate : rates) stats.rate_history.push(rate);
    return stats;
}

TEST(SnapshotMeasures, Stability) {
    // Four samples are too few to judge. Their spread would give about 55 (mean 2.5, deviation
    // 1.12), but the figure stays at 100.
    EXPECT_EQ(stream_stability_pct(with_rates({1, 2, 3, 4})), 100);
    // The mean is zero, so a spread relative to it cannot be worked out; a steady zero counts as
    // stable.
    EXPECT_EQ(stream_stability_pct(with_rates({0, 0, 0, 0, 0})), 100);
    // Mean 80; the squared distances are four times 400 and once 6400, so the variance is 8000 / 5
    // = 1600 and the deviation 40. That is half the mean, which leaves 50.
    EXPECT_DOUBLE_EQ(stream_stability_pct(with_rates({100, 100, 100, 100, 0})), 50);
}

TEST(SnapshotMeasures, RoundTripFigure) {
    auto udp = with_rates({});
    udp.udp_packets = 11;
    for (int i = 1; i <= 11; ++i) udp.udp_interval_history.push(i);
    // Fits the rank 0.95 * n rounded up: 10.45 gives the 11th of 11 values here, and 28.5 the 29th
    // of 30 below.
    EXPECT_EQ(stream_rtt_p95(udp), 11);
    for (int i = 12; i <= 30; ++i) udp.udp_interval_history.push(i);
    EXPECT_EQ(stream_rtt_p95(udp), 29);
    auto tcp = with_rates({});
    // Without samples there is no figure at all, rather than a zero that would read as a perfect
    // connection.
    EXPECT_FALSE(stream_rtt_p95(tcp));
    // One sample is enough for the round trip but not for jitter, and with no packets counted the
    // two loss figures stay absent too.
    tcp.rtt_history.push(20);
    auto row = build_stream_row(tcp, {}, nullptr);
    EXPECT_EQ(row.rttMs, 20);
    EXPECT_FALSE(row.jitterMs);
    EXPECT_FALSE(row.tcpRetransPct);
    EXPECT_FALSE(row.udpLossPct);
}

TEST(SnapshotMeasures, PushStreamTest) {
    auto stats = with_rates({});
    stats.upload_kbps = 1000;
    // The limit is 1024 * 1024 bytes and is itself included. One byte less fails although the rate
    // is unchanged, so rate alone does not make a push stream.
    stats.upload_bytes = 1048576;
    EXPECT_TRUE(is_upload_stream(stats, {}));
    stats.upload_bytes = 1048575;
    EXPECT_FALSE(is_upload_stream(stats, {}));
}

TEST(SnapshotHistory, RingHoldsTheLast720) {
    LiveStreamState state;
    LiveEnvironment environment;
    test_support::TempDir dir;
    store::DataStoreState store((dir.path() / "none.db").string());
    // One poll more than the ring holds, so the oldest snapshot must have been pushed out.
    for (int i = 0; i < 721; ++i) ASSERT_TRUE(get_live_snapshot(state, store, environment));
    auto all = get_live_history(state, std::nullopt);
    ASSERT_TRUE(all);
    EXPECT_EQ(all->size(), 720u);
    // Zero asks for no snapshots; only an absent limit means all of them.
    EXPECT_EQ(get_live_history(state, 0)->size(), 0u);
    EXPECT_EQ(get_live_history(state, 5)->size(), 5u);
    auto empty = get_live_snapshot(state, store, environment);
    EXPECT_EQ(empty->captureStatus, "stopped");
    EXPECT_EQ(empty->activeTargetCount, 0u);
    ASSERT_TRUE(clear_live_history(state));
    EXPECT_EQ(get_live_history(state, std::nullopt)->size(), 0u);
}

TEST(PacketIntake, EveryPacketHandedOverIsCounted) {
    LiveStreamState state;
    CapturedPacket packet;
    packet.src_ip = ip("192.168.1.2");
    packet.dst_ip = ip("203.0.113.5");
    packet.dst_port = 1935;
    packet.is_tcp = true;
    // 0x10 is the TCP ACK flag. With no payload, the 40 bytes on the wire are headers alone, and
    // they must still count as traffic.
    packet.tcp_flags = 0x10;
    packet.tcp_payload_len = 0;
    packet.wire_len = 40;
    std::vector<CapturedPacket> batch(10001, packet);
    // Packets lie 100 µs apart, from 1,000,000 to 2,000,000 µs, and the settle mark below is older
    // than all of them.
    for (std::size_t i = 0; i < batch.size(); ++i) batch[i].timestamp_us = 1'000'000 + i * 100;
    record_captured_packets(state, batch, {.dropped = 7, .settled_until_us = 900'000}, {}, nullptr);
    {
        auto inner = *state.inner.lock();
        ASSERT_EQ(inner->streams.size(), 1u);
        // 10,001 packets of 40 bytes: none is skipped or sampled, however large the batch.
        EXPECT_EQ(inner->streams.begin()->second.upload_bytes, 400040u);
        EXPECT_EQ(inner->streams.begin()->second.protocol, "RTMP");
        EXPECT_EQ(inner->capture.clock_us,
                  1'000'000u + 10000 * 100);  // the newest packet, not the settle mark
        EXPECT_EQ(inner->capture.dropped, 7u);
        EXPECT_EQ(inner->capture.drop_events, 1u);
    }
    // No packets for a while: the clock runs on, and a poll closes the interval with no bytes in it.
    record_captured_packets(state, {}, {.dropped = 7, .settled_until_us = 4'000'000}, {}, nullptr);
    LiveEnvironment environment;
    test_support::TempDir dir;
    store::DataStoreState store((dir.path() / "none.db").string());
    auto first = get_live_snapshot(state, store, environment);
    ASSERT_TRUE(first);
    // Both calls reported 7. The figure is a running total, so the second report adds nothing and
    // the result is not 14.
    EXPECT_EQ(first->droppedPackets, 7u);
    ASSERT_EQ(first->streams.size(), 1u);
    // The interval runs from the first packet at 1,000,000 µs to the settle mark at 4,000,000 µs,
    // which is 3000 ms. Bits per millisecond are kilobits per second: 3,200,320 / 3000 gives
    // 1066.77.
    EXPECT_DOUBLE_EQ(first->streams[0].bitrateKbps, round2(400040.0 * 8 / 3000));
}

}  // namespace
}  // namespace pathlyra::live
