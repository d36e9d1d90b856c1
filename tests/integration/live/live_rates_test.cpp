// Live figures on traffic shaped like a real push: a steady SRT-like stream from an ephemeral port, already
// flowing when the capture starts, polled as the page polls; a burst that no poll drains in time; and a
// stalled capture helper whose kernel buffer overflows.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <numeric>
#include <sstream>
#include <thread>

#include "core/json/json.hpp"
#include "core/task_pool.hpp"
#include "integration/live/capture_fixture.hpp"
#include "live/capture_control.hpp"
#include "live/snapshots.hpp"
#include "live/targets.hpp"
#include "platform/process_identity.hpp"
#include "store/store_startup.hpp"
#include "support/netns.hpp"
#include "support/sqlite_rows.hpp"

namespace pathlyra::live {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

constexpr std::uint16_t kSrtPort = 9000;
constexpr std::size_t kPayload = 1000;
// What a datagram's IP length adds to its payload: the capture counts that length as its bytes.
constexpr std::size_t kUdpIpHeaders = 8 + 20;

// Binds the far side's SRT port until the test ends, so that datagrams are taken in (and left unread)
// rather than answered with port-unreachable messages.
class FarSink {
  public:
    explicit FarSink(const test_support::NetnsPair& pair) {
        thread_ = std::thread([&] {
            pair.run_far([&] {
                int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
                sockaddr_in address{};
                address.sin_family = AF_INET;
                address.sin_port = htons(kSrtPort);
                ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
                ready_ = true;
                ready_.notify_all();
                while (!stop_) std::this_thread::sleep_for(20ms);
                ::close(fd);
            });
        });
        ready_.wait(false);
    }
    ~FarSink() {
        stop_ = true;
        thread_.join();
    }

  private:
    std::atomic<bool> ready_{false};
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

// SRT-like data packets (a 32-bit sequence number with the top bit clear) from an ephemeral local port to
// the far side's SRT port: `rate` a second while `stop` is clear, or `count` of them as fast as `rate`
// allows.
class SrtSender {
  public:
    explicit SrtSender(std::size_t payload = kPayload, std::uint16_t port = kSrtPort) : payload_(payload, 0) {
        fd_ = ::socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(port);
        ::inet_pton(AF_INET, test_support::NetnsPair::kFarAddress, &address.sin_addr);
        ::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address);
    }
    ~SrtSender() { ::close(fd_); }

    std::uint16_t local_port() const {
        sockaddr_in local{};
        socklen_t length = sizeof local;
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&local), &length);
        return ntohs(local.sin_port);
    }
    // Paced on the clock, so that a late wake-up is made up and the long-run rate stays exact. `count` is the
    // total sent by this sender when it returns.
    void run(double rate, const std::atomic<bool>& stop, std::uint64_t count = UINT64_MAX) {
        const auto begin = std::chrono::steady_clock::now();
        const std::uint64_t before = sent_;
        while (!stop && sent_ < count) {
            const double elapsed =
                std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
            const auto due = std::min<std::uint64_t>(count, before + std::uint64_t(elapsed * rate) + 1);
            for (; sent_ < due; ++sent_) send_one();
            std::this_thread::sleep_for(200us);
        }
    }
    std::uint64_t sent() const { return sent_; }
    // The datagrams sent in capture time (from, to] (from included when `from_included`), by the send times
    // noted, and the wire's rate in kbit/s they make; read once the sender has stopped.
    std::size_t sent_between(std::uint64_t from_us, std::uint64_t to_us, bool from_included) const {
        const auto first = from_included ? std::ranges::lower_bound(sent_at_us_, from_us)
                                         : std::ranges::upper_bound(sent_at_us_, from_us);
        return std::size_t(std::ranges::upper_bound(sent_at_us_, to_us) - first);
    }
    double kbps_between(std::uint64_t from_us, std::uint64_t to_us, bool from_included) const {
        return double(sent_between(from_us, to_us, from_included)) * double(payload_.size() + kUdpIpHeaders) *
               8 / (double(to_us - from_us) / 1e6) / 1000;
    }

  private:
    void send_one() {
        const std::uint32_t seq = std::uint32_t(sent_ + 1) & 0x7fffffff;
        for (int i = 0; i < 4; ++i) payload_[std::size_t(i)] = char(seq >> (24 - 8 * i));
        // A full buffer, or the answer to a datagram sent before the far side listened: send it again.
        while (::send(fd_, payload_.data(), payload_.size(), 0) < 0 &&
               (errno == ENOBUFS || errno == ECONNREFUSED))
            std::this_thread::yield();
        // The capture stamps a datagram in the kernel during its send, on the same clock.
        timespec now{};
        ::clock_gettime(CLOCK_REALTIME, &now);
        sent_at_us_.push_back(std::uint64_t(now.tv_sec) * 1000000 + std::uint64_t(now.tv_nsec) / 1000);
    }
    int fd_;
    std::string payload_;
    std::uint64_t sent_ = 0;
    std::vector<std::uint64_t> sent_at_us_;
};

