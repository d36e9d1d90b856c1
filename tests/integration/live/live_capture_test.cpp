// A whole live capture against real parts: the capture helper on a veth pair, a streaming process of the
// test's own whose name matches a preset, and an nftables counter for the bytes on the wire.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <linux/if_packet.h>
#include <net/ethernet.h>
#include <net/if.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <map>
#include <thread>

#include "core/json/json.hpp"
#include "core/task_pool.hpp"
#include "integration/live/capture_fixture.hpp"
#include "live/capture_control.hpp"
#include "live/preset_commands.hpp"
#include "live/snapshots.hpp"
#include "live/targets.hpp"
#include "platform/process_identity.hpp"
#include "store/store_startup.hpp"
#include "support/netns.hpp"

namespace pathlyra::live {
namespace {

namespace fs = std::filesystem;

// Accepts one TCP connection on 1935 and reads UDP on 3478 until told to stop; `ready` once both listen.
void receive(std::atomic<bool>& stop, std::atomic<bool>& ready) {
    int listener = ::socket(AF_INET, SOCK_STREAM, 0);
    int one = 1;
    ::setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    // The address stays zero, which is INADDR_ANY, so both sockets accept traffic for whichever
    // address the far side has. The struct serves twice: only the port changes between the TCP
    // bind and the UDP bind.
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(1935);
    ::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address);
    ::listen(listener, 4);
    int udp = ::socket(AF_INET, SOCK_DGRAM, 0);
    address.sin_port = htons(3478);
    ::bind(udp, reinterpret_cast<sockaddr*>(&address), sizeof address);
    // 100 ms: neither accept nor recv may block for longer, or the loop would not notice `stop`
    // while no traffic arrives.
    timeval tick{0, 100000};
    ::setsockopt(listener, SOL_SOCKET, SO_RCVTIMEO, &tick, sizeof tick);
    ::setsockopt(udp, SOL_SOCKET, SO_RCVTIMEO, &tick, sizeof tick);
    // Set after listen and both binds, so a streamer started once this is seen cannot have its
    // connection refused.
    ready = true;
    int connection = -1;
    char buffer[65536];
    while (!stop) {
        // Until a client connects, a turn waits in accept and then in the UDP read. Afterwards the
        // TCP read does not wait, so the UDP read alone paces the loop. What is read is dropped;
        // reading it keeps the TCP window open for the sender.
        if (connection < 0) {
            connection = ::accept(listener, nullptr, nullptr);
            if (connection >= 0) ::setsockopt(connection, SOL_SOCKET, SO_RCVTIMEO, &tick, sizeof tick);
        } else {
            (void)::recv(connection, buffer, sizeof buffer, MSG_DONTWAIT);
        }
        (void)::recv(udp, buffer, sizeof buffer, 0);
    }
    if (connection >= 0) ::close(connection);
    ::close(listener);
    ::close(udp);
}

// Owns the child process and the test's ends of its two pipes. A failed ASSERT returns early, and
// the destructor then still ends the child. A pid of -1, a descriptor of -1 and a null stream mean
// there is nothing to release.
struct Streamer {
    pid_t pid = -1;
    int to_child = -1;
    FILE* from_child = nullptr;
    ~Streamer() {
        // The guard matters because kill with -1 would signal every process it may reach. SIGKILL
        // goes first, since waitpid alone would block for as long as the child runs.
        if (pid > 0) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, nullptr, 0);
        }
        if (to_child >= 0) ::close(to_child);
        if (from_child) std::fclose(from_child);
    }
};

// The streamer runs as a program written for another system would under a compatibility layer: its first
// argument names a Windows executable.
void start_streamer(Streamer& streamer, int seconds) {
    int in[2], out[2];
    ASSERT_EQ(::pipe(in), 0);
    ASSERT_EQ(::pipe(out), 0);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The child reads its commands from the first pipe as standard input and answers on the second
    // as standard output.
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    std::string argv0 = "C:\\Program Files\\Webcast\\DouyinLiveCompanionStreamer.exe";
    std::string host = test_support::NetnsPair::kFarAddress, tcp = "1935", udp = "3478",
                time = std::to_string(seconds);
    // argv needs writable, null-terminated strings, so they are kept in named variables that
    // outlive the spawn call.
    char* argv[] = {argv0.data(), host.data(), tcp.data(), udp.data(), time.data(), nullptr};
    // The file that runs is FAKE_STREAMER, while argv[0] carries the Windows path, so the
    // process's command line shows that path and not the real program.
    ASSERT_EQ(::posix_spawn(&streamer.pid, FAKE_STREAMER, &actions, nullptr, argv, environ), 0);
    // The parent gives up the child's ends of the pipes. With its own copy of out[1] open, the
    // fgets below would never see end of file if the child died before answering.
    posix_spawn_file_actions_destroy(&actions);
    ::close(in[0]);
    ::close(out[1]);
    streamer.to_child = in[1];
    streamer.from_child = ::fdopen(out[0], "r");
    char line[32] = {};
    // Blocks until the child reports itself ready, so on success the caller knows that it is up.
    // It is told to go on later, by the "go" line the test writes to `to_child`.
    ASSERT_TRUE(std::fgets(line, sizeof line, streamer.from_child));
    ASSERT_STREQ(line, "ready\n");
}

