// The capture helper and the core's reading of its stream, on a veth pair in namespaces of the test's own.
#include "platform/packet_capture.hpp"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <vector>

#include "platform/packet_frames.hpp"
#include "platform/process_identity.hpp"
#include "support/netns.hpp"
#include "support/temp_dir.hpp"

namespace pathlyra {
namespace {

namespace fs = std::filesystem;

// Resolves the helper from the compile-time program folder, so the tests run that binary and not
// one found on PATH.
platform::CaptureHelper helper() {
    return {fs::path(PATHLYRA_PROGRAM_DIR) / "pathlyra-capture"};
}

// The datagrams that went out.
std::uint64_t send_udp(const char* to, std::uint16_t port, int count, std::size_t size) {
    // A socket belongs to the network namespace of the thread that opens it, so the tests call
    // this inside run_near to send out of the pair's near end.
    int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    ::inet_pton(AF_INET, to, &address.sin_addr);
    std::string payload(size, 'x');
    // Counts what the kernel accepted rather than what was attempted, since the flood test
    // balances its books against this number. A `size` of 0 would count nothing, because sendto
    // then returns 0.
    std::uint64_t sent = 0;
    for (int i = 0; i < count; ++i)
        if (::sendto(fd, payload.data(), payload.size(), 0, reinterpret_cast<sockaddr*>(&address),
                     sizeof address) > 0)
            ++sent;
    ::close(fd);
    return sent;
}

TEST(PacketCapture, LibpcapLoadsAndCompilesFilters) {
    ASSERT_TRUE(platform::load_pcap_library());
    EXPECT_TRUE(platform::compile_capture_filter("host 10.0.0.2 or (udp port 5000)"));
    // The filter lacks the operand after "host or", so it cannot compile. Only the prefix is
    // compared, as the rest of the wording is libpcap's own.
    auto bad = platform::compile_capture_filter("host or");
    ASSERT_FALSE(bad);
    EXPECT_TRUE(bad.error().starts_with("libpcap error: ")) << bad.error();
}

TEST(PacketCapture, ListsDevicesWithAndWithoutDescription) {
    std::string why_not;
    auto pair = test_support::NetnsPair::create(0, why_not);
    if (!pair) GTEST_SKIP() << why_not;
    // A fatal assertion in this lambda returns from the lambda alone, not from the test body.
    pair->run_near([&] {
        auto devices = platform::find_capture_devices();
        ASSERT_TRUE(devices) << devices.error();
        // The flags prove that both kinds of device came up; without them a list lacking the veth
        // would pass, as the checks inside the loop would not run.
        bool veth_seen = false, described_seen = false;
        for (const auto& device : *devices) {
            if (device.name == pair->near_device()) {
                veth_seen = true;
                EXPECT_FALSE(device.description.has_value());
                // Must be fatal: front() on an empty list is undefined.
                ASSERT_FALSE(device.addresses.empty());
                EXPECT_EQ(device.addresses.front(), *IpAddress::parse("10.77.0.1"));
            }
            if (device.description) described_seen = true;  // "any" is always described
        }
        EXPECT_TRUE(veth_seen);
        EXPECT_TRUE(described_seen);
    });
}

TEST(PacketCapture, StreamsFilteredPacketsFromTheHelper) {
    if (!platform::running_as_root()) GTEST_SKIP() << "capturing needs root or cap_net_raw on the helper";
    std::string why_not;
    auto pair = test_support::NetnsPair::create(0, why_not);
    if (!pair) GTEST_SKIP() << why_not;
    pair->run_near([&] {
        ASSERT_TRUE(platform::helper_may_capture(helper()));
        // The options are the device, the filter and the snap length in bytes.
        auto stream = platform::open_capture(helper(), {pair->near_device(), "udp port 5555", 160});
        ASSERT_TRUE(stream) << stream.error().text;
        // Link type 1 is Ethernet in libpcap's numbering, which is why the frames are decoded as
        // ethernet below.
        EXPECT_EQ((*stream)->link_type(), 1);
        send_udp("10.77.0.2", 5554, 3, 50);  // filtered out
        send_udp("10.77.0.2", 5555, 5, 300);
        int seen = 0;
        platform::CapturedFrame frame;
        // A timeout uses up one of the 50 reads too, so a stream that delivers nothing ends the
        // loop and fails on the count instead of hanging.
        for (int reads = 0; reads < 50 && seen < 5; ++reads) {
            auto got = (*stream)->next(frame);
            if (got == platform::CaptureStream::Read::timeout) continue;
            ASSERT_EQ(got, platform::CaptureStream::Read::packet) << (*stream)->error_text();
            EXPECT_EQ(frame.bytes.size(), 160u);  // the snap length holds
            // Ethernet 14, IPv4 20, UDP 8 and payload 300 make 342 bytes on the wire, of which the
            // snap length keeps 160. The 42 bytes of headers fit in that, so the cut frame still
            // decodes.
            EXPECT_EQ(frame.wire_length, 14u + 20 + 8 + 300);
            auto decoded = platform::decode_frame(platform::LinkType::ethernet, frame.bytes);
            ASSERT_TRUE(decoded);
            EXPECT_EQ(decoded->dst_port, 5555);
            EXPECT_EQ(decoded->dst, *IpAddress::parse("10.77.0.2"));
            ++seen;
        }
        EXPECT_EQ(seen, 5);
        // Nothing more comes: the read times out instead of blocking.
        EXPECT_EQ((*stream)->next(frame), platform::CaptureStream::Read::timeout);
    });
}

TEST(PacketCapture, RecordStreamCarriesDecodedPacketsAndAccountsForEveryOne) {
    if (!platform::running_as_root()) GTEST_SKIP() << "capturing needs root or cap_net_raw on the helper";
    std::string why_not;
    auto pair = test_support::NetnsPair::create(0, why_not);
    if (!pair) GTEST_SKIP() << why_not;
    pair->run_near([&] {
        auto stream = platform::open_record_capture(helper(), {pair->near_device(), "udp port 5555", 160});
        ASSERT_TRUE(stream) << stream.error().text;
        EXPECT_EQ((*stream)->link_type(), 1);
        // Taken from the wall clock in microseconds, to be compared with the record timestamps,
        // and taken before sending so that it is a lower bound for them.
        const auto before_us = std::uint64_t(std::chrono::duration_cast<std::chrono::microseconds>(
                                                 std::chrono::system_clock::now().time_since_epoch())
                                                 .count());
        send_udp("10.77.0.2", 5554, 3, 50);  // filtered out
        send_udp("10.77.0.2", 5555, 5, 300);
        std::vector<platform::PacketRecord> seen;
        platform::RecordBlock block;
        // A block is taken whole, so `seen` can pass 5 in one read; the exact size check after the
        // loop then catches a surplus record.
        for (int reads = 0; reads < 50 && seen.size() < 5; ++reads) {
            auto got = (*stream)->next(block);
            if (got == platform::RecordStream::Read::timeout) continue;
            ASSERT_EQ(got, platform::RecordStream::Read::records) << (*stream)->error_text();
            // Records are copied out because the same block object is handed to the next read.
            for (std::size_t i = 0; i < block.count(); ++i) seen.push_back(block[i]);
        }
        ASSERT_EQ(seen.size(), 5u);
        for (const auto& record : seen) {
            EXPECT_FALSE(record.is_tcp() || record.is_v6());
            // For an IPv4 record the address sits in the first four bytes of `dst`.
            EXPECT_EQ(IpAddress::v4(std::span<const std::uint8_t, 4>(record.dst.data(), 4)),
                      *IpAddress::parse("10.77.0.2"));
            EXPECT_EQ(record.dst_port, 5555);
            // 328 bytes here, against 342 for the same datagram in the savefile test, which
            // includes the 14 bytes of Ethernet header.
            EXPECT_EQ(record.wire_len, 20u + 8 + 300);  // the link header is not counted
            EXPECT_EQ(record.ip_len, 20u + 8 + 300);
            // The snap length leaves 160 - 42 = 118 payload bytes, yet the record carries just the
            // first four of them.
            ASSERT_EQ(record.payload_head().size(), 4u);
            EXPECT_EQ(std::string(record.payload_head().begin(), record.payload_head().end()), "xxxx");
            // Allows one second of slack, 1000000 µs, between the two time sources.
            EXPECT_GE(record.timestamp_us, before_us - 1000000);
        }
        // A flood the reader does not keep up with: what the kernel could not hand over is told as dropped,
        // so every datagram sent is either a record or a drop. No block's settled mark may reach a packet
        // that comes in a later block, drops or not.
        const std::uint64_t sent = send_udp("10.77.0.2", 5555, 200000, 64);
        // Starts from zero because `sent` covers the flood alone; the five records read earlier
        // belong to neither side of the sum.
        std::uint64_t records = 0;
        std::uint64_t settled_us = 0;
        std::uint64_t newest_us = 0;
        // One deadline serves both loops below, so draining the flood and waiting for the mark
        // share the 30 s.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        // A fatal assertion leaves only this lambda, so its callers wrap it in
        // ASSERT_NO_FATAL_FAILURE to stop the loop as well.
        auto read_block = [&] {
            auto got = (*stream)->next(block);
            ASSERT_NE(got, platform::RecordStream::Read::error) << (*stream)->error_text();
            // A timeout changes no counter. An empty block has to arrive as `records` to get past
            // this line and move the mark.
            if (got != platform::RecordStream::Read::records) return;
            records += block.count();
            for (std::size_t i = 0; i < block.count(); ++i) {
                // Compared with the marks of earlier blocks only, as `settled_us` is raised after
                // this loop. After a mark of 500, a record stamped 500 fails and one stamped 501
                // passes.
                ASSERT_GT(block[i].timestamp_us, settled_us)
                    << "record " << records << " is no newer than a mark sent before it";
                newest_us = std::max(newest_us, block[i].timestamp_us);
            }
            settled_us = std::max(settled_us, block.settled_us);
        };
        // Ends once the books balance: with 200000 sent, 150000 records and 50000 drops would do.
        // A shortfall runs into the deadline and fails the equality below.
        while (records + (*stream)->dropped() < sent && std::chrono::steady_clock::now() < deadline)
            ASSERT_NO_FATAL_FAILURE(read_block());
        EXPECT_EQ(records + (*stream)->dropped(), sent) << records << " records";
        // Without a drop, the sum above would not have tested the accounting of lost packets.
        EXPECT_GT((*stream)->dropped(), 0u) << "the flood did not overflow the capture buffer";
        // While nothing comes, empty blocks carry the mark on past the last packet.
        const std::uint64_t flooded = records;
        while (settled_us < newest_us && std::chrono::steady_clock::now() < deadline)
            ASSERT_NO_FATAL_FAILURE(read_block());
        EXPECT_GE(settled_us, newest_us);
        // Waiting for the mark must not have brought further records, or the earlier sum was
        // reached too soon.
        EXPECT_EQ(records, flooded);
    });
}

TEST(PacketCapture, OpenFailuresNameTheirStage) {
    std::string why_not;
    auto pair = test_support::NetnsPair::create(0, why_not);
    if (!pair) GTEST_SKIP() << why_not;
    if (!platform::running_as_root()) GTEST_SKIP() << "needs root to reach the filter stage";
    // Both of the helper's streams, the savefile and the records, tell the stage that failed.
    auto failure_of = [](bool records,
                         const platform::CaptureOptions& options) -> platform::CaptureOpenError {
        if (records) {
            auto opened = platform::open_record_capture(helper(), options);
            // An unexpected success becomes an error of stage `open`, which matches neither stage
            // expected below, so the comparison fails and shows "opened".
            return opened ? platform::CaptureOpenError{platform::OpenFailure::open, "opened"}
                          : opened.error();
        }
        auto opened = platform::open_capture(helper(), options);
        return opened ? platform::CaptureOpenError{platform::OpenFailure::open, "opened"} : opened.error();
    };
    pair->run_near([&] {
        for (bool records : {false, true}) {
            SCOPED_TRACE(records ? "records" : "savefile");
            auto no_device = failure_of(records, {"nosuchdev0", "", 160});
            EXPECT_EQ(no_device.stage, platform::OpenFailure::activate);
            EXPECT_TRUE(no_device.text.starts_with("libpcap error: ")) << no_device.text;
            // The device exists this time, so opening gets past activation and fails at the
            // filter.
            auto bad_filter = failure_of(records, {pair->near_device(), "host or", 160});
            EXPECT_EQ(bad_filter.stage, platform::OpenFailure::filter);
            EXPECT_TRUE(bad_filter.text.starts_with("libpcap error: ")) << bad_filter.text;
        }
    });
}

// A stand-in helper that logs each run: its check passes until a file "refuse" lies beside it, and it never
// opens a device.
class LoggingHelper {
  public:
    // Writes the script at once, so the program exists before a test asks for it; `dir_` is
    // already constructed when this body runs.
    LoggingHelper() { write(""); }
    fs::path program() const { return dir_.path() / "capture-stand-in"; }
    // Rewrites the program; a different `padding` gives it a different size.
    void write(const std::string& padding) const {
        std::ofstream out(program(), std::ios::trunc);
        // Each run appends its first argument to the log. The padding sits in a shell comment, so
        // it changes the file's size but not its behaviour. Anything other than --check reports a
        // failed activation and exits with 11.
        out << "#!/bin/sh\n# " << padding << "\necho \"$1\" >> " << log().string() << "\n"
            << "if [ \"$1\" = --check ]; then\n"
            << "  [ -e " << (dir_.path() / "refuse").string()
            << " ] && { echo 'stand-in lacks cap_net_raw' >&2; exit 3; }\n  exit 0\nfi\n"
            << "echo 'activate: libpcap error: permission denied (stand-in lacks cap_net_raw)' >&2\nexit 11\n";
        // Closed before anyone runs it: the text must be on disk, and Linux refuses to execute a
        // file that is still open for writing.
        out.close();
        fs::permissions(program(), fs::perms::owner_all);
    }
    // Creates a neighbouring file and leaves the program untouched, so nothing about the helper
    // file itself shows that its answer has changed.
    void refuse() const { std::ofstream(dir_.path() / "refuse") << "x"; }
    // Counts the check runs only; an attempt to open a device logs a different first argument.
    // With no log yet the count is 0.
    int checks_run() const {
        std::ifstream in(log());
        int count = 0;
        for (std::string line; std::getline(in, line);) count += line == "--check";
        return count;
    }