// The capture helper this process started, found among its children.
pid_t capture_helper_pid() {
    for (const auto& entry : fs::directory_iterator("/proc")) {
        std::ifstream stat(entry.path() / "stat");
        std::string line;
        if (!std::getline(stat, line)) continue;
        const auto close = line.rfind(')');
        const auto open = line.find('(');
        if (close == std::string::npos || open == std::string::npos) continue;
        if (line.substr(open + 1, close - open - 1) != "pathlyra-captur") continue;
        std::istringstream rest(line.substr(close + 2));
        std::string state;
        pid_t parent = 0;
        rest >> state >> parent;
        if (parent == ::getpid()) return std::stoi(entry.path().filename().string());
    }
    return -1;
}

struct RatesFixture : CaptureFixture {
    void SetUp() override {
        CaptureFixture::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        ASSERT_TRUE(add_live_target(state, environment, test_support::NetnsPair::kFarAddress));
    }
    void TearDown() override {
        if (state.running.load()) (void)stop_live_capture(state, *store);
    }
    // The far side's SRT stream of this snapshot, or none.
    static std::optional<records::LiveStreamRow> srt_row(const records::LiveSnapshot& snapshot) {
        for (const auto& row : snapshot.streams)
            if (row.port == kSrtPort) return row;
        return std::nullopt;
    }
    records::LiveSnapshot poll() {
        auto snapshot = get_live_snapshot(state, *store, environment);
        EXPECT_TRUE(snapshot) << snapshot.error();
        return snapshot ? *snapshot : records::LiveSnapshot{};
    }
    // Starts the capture and waits until it sees packets (of another far port than the SRT one's).
    void start_capturing() {
        ASSERT_TRUE(start_live_capture(state, *store, environment, pool, pair->near_device()));
        SrtSender probe(100, kSrtPort + 1);
        std::atomic<bool> stop{false};
        auto seen = poll_until([&](const records::LiveSnapshot& s) {
            probe.run(1000, stop, probe.sent() + 1);
            return std::ranges::any_of(s.streams, [](const auto& row) { return row.port == kSrtPort + 1; });
        });
        ASSERT_EQ(seen.streams.size(), 1u) << json::to_text(seen);
    }
    // Polls until `done` holds for a snapshot, for at most `limit`; the last snapshot.
    template <class Done>
    records::LiveSnapshot poll_until(Done done, std::chrono::seconds limit = 20s) {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        auto snapshot = poll();
        while (!done(snapshot) && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(100ms);
            snapshot = poll();
        }
        return snapshot;
    }
};