// Runs one nft command inside the namespace and returns what it printed, on either stream. A
// command that succeeds silently therefore gives an empty text, and one that could not be run
// gives the error's text.
std::string nft(const std::string& ns, const std::string& rules) {
    auto outcome =
        platform::run_child({"ip", {"netns", "exec", ns, "nft", rules}, {}, std::chrono::seconds(10)});
    if (!outcome) return outcome.error();
    return outcome->standard_output + outcome->standard_error;
}

// Reads a named counter's byte figure out of nft's listing. A listing without one, such as an
// error message, counts as 0.
std::uint64_t counter_bytes(const std::string& ns, const std::string& name) {
    auto text = nft(ns, "list counter inet pltest " + name);
    auto at = text.find("bytes ");
    // The figure starts 6 characters after the match, and stoull stops at the first non-digit:
    // "packets 12 bytes 3456" gives 3456.
    return at == std::string::npos ? 0 : std::stoull(text.substr(at + 6));
}

// The order of the steps carries the test: the counters exist before the streamer, the streamer is
// up before the capture, and it is told to send only after the helper has opened its stream. Both
// measurements then cover the same packets.
TEST(LiveCapture, FakeStreamerIsMeasuredAndNamed) {
    if (!platform::running_as_root()) GTEST_SKIP() << "needs root for namespaces and capturing";
    if (!platform::run_child({"nft", {"--version"}, {}, std::chrono::seconds(5)}))
        GTEST_SKIP() << "nft is not installed";
    std::string why_not;
    auto pair = test_support::NetnsPair::create(0, why_not);
    if (!pair) GTEST_SKIP() << why_not;
    // Declared before the thread, which holds references to both, and still alive when it is
    // joined at the end.
    std::atomic<bool> stop_receiver{false}, receiving{false};
    std::thread receiver([&] { pair->run_far([&] { receive(stop_receiver, receiving); }); });
    ASSERT_TRUE(eventually([&] { return receiving.load(); }));

    test_support::TempDir dir;
    // The result wraps a shared pointer, hence the double dereference wherever the store is passed
    // on below.
    auto store = store::init_data_store(dir.path() / "data");
    ASSERT_TRUE(store) << store.error();
    // An empty answer shows that nft works in this namespace. The commands after it are not
    // checked one by one: a missing UDP counter would read as 0 and fail the lower bound on
    // `udp_wire`.
    ASSERT_EQ(nft(pair->near(), "add table inet pltest"), "");
    nft(pair->near(), "add counter inet pltest udp_out");
    nft(pair->near(), "add counter inet pltest tcp_out");
    // At the output hook a packet has no Ethernet header yet, so the counters add up IP lengths,
    // the same measure the capture uses for its bytes.
    nft(pair->near(), "add chain inet pltest out { type filter hook output priority 0 ; }");
    nft(pair->near(), "add rule inet pltest out ip daddr 10.77.0.2 udp dport 3478 counter name udp_out");
    nft(pair->near(), "add rule inet pltest out ip daddr 10.77.0.2 tcp dport 1935 counter name tcp_out");

    pair->run_near([&] {
        Streamer streamer;
        start_streamer(streamer, 3);
        // The socket tables are per namespace: the core reads the streamer's through a root of its own.
        fs::path root = dir.path() / "root";
        // The links lead to the real /proc entries of the streamer, so they resolve only while it
        // has not been reaped.
        fs::create_directories(root / "proc");
        fs::create_directory_symlink("/proc/" + std::to_string(streamer.pid) + "/net", root / "proc/net");
        fs::create_directory_symlink("/proc/" + std::to_string(streamer.pid),
                                     root / "proc" / std::to_string(streamer.pid));

        auto owner = std::make_shared<LiveStreamState>();
        LiveStreamState& state = *owner;
        LiveEnvironment environment;
        environment.system_root = root;
        environment.helper.program = CAPTURE_HELPER;
        TaskPool pool;
        // Enabled before the start, so that the streamer's process is looked for from the
        // beginning. No address is added as a target here: the streams have to be found through
        // the process.
        ASSERT_TRUE(set_enabled_presets(state, {"douyin"}));
        auto started = start_live_capture(state, **store, environment, pool, pair->near_device());
        ASSERT_TRUE(started) << started.error().text;
        // A second start is refused while the first capture runs, and must leave that one
        // untouched: the rest of the test measures with it.
        EXPECT_EQ(start_live_capture(state, **store, environment, pool, pair->near_device()).error(),
                  Error(std::string("监控已在运行中")));
        ASSERT_TRUE(wait_capturing(state));
        // Zeroes what went out before the capture was listening, which it could not have counted.
        nft(pair->near(), "reset counters inet pltest");
        ASSERT_EQ(::write(streamer.to_child, "go\n", 3), 3);
        // Waiting for the exit means the streamer hands over no more data, so the counters can be
        // read as totals.
        ASSERT_EQ(::waitpid(streamer.pid, nullptr, 0), streamer.pid);
        // The child is reaped and its number may be given to another process, so the destructor
        // must not signal it.
        streamer.pid = -1;
        const double udp_wire = double(counter_bytes(pair->near(), "udp_out"));
        const double tcp_wire = double(counter_bytes(pair->near(), "tcp_out"));
        // A floor under the traffic: with next to nothing sent, the comparisons within 5 % below
        // would say nothing.
        ASSERT_GT(udp_wire, 250000);
        // Until the capture has counted what went on the wire.
        eventually([&] {
            // The 95 % matches the tolerance of the checks below. The result of the wait is not
            // looked at: after a timeout those checks fail and show the actual figures. A stream
            // not seen yet reads as 0 bytes.
            return double(counted_stream(state, 3478).upload_bytes) >= udp_wire * 0.95 &&
                   double(counted_stream(state, 1935).upload_bytes) >= tcp_wire * 0.95;
        });
        auto snapshot = get_live_snapshot(state, **store, environment);
        ASSERT_TRUE(snapshot) << snapshot.error();
        EXPECT_EQ(snapshot->captureStatus, "running");
        // These point into the snapshot's own list, which stays unchanged while they are used.
        const records::LiveStreamRow* tcp_row = nullptr;
        const records::LiveStreamRow* udp_row = nullptr;
        for (const auto& row : snapshot->streams) {
            if (row.port == 1935) tcp_row = &row;
            if (row.port == 3478) udp_row = &row;
        }
        ASSERT_TRUE(tcp_row && udp_row) << json::to_text(*snapshot);
        EXPECT_EQ(tcp_row->protocol, "RTMP");
        // The streamer has exited and been reaped by now, so its name must have been learnt while
        // it was still running.
        EXPECT_EQ(tcp_row->processName, "DouyinLiveCompanionStreamer.exe");
        EXPECT_EQ(udp_row->processName, "DouyinLiveCompanionStreamer.exe");
        EXPECT_EQ(udp_row->protocol, "WebRTC");
        // RTP recognised, every 50th number missing: five or six gaps in the ~300 numbers sent, depending
        // on whether the last send fell before or after the sixth.
        ASSERT_TRUE(udp_row->udpLossPct);
        // Five of 300 missing is 1.67 % and six is 2.0 %; the bounds leave a little room on both
        // sides, as the count sent is not exact.
        EXPECT_GE(*udp_row->udpLossPct, 1.6);
        EXPECT_LE(*udp_row->udpLossPct, 2.1);
        EXPECT_NEAR(double(udp_row->uploadBytes), udp_wire, udp_wire * 0.05);
        EXPECT_NEAR(double(tcp_row->uploadBytes), tcp_wire, tcp_wire * 0.05);
        EXPECT_TRUE(tcp_row->rttMs.has_value());
        ASSERT_TRUE(stop_live_capture(state, **store));
        EXPECT_EQ(get_live_snapshot(state, **store, environment)->captureStatus, "stopped");
    });
    // The receiver sees the flag after at most two waits of 100 ms, then closes its sockets and
    // can be joined.
    stop_receiver = true;
    receiver.join();
}