  private:
    fs::path log() const { return dir_.path() / "runs.log"; }
    test_support::TempDir dir_;
};

TEST(PacketCapture, APassedCheckIsRememberedWhileTheHelperStaysAsItWas) {
    LoggingHelper stand_in;
    const platform::CaptureHelper helper{stand_in.program()};
    auto check = [&] { return bool(platform::helper_may_capture(helper)); };

    EXPECT_TRUE(check());
    EXPECT_TRUE(check());
    EXPECT_EQ(stand_in.checks_run(), 1) << "a second check of the same file runs the helper again";

    stand_in.write("rewritten, as an update or setcap would change it");
    EXPECT_TRUE(check());
    EXPECT_TRUE(check());
    EXPECT_EQ(stand_in.checks_run(), 2) << "a changed helper file was not checked again";

    // The right taken without touching the file: the remembered check still answers, until an open fails.
    stand_in.refuse();
    EXPECT_TRUE(check());
    EXPECT_EQ(stand_in.checks_run(), 2);
    // The failed open makes the remembered pass invalid. Its own run is not logged as --check, so
    // it does not add to the count.
    auto opened = platform::open_record_capture(helper, {"lo", "", 160});
    ASSERT_FALSE(opened);
    EXPECT_EQ(opened.error().stage, platform::OpenFailure::activate);
    auto refused = platform::helper_may_capture(helper);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().kind, platform::CaptureUnavailable::Kind::helper_lacks_right);
    EXPECT_EQ(records::capture_unavailable_text(refused.error()),
              std::string(records::kCaptureHelperNoRightText) + stand_in.program().string());
    // A refusal is never remembered: each check asks again, so a mended helper is seen at once.
    EXPECT_FALSE(check());
    // Two runs before the refusal, one for `refused` and one for the check just above make 4.
    EXPECT_EQ(stand_in.checks_run(), 4);
}

TEST(PacketCapture, MissingRightNamesCapNetRaw) {
    // The helper run as an unprivileged user stands for a helper that was never given the right.
    if (!platform::running_as_root()) GTEST_SKIP() << "needs root to drop to another user";
    test_support::TempDir dir;
    fs::path wrapper = dir.path() / "unprivileged-capture";
    {
        // The inner scope closes the script before its permissions are set and it is run.
        std::ofstream out(wrapper);
        // setpriv drops the user, groups and inheritable capabilities, then runs the real helper
        // with the arguments unchanged, so the refusal comes from the helper itself and not from a
        // script imitating it.
        out << "#!/bin/sh\nexec setpriv --reuid=65534 --regid=65534 --clear-groups --inh-caps=-all "
            << helper().program.string() << " \"$@\"\n";
    }
    fs::permissions(wrapper, fs::perms::owner_all | fs::perms::others_read | fs::perms::others_exec);
    fs::permissions(dir.path(), fs::perms::owner_all | fs::perms::others_exec);
    auto checked = platform::helper_may_capture({wrapper});
    ASSERT_FALSE(checked);
    EXPECT_EQ(checked.error().kind, platform::CaptureUnavailable::Kind::helper_lacks_right);
    EXPECT_EQ(records::capture_unavailable_text(checked.error()),
              std::string(records::kCaptureHelperNoRightText) + wrapper.string());
    auto opened = platform::open_capture({wrapper}, {"lo", "", 160});
    ASSERT_FALSE(opened);
    EXPECT_EQ(opened.error().stage, platform::OpenFailure::activate);
    // The open must name the missing right as well, for a caller that did not check first.
    EXPECT_NE(opened.error().text.find("cap_net_raw"), std::string::npos) << opened.error().text;
}

}  // namespace
}  // namespace pathlyra