// Each poll's rate is held against what the sender put on the wire between the capture times that poll
// closed, so that a sender held up by a busy machine is not taken for a capture that measures wrong.
TEST_F(RatesFixture, SteadyPushReadsItsRateFromTheSecondPoll) {
    constexpr double kPacketsPerSecond = 1000;  // about 8 Mbit/s
    constexpr auto kInterval = 2s;              // the page's default refresh
    FarSink sink(*pair);
    pair->run_near([&] {
        SrtSender sender;
        ASSERT_GT(sender.local_port(), kSrtPort);
        std::atomic<bool> stop{false};
        std::thread pusher([&] { sender.run(kPacketsPerSecond, stop); });
        std::this_thread::sleep_for(1s);  // the push is on before the capture starts
        ASSERT_TRUE(start_live_capture(state, *store, environment, pool, pair->near_device()));
        // The capture times each poll closed its interval at; 0 before the stream was seen.
        struct Closed {
            std::uint64_t from_us, to_us;
        };
        std::vector<Closed> closed;
        auto timed_poll = [&] {
            const std::uint64_t from = counted_stream(state, kSrtPort).rate_clock_us;
            auto snapshot = poll();
            closed.push_back({from, counted_stream(state, kSrtPort).rate_clock_us});
            return snapshot;
        };
        // As the page does: one poll at once, then one every refresh interval.
        std::vector<records::LiveSnapshot> polls{timed_poll()};
        auto next = std::chrono::steady_clock::now();
        for (int i = 0; i < 7; ++i) {
            next += kInterval;
            std::this_thread::sleep_until(next);
            polls.push_back(timed_poll());
        }
        stop = true;
        pusher.join();
        const std::uint64_t first_packet_us = counted_stream(state, kSrtPort).first_packet_us;
        // The wire's rate over each interval a poll closed (none when it closed none). The stream's first
        // interval opens at its first captured packet and counts it; the capture may still be settling in
        // it (on a busy machine it has been seen to miss some of the push there), so its rate is only
        // bounded by the wire's.
        std::vector<std::optional<double>> sent_kbps;
        std::vector<bool> opens_at_first;
        for (const auto& [from, to] : closed) {
            const bool first = from == 0 || from == first_packet_us;
            opens_at_first.push_back(first);
            sent_kbps.push_back(
                to > from ? std::optional(sender.kbps_between(first ? first_packet_us : from, to, first))
                          : std::nullopt);
        }
        std::string figures;
        for (std::size_t i = 0; i < polls.size(); ++i) {
            auto row = srt_row(polls[i]);
            figures += " " + (row ? std::to_string(row->bitrateKbps) + "/" + std::to_string(row->stabilityPct)
                                  : std::string("(none)"));
            figures += " sent " + (sent_kbps[i] ? std::to_string(*sent_kbps[i]) : std::string("-"));
        }
        const auto counted = counted_stream(state, kSrtPort);
        figures += "; " + std::to_string(counted.udp_packets) + " packets counted of " +
                   std::to_string(sender.sent_between(first_packet_us, counted.last_packet_us, true)) +
                   " sent from the first counted to the last";
        SCOPED_TRACE("kbit/s and stability by poll:" + figures);
        // The rates the capture's stability is taken over: the wire's, but its own for the first interval.
        std::vector<double> rates;
        for (std::size_t i = 0; i < polls.size(); ++i) {
            if (!sent_kbps[i]) {
                ASSERT_EQ(i, 0u) << "poll " << i + 1 << " closed no interval";
                continue;
            }
            auto row = srt_row(polls[i]);
            ASSERT_TRUE(row) << "poll " << i + 1 << ": " << json::to_text(polls[i]);
            if (opens_at_first[i]) {
                EXPECT_GT(row->bitrateKbps, 0) << "poll " << i + 1;
                EXPECT_LE(row->bitrateKbps, *sent_kbps[i] * 1.01) << "poll " << i + 1;
                rates.push_back(row->bitrateKbps);
            } else {
                EXPECT_NEAR(row->bitrateKbps, *sent_kbps[i], *sent_kbps[i] * 0.01) << "poll " << i + 1;
                rates.push_back(*sent_kbps[i]);
            }
        }
        // About 100 % when the sender kept its schedule.
        const double mean = std::accumulate(rates.begin(), rates.end(), 0.0) / double(rates.size());
        double squares = 0;
        for (double rate : rates) squares += (rate - mean) * (rate - mean);
        const double sent_stability = (1 - std::sqrt(squares / double(rates.size())) / mean) * 100;
        auto last = srt_row(polls.back());
        ASSERT_TRUE(last);
        EXPECT_NEAR(last->stabilityPct, std::max(sent_stability, 0.0), 2);
        EXPECT_EQ(last->protocol, "SRT");
        EXPECT_EQ(last->udpLossPct, 0.0);  // recognised from the far side's port
        EXPECT_EQ(polls.back().droppedPackets, 0u);
    });
}