// Sends UDP datagrams to the far side while `stop` is clear.
void send_until(std::atomic<bool>& stop) {
    // The socket belongs to the network namespace of the thread that calls this. It stays
    // unconnected, so a port-unreachable answer from the far side does not make a later send fail.
    int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(9999);
    ::inet_pton(AF_INET, test_support::NetnsPair::kFarAddress, &address.sin_addr);
    char payload[200] = {};
    while (!stop) {
        ::sendto(fd, payload, sizeof payload, 0, reinterpret_cast<sockaddr*>(&address), sizeof address);
        // At most about 200 datagrams a second, each of 228 bytes at the IP level (200 + 8 + 20):
        // light, but steady enough to show whether a capture delivers.
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ::close(fd);
}

// A start that fails still leaves a run in the store, closed with the same text the caller gets,
// and clears `running`.
TEST_F(CaptureFixture, FailedStartClosesItsRunWithTheError) {
    pair->run_near([&] {
        auto started = start_live_capture(state, *store, environment, pool, std::string("nosuch0"));
        ASSERT_FALSE(started);
        EXPECT_EQ(started.error(), Error(std::string("未找到网卡: nosuch0")));
        EXPECT_FALSE(state.running.load());
        EXPECT_EQ(runs(), (std::vector<std::vector<std::string>>{{"error", "未找到网卡: nosuch0"}}));
    });
}

TEST_F(CaptureFixture, DeviceVanishingEndsTheCaptureWithItsError) {
    pair->run_near([&] {
        ASSERT_TRUE(start_live_capture(state, *store, environment, pool, pair->near_device()));
        ASSERT_TRUE(wait_capturing(state));
        // Removing the link takes the device away under the open capture.
        ASSERT_TRUE(
            platform::run_child({"ip", {"link", "del", pair->near_device()}, {}, std::chrono::seconds(10)}));
        // No stop has been called: the capture has to clear the flag by itself when its device is
        // gone.
        ASSERT_TRUE(eventually([&] { return !state.running.load(); }));
        auto snapshot = get_live_snapshot(state, *store, environment);
        ASSERT_TRUE(snapshot);
        const std::string shown = "error: " + std::string(records::kCaptureBrokeText);
        ASSERT_TRUE(snapshot->captureStatus.starts_with(shown)) << snapshot->captureStatus;
        // Something must follow the general text, namely the particular cause.
        EXPECT_GT(snapshot->captureStatus.size(), shown.size());
        // The next stop closes the run with that text.
        ASSERT_TRUE(stop_live_capture(state, *store));
        // Cuts the status prefix of 7 characters; what remains is the text expected in the run's
        // row.
        const std::string error = snapshot->captureStatus.substr(std::string_view("error: ").size());
        EXPECT_EQ(runs(), (std::vector<std::vector<std::string>>{{"error", error}}));
    });
}

TEST_F(CaptureFixture, QuickStopAndStartKeepsTheNewCapture) {
    pair->run_near([&] {
        std::atomic<bool> stop_sending{false};
        // A new thread inherits the network namespace of the thread that creates it, so the sender
        // must be created in here to send from the near side.
        std::thread sender([&] { send_until(stop_sending); });
        ASSERT_TRUE(add_live_target(state, environment, test_support::NetnsPair::kFarAddress));
        // Stops follow starts without waiting for a helper stream, so a round can begin while the
        // previous capture is still opening or closing.
        for (int round = 0; round < 3; ++round) {
            ASSERT_TRUE(start_live_capture(state, *store, environment, pool, pair->near_device()));
            ASSERT_TRUE(stop_live_capture(state, *store));
        }
        ASSERT_TRUE(start_live_capture(state, *store, environment, pool, pair->near_device()));
        // The earlier captures' threads end meanwhile; none of them may take the new one down.
        ASSERT_TRUE(wait_capturing(state));
        // Down to one active run means the earlier captures have ended. The checks after this show
        // that the last one outlived them.
        ASSERT_TRUE(eventually([&] { return state.runs.active_runs() == 1; }));
        auto uploaded = [&] { return counted_stream(state, 9999).upload_bytes; };
        ASSERT_TRUE(eventually([&] { return uploaded() > 0; }));
        auto snapshot = get_live_snapshot(state, *store, environment);
        ASSERT_TRUE(snapshot);
        EXPECT_EQ(snapshot->captureStatus, "running");
        ASSERT_EQ(snapshot->streams.size(), 1u) << json::to_text(*snapshot);
        EXPECT_EQ(snapshot->streams[0].port, 9999);
        // A filter change reopens the capture, which keeps delivering.
        const std::uint64_t opened = streams_opened(state);
        // The count of opened streams is read before the target is added. Read afterwards, it
        // could already include the reopened stream, and the wait for one more would run out.
        ASSERT_TRUE(add_live_target(state, environment, "10.77.0.3"));
        ASSERT_TRUE(wait_capturing(state, opened));
        // Taken after the reopening, so that growth beyond it comes from the new helper stream.
        const std::uint64_t before = uploaded();
        EXPECT_TRUE(eventually([&] { return uploaded() > before; }));
        EXPECT_EQ(get_live_snapshot(state, *store, environment)->captureStatus, "running");
        ASSERT_TRUE(stop_live_capture(state, *store));
        stop_sending = true;
        sender.join();
        auto stored = runs();
        // Three short rounds and the last capture. A run stopped before it captured anything still
        // ends as completed and not as an error.
        ASSERT_EQ(stored.size(), 4u);
        for (const auto& row : stored) EXPECT_EQ(row[0], "completed");
    });
}

TEST_F(CaptureFixture, DevicesByRouteByNameAndByDescription) {
    pair->run_near([&] {
        // The route carries the near side's address under an interface name of its own: the device
        // is found by the address, while the label shown is the route's name.
        environment.default_route = [] { return DefaultRouteInterface{"uplink", "10.77.0.1"}; };
        auto chosen = choose_capture_device(environment);
        ASSERT_TRUE(chosen);
        EXPECT_EQ(chosen->device.name, pair->near_device());
        EXPECT_EQ(chosen->summary.displayLabel, "uplink");
        EXPECT_TRUE(chosen->summary.matchedDefaultRoute);
        // The same name without that address no longer counts as a match, so a device is chosen by
        // other means and labelled from its own data.
        environment.default_route = [] { return DefaultRouteInterface{"uplink", ""}; };
        auto fallback = choose_capture_device(environment);
        ASSERT_TRUE(fallback);
        EXPECT_FALSE(fallback->summary.matchedDefaultRoute);
        EXPECT_EQ(fallback->summary.displayLabel, capture_device_label(fallback->device));
        EXPECT_FALSE(fallback->device.addresses.empty());

        auto devices = platform::find_capture_devices();
        ASSERT_TRUE(devices);
        // The first device that has a description is enough. Where none has one, the loop checks
        // nothing.
        for (const auto& device : *devices) {
            if (!device.description) continue;
            auto found = find_capture_device(environment, *device.description);
            ASSERT_TRUE(found);
            EXPECT_EQ(found->name, device.name);
            break;
        }
        EXPECT_EQ(find_capture_device(environment, std::string("")).error(), "未找到网卡: ");
    });
}

// Crafted frames put on the wire of the near side, both directions, as the capture sees them.
class FrameWriter {
  public:
    // Protocol 0 makes the packet socket send-only: no incoming frames queue up on it.
    explicit FrameWriter(const std::string& device) : fd_(::socket(AF_PACKET, SOCK_RAW, 0)) {
        address_.sll_family = AF_PACKET;
        // The index is looked up in the calling thread's namespace, so the writer has to be made
        // on the near side.
        address_.sll_ifindex = static_cast<int>(::if_nametoindex(device.c_str()));
        address_.sll_halen = 6;
    }
    ~FrameWriter() { ::close(fd_); }
    void send(const std::vector<std::uint8_t>& ip_packet) {
        // Destination and source are both 02:02:02:02:02:02, followed by 0x0800, the type for
        // IPv4. As the destination is not the far device's own address, the far kernel does not
        // answer these frames, and no stray packets disturb the counts.
        std::vector<std::uint8_t> frame(12, 0x02);
        frame.push_back(0x08);
        frame.push_back(0x00);
        frame.insert(frame.end(), ip_packet.begin(), ip_packet.end());
        ::sendto(fd_, frame.data(), frame.size(), 0, reinterpret_cast<sockaddr*>(&address_), sizeof address_);
    }

  private:
    int fd_;
    sockaddr_ll address_{};
};

std::vector<std::uint8_t> ip_packet(bool upload, std::uint8_t protocol, std::uint16_t local_port,
                                    std::uint16_t remote_port,
                                    const std::vector<std::uint8_t>& transport_rest, std::size_t payload) {
    std::vector<std::uint8_t> out;
    auto put16 = [&](std::uint16_t v) {
        out.push_back(std::uint8_t(v >> 8));
        out.push_back(std::uint8_t(v));
    };
    // A TCP header of 20 bytes or a UDP header of 8. For a TCP payload of 500 this gives 520, and
    // a total length of 540 in the IP header.
    const std::size_t transport = (protocol == 6 ? 20 : 8) + payload;
    // 0x45 is version 4 with a header of five 32-bit words, the 20 bytes added below. The
    // identification, fragment and checksum fields stay zero.
    out.insert(out.end(), {0x45, 0});
    put16(std::uint16_t(20 + transport));
    out.insert(out.end(), {0, 0, 0, 0, 64, protocol, 0, 0});
    std::vector<std::uint8_t> near{10, 77, 0, 1}, far{10, 77, 0, 2};
    for (const auto& address : upload ? std::vector{near, far} : std::vector{far, near})
        out.insert(out.end(), address.begin(), address.end());
    put16(upload ? local_port : remote_port);
    put16(upload ? remote_port : local_port);
    out.insert(out.end(), transport_rest.begin(), transport_rest.end());
    // Fills the payload with zeros up to the stated length. For UDP the given head is part of the
    // payload: with a head of 4 and a payload of 100, 96 zeros follow. The payload must not be
    // shorter than the head, or this would cut it off.
    out.resize(20 + transport, 0);
    return out;
}

std::vector<std::uint8_t> tcp_rest(std::uint32_t seq, std::uint32_t ack, std::uint8_t flags) {
    std::vector<std::uint8_t> out;
    for (std::uint32_t v : {seq, ack})
        for (int shift : {24, 16, 8, 0}) out.push_back(std::uint8_t(v >> shift));
    // 0x50 is a header of five words without options, then come the flags and the largest window;
    // checksum and urgent pointer are zero.
    out.insert(out.end(), {0x50, flags, 0xff, 0xff, 0, 0, 0, 0});
    return out;
}

std::vector<std::uint8_t> udp_rest(std::vector<std::uint8_t> head) {
    std::vector<std::uint8_t> out{0, 0, 0, 0};  // length and checksum, not read
    out.insert(out.end(), head.begin(), head.end());
    return out;
}

TEST_F(CaptureFixture, CraftedFramesGiveRoundTripsRetransmissionsAndMediaLoss) {
    pair->run_near([&] {
        ASSERT_TRUE(add_live_target(state, environment, test_support::NetnsPair::kFarAddress));
        ASSERT_TRUE(start_live_capture(state, *store, environment, pool, pair->near_device()));
        ASSERT_TRUE(wait_capturing(state));
        FrameWriter wire(pair->near_device());
        constexpr std::uint8_t kAck = 0x10;
        using Clock = std::chrono::steady_clock;
        // The clock is read on both sides of each send, as the moment the capture stamps the frame
        // lies somewhere between.
        const auto before_data = Clock::now();
        wire.send(ip_packet(true, 6, 40000, 1935, tcp_rest(1000, 1, kAck), 500));
        const auto after_data = Clock::now();
        std::this_thread::sleep_for(std::chrono::milliseconds(30));  // the round trip the capture measures
        const auto before_ack = Clock::now();
        // Acknowledges up to 1500, exactly the end of the first segment (1000 + 500), so the two
        // give one round trip.
        wire.send(ip_packet(false, 6, 40000, 1935, tcp_rest(1, 1500, kAck), 0));
        const auto after_ack = Clock::now();
        // A fresh range, 2000 to 2500. Its repetition is the one retransmission among three data
        // segments, hence the 33.33 % below. The acknowledgement is a download and is left out of
        // the 3 total packets.
        wire.send(ip_packet(true, 6, 40000, 1935, tcp_rest(2000, 1, kAck), 500));
        wire.send(ip_packet(true, 6, 40000, 1935, tcp_rest(2000, 1, kAck), 500));  // sent again
        // From ephemeral local ports, above the media ports.
        for (std::uint16_t seq : {1, 2, 3, 5, 6})  // RTP, 4 missing
            wire.send(ip_packet(true, 17, 51000, 3478, udp_rest({0x80, 96, 0, std::uint8_t(seq)}), 100));
        for (std::uint8_t seq : {10, 11, 14})  // SRT data, 12 and 13 missing; then a control packet
            wire.send(ip_packet(true, 17, 52000, 9000, udp_rest({0, 0, 0, seq}), 100));
        // The top bit set marks a control packet, whose first word is not a sequence number and
        // must not be read as a huge gap.
        wire.send(ip_packet(true, 17, 52000, 9000, udp_rest({0x80, 2, 0, 0}), 100));
        // Until the last frame sent is counted (the capture hands them over in order) and a poll closes the
        // interval that holds them.
        eventually(
            [&] { return counted_stream(state, 9000).udp_packets == 4 && poll_closes_intervals(state); });
        // The first poll of this test: an earlier one could have closed an interval in the middle
        // of the frames and split their figures.
        auto snapshot = get_live_snapshot(state, *store, environment);
        ASSERT_TRUE(snapshot);
        std::map<std::uint16_t, records::LiveStreamRow> rows;
        for (const auto& row : snapshot->streams) rows[row.port] = row;
        ASSERT_EQ(rows.size(), 3u) << json::to_text(*snapshot);
        const auto& tcp = rows[1935];
        ASSERT_TRUE(tcp.rttMs);
        // Between the two sends, however long a loaded machine made the pause.
        using Ms = std::chrono::duration<double, std::milli>;
        // The lower bound is the shortest time possible between the two frames, the upper bound
        // the longest. The 1 ms allows for the capture taking its own stamps.
        EXPECT_GE(*tcp.rttMs, Ms(before_ack - after_data).count() - 1);
        EXPECT_LE(*tcp.rttMs, Ms(after_ack - before_data).count() + 1);
        EXPECT_EQ(tcp.tcpRetransPct, 33.33);
        EXPECT_EQ(tcp.totalPackets, 3u);
        EXPECT_EQ(rows[3478].protocol, "WebRTC");
        // The numbers run from 1 to 6, so six were expected and five came.
        EXPECT_EQ(rows[3478].udpLossPct, 16.67);  // 1 of 6
        EXPECT_EQ(rows[9000].protocol, "SRT");
        EXPECT_EQ(rows[9000].udpLossPct, 33.33);  // 2 of 6 (four packets and the control packet counted)
        ASSERT_TRUE(stop_live_capture(state, *store));
    });
}

// TCP into a listener on 127.0.0.1:1935 and UDP to 127.0.0.1:5004, `rounds` times; the bytes written of
// each. Ends when every TCP byte is read.
std::pair<std::size_t, std::size_t> loopback_traffic(int rounds) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(1935);
    int listener = ::socket(AF_INET, SOCK_STREAM, 0);
    EXPECT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ::listen(listener, 1);
    int client = ::socket(AF_INET, SOCK_STREAM, 0);
    EXPECT_EQ(::connect(client, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    // The listener's backlog completes the connection on its own, which lets a single thread
    // connect first and accept afterwards.
    int server = ::accept(listener, nullptr, nullptr);
    int udp = ::socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in receiver = address;
    receiver.sin_port = htons(5004);
    std::vector<char> chunk(4000, 7);
    std::size_t tcp_sent = 0, udp_sent = 0, tcp_read = 0;
    for (int i = 0; i < rounds; ++i) {
        // A failed send returns -1, which is clamped to 0 so that it cannot turn into a huge
        // unsigned count.
        tcp_sent += std::size_t(std::max<ssize_t>(0, ::send(client, chunk.data(), chunk.size(), 0)));
        udp_sent += std::size_t(std::max<ssize_t>(
            0,
            ::sendto(udp, chunk.data(), 1000, 0, reinterpret_cast<sockaddr*>(&receiver), sizeof receiver)));
        char buffer[8192];
        // Reads everything back before the next round. Otherwise the socket buffers could fill up
        // and block the send, as no other thread reads.
        while (tcp_read < tcp_sent) {
            ssize_t got = ::recv(server, buffer, sizeof buffer, 0);
            if (got <= 0) break;
            tcp_read += std::size_t(got);
        }
    }
    for (int fd : {client, server, listener, udp}) ::close(fd);
    return {tcp_sent, udp_sent};
}

// One datagram from `from`:`port` to 127.0.0.1:`port`.
void loopback_datagram(const char* from, std::uint16_t port) {
    // Both ends use the same port, so the stream's far end can be told by its address alone. Linux
    // lets a socket bind to other 127.x.x.x addresses without configuring them.
    sockaddr_in source{};
    source.sin_family = AF_INET;
    source.sin_port = htons(port);
    ::inet_pton(AF_INET, from, &source.sin_addr);
    sockaddr_in target{};
    target.sin_family = AF_INET;
    target.sin_port = htons(port);
    target.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    int udp = ::socket(AF_INET, SOCK_DGRAM, 0);
    EXPECT_EQ(::bind(udp, reinterpret_cast<sockaddr*>(&source), sizeof source), 0);
    const char payload[100] = {};
    EXPECT_EQ(::sendto(udp, payload, sizeof payload, 0, reinterpret_cast<sockaddr*>(&target), sizeof target),
              ssize_t(sizeof payload));
    ::close(udp);
}

// A loopback of its own: the capture offers its one device, and with 127.0.0.1 tracked counts none of the
// TCP and UDP between two ends of this host, both tracked and both local: neither end is far. A datagram
// from a loopback address that is not the device's, sent after them, is counted as an upload to the tracked
// end, which shows that the capture had seen everything before it.
TEST(LiveCapture, LoopbackStreamsBetweenTwoEndsOfThisHostAreNotCounted) {
    if (!platform::running_as_root()) GTEST_SKIP() << "needs root for namespaces and capturing";
    test_support::TempDir dir;
    auto store = store::init_data_store(dir.path() / "data");
    ASSERT_TRUE(store) << store.error();
    std::string why_not;
    const bool entered = test_support::run_in_private_netns(
        [&] {
            auto owner = std::make_shared<LiveStreamState>();
            LiveStreamState& state = *owner;
            LiveEnvironment environment;
            environment.helper.program = CAPTURE_HELPER;
            environment.system_root = dir.path() / "no-proc";
            TaskPool pool;
            auto devices = list_pcap_devices(environment);
            ASSERT_TRUE(devices) << devices.error().text;
            EXPECT_EQ(*devices, (std::vector<records::CaptureDevicePair>{{"lo", "lo · 127.0.0.1"}}));
            auto chosen = choose_capture_device(environment);
            ASSERT_TRUE(chosen);
            EXPECT_EQ(chosen->summary.displayLabel, "lo · 127.0.0.1");

            // No presets: the tracked address alone decides what is captured.
            ASSERT_TRUE(set_enabled_presets(state, {}));
            ASSERT_TRUE(add_live_target(state, environment, "127.0.0.1"));
            ASSERT_TRUE(start_live_capture(state, **store, environment, pool, std::string("lo")));
            ASSERT_TRUE(wait_capturing(state));
            const auto [tcp_sent, udp_sent] = loopback_traffic(200);
            // Without real traffic the finding that none of it was counted would be empty.
            ASSERT_GT(tcp_sent, 0u);
            ASSERT_GT(udp_sent, 0u);
            constexpr std::uint16_t kMarkPort = 7002;
            loopback_datagram("127.0.0.5", kMarkPort);
            // A longer limit than usual, because the marking datagram is counted after the 200
            // rounds of traffic before it.
            EXPECT_TRUE(eventually([&] { return counted_stream(state, kMarkPort).upload_bytes > 0; },
                                   std::chrono::seconds(60)));
            {
                auto inner = state.inner.lock();
                ASSERT_TRUE(inner);
                // One stream in all: neither the TCP connection on 1935 nor the datagrams to 5004
                // left an entry, and the marker's sender is taken as the far end.
                EXPECT_EQ((*inner)->streams.size(), 1u);
                for (const auto& [key, stats] : (*inner)->streams)
                    EXPECT_EQ(stats.remote_ip.text() + ":" + std::to_string(stats.remote_port),
                              "127.0.0.1:7002");
            }
            auto snapshot = get_live_snapshot(state, **store, environment);
            ASSERT_TRUE(snapshot) << snapshot.error();
            EXPECT_EQ(snapshot->captureStatus, "running");
            ASSERT_EQ(snapshot->streams.size(), 1u) << json::to_text(*snapshot);
            EXPECT_EQ(snapshot->streams[0].port, kMarkPort);
            EXPECT_EQ(snapshot->streams[0].protocol, "UDP");
            ASSERT_TRUE(stop_live_capture(state, **store));
        },
        why_not);
    // Checked after the call, as a skip or failed ASSERT inside the lambda would leave the lambda
    // and not the test.
    if (!entered) GTEST_SKIP() << why_not;
}

}  // namespace
}  // namespace pathlyra::live