// A helper that is held up (here stopped, as a busy machine may leave it unscheduled) still holds packets
// the core has not seen: a poll must not close an interval past them, or their bytes fall into the next
// interval and a steady push reads as a dip then a spike.
TEST_F(RatesFixture, PollsCloseIntervalsOnlyOverPacketsAlreadyCounted) {
    constexpr std::size_t kSmall = 200;
    constexpr auto kStall = 500ms;  // well inside the helper's kernel buffer at this rate: no drops
    FarSink sink(*pair);
    pair->run_near([&] {
        ASSERT_NO_FATAL_FAILURE(start_capturing());
        SrtSender sender(kSmall);
        std::atomic<bool> stop{false};
        std::thread pusher([&] { sender.run(1000, stop); });
        // Each poll's closing capture time and the bytes its interval closed with, checked once the push
        // ends.
        std::vector<std::pair<std::uint64_t, std::uint64_t>> closed;
        auto timed_poll = [&] {
            auto snapshot = poll();
            const auto counted = counted_stream(state, kSrtPort);
            closed.emplace_back(counted.rate_clock_us, counted.upload_bytes_at_rate);
            return snapshot;
        };
        ASSERT_TRUE(eventually([&] { return counted_stream(state, kSrtPort).udp_packets > 100; }));
        timed_poll();
        const pid_t helper = capture_helper_pid();
        ASSERT_GT(helper, 0);
        ASSERT_EQ(::kill(helper, SIGSTOP), 0);
        const auto resume_at = std::chrono::steady_clock::now() + kStall;
        while (std::chrono::steady_clock::now() < resume_at) {
            timed_poll();
            std::this_thread::sleep_for(50ms);
        }
        ASSERT_EQ(::kill(helper, SIGCONT), 0);
        for (int i = 0; i < 5; ++i) {
            std::this_thread::sleep_for(200ms);
            timed_poll();
        }
        stop = true;
        pusher.join();
        ASSERT_TRUE(eventually([&] { return counted_stream(state, kSrtPort).udp_packets >= sender.sent(); }));
        const auto counted = counted_stream(state, kSrtPort);
        ASSERT_EQ(counted.udp_packets, sender.sent());
        // The capture stamps a datagram a little before the sender notes it: one more may be counted.
        for (const auto& [clock_us, bytes] : closed) {
            if (clock_us == 0) continue;
            const std::size_t sent = sender.sent_between(0, clock_us, true);
            const std::uint64_t packets = bytes / (kSmall + kUdpIpHeaders);
            EXPECT_TRUE(packets == sent || packets == sent + 1)
                << packets << " packets counted in intervals closed at " << clock_us << ", " << sent
                << " sent by then (" << closed.size() << " polls)";
        }
    });
}

TEST_F(RatesFixture, PacketsBetweenSlowPollsAreAllCounted) {
    // More packets between two polls than any bounded hand-over to the poll could hold.
    constexpr std::uint64_t kCount = 80000;
    FarSink sink(*pair);
    pair->run_near([&] {
        ASSERT_NO_FATAL_FAILURE(start_capturing());
        SrtSender sender(200);
        std::atomic<bool> stop{false};
        sender.run(20000, stop, kCount);
        auto counted = [](const records::LiveSnapshot& s) {
            auto row = srt_row(s);
            return (row ? row->totalPackets : 0) + s.droppedPackets;
        };
        auto last = poll_until([&](const auto& s) { return counted(s) >= kCount; });
        auto row = srt_row(last);
        ASSERT_TRUE(row);
        EXPECT_EQ(counted(last), kCount) << json::to_text(last);
        if (last.droppedPackets == 0) {
            EXPECT_EQ(row->udpLossPct, 0.0);
        }
    });
}

TEST_F(RatesFixture, AFloodOverAStallIsCountedOrReportedDroppedAndNeverCalledLineLoss) {
    // As fast as the sender goes, with the helper stalled for a moment in the middle: its kernel buffer
    // overflows while the flood goes on, and the packets after the loss come with the report of it.
    constexpr std::uint64_t kCount = 300000;
    FarSink sink(*pair);
    pair->run_near([&] {
        ASSERT_NO_FATAL_FAILURE(start_capturing());
        const pid_t helper = capture_helper_pid();
        ASSERT_GT(helper, 0);
        SrtSender sender(64);
        std::atomic<bool> stop{false};
        std::vector<std::optional<double>> shown;
        std::thread flood([&] { sender.run(1e9, stop, kCount); });
        std::thread stall([&] {
            std::this_thread::sleep_for(100ms);
            ::kill(helper, SIGSTOP);
            std::this_thread::sleep_for(200ms);
            ::kill(helper, SIGCONT);
        });
        auto last = poll_until([&](const auto& s) {
            auto row = srt_row(s);
            if (row) shown.push_back(row->udpLossPct);
            return row && row->totalPackets + s.droppedPackets >= kCount;
        });
        flood.join();
        stall.join();
        ASSERT_TRUE(srt_row(last)) << json::to_text(last);
        EXPECT_GT(last.droppedPackets, 0u) << "the flood had ended before the stall";
        EXPECT_EQ(srt_row(last)->totalPackets + last.droppedPackets, kCount) << json::to_text(last);
        EXPECT_TRUE(std::ranges::none_of(shown, [](auto loss) { return loss && *loss > 0; }));
    });
}

TEST_F(RatesFixture, DropsOfAStalledHelperAreCountedAndNotCalledLineLoss) {
    FarSink sink(*pair);
    pair->run_near([&] {
        ASSERT_NO_FATAL_FAILURE(start_capturing());
        SrtSender sender(200);
        std::atomic<bool> stop{false};
        sender.run(1000, stop, 200);
        auto clean = poll_until([](const auto& s) {
            auto row = srt_row(s);
            return row && row->totalPackets >= 200;
        });
        ASSERT_TRUE(srt_row(clean));
        EXPECT_EQ(srt_row(clean)->udpLossPct, 0.0);
        // The helper stops reading while the push goes on: its kernel buffer overflows.
        const pid_t helper = capture_helper_pid();
        ASSERT_GT(helper, 0);
        ASSERT_EQ(::kill(helper, SIGSTOP), 0);
        sender.run(50000, stop, 200 + 60000);
        ASSERT_EQ(::kill(helper, SIGCONT), 0);
        // Every snapshot until the backlog is in is shown and stored: none may blame the line.
        std::vector<std::optional<double>> shown;
        auto dropped = poll_until([&](const auto& s) {
            auto row = srt_row(s);
            if (row) shown.push_back(row->udpLossPct);
            (*store->write_tracker.lock())->last_write_ms.erase("live");
            return row && row->totalPackets + s.droppedPackets >= sender.sent();
        });
        ASSERT_GT(dropped.droppedPackets, 0u) << json::to_text(dropped);
        EXPECT_EQ(srt_row(dropped)->totalPackets + dropped.droppedPackets, sender.sent());
        EXPECT_TRUE(std::ranges::any_of(shown, [](auto loss) { return !loss; }));
        EXPECT_TRUE(std::ranges::none_of(shown, [](auto loss) { return loss && *loss > 0; }));
        auto stored = test_support::sqlite_rows(
            store->db_path, "SELECT quote(udp_loss_pct) FROM live_stream_metrics WHERE port = 9000");
        EXPECT_TRUE(std::ranges::any_of(stored, [](const auto& row) { return row[0] == "NULL"; }));
        EXPECT_TRUE(std::ranges::all_of(stored, [](const auto& row) {
            return row[0] == "NULL" || row[0] == "0.0";
        })) << stored.size();
        // The next interval without drops has a figure again, and the drops were not counted as loss.
        sender.run(1000, stop, sender.sent() + 300);
        auto after = poll_until([&](const auto& s) {
            auto row = srt_row(s);
            return row && row->udpLossPct.has_value();
        });
        ASSERT_TRUE(srt_row(after)->udpLossPct) << json::to_text(after);
        EXPECT_EQ(*srt_row(after)->udpLossPct, 0.0);
        EXPECT_EQ(after.droppedPackets, dropped.droppedPackets);
    });
}

}  // namespace
}  // namespace pathlyra::live
