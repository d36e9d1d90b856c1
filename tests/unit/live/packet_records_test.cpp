// The capture helper's record stream: its header, its blocks as the writer lays them out and the reader
// parses them where they lie, and the malformed input the reader must refuse rather than misread.
#include "platform/packet_records.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace pathlyra::platform {
namespace {

using Bytes = std::vector<std::byte>;

Bytes bytes_of(std::span<const std::byte> span) {
    return {span.begin(), span.end()};
}

PacketRecord udp_record(std::uint16_t src_port) {
    PacketRecord record;
    record.timestamp_us = 1'700'000'000'000'000;
    record.wire_len = record.ip_len = 92;
    record.ip_header_len = 20;
    record.src_port = src_port;
    record.dst_port = 9000;
    record.src = {10, 77, 0, 1};
    record.dst = {10, 77, 0, 2};
    record.payload_head_size = 4;
    return record;
}

template <class T>
void put(Bytes& bytes, std::size_t at, T value) {
    std::memcpy(bytes.data() + at, &value, sizeof value);
}

TEST(PacketRecords, StreamHeaderNamesTheLinkTypeAndRefusesOthers) {
    const auto header = record_stream_header(113);
    auto link = parse_record_stream_header(header);
    ASSERT_TRUE(link) << link.error();
    EXPECT_EQ(*link, 113);
    struct Case {
        const char* what;
        std::size_t at;
        std::uint16_t value;
        std::string error;
    } cases[] = {{"magic", 0, 0x4350, "not a record stream"},
                 {"version", 8, 1, "record stream version 1, not 2"},
                 {"record size", 12, 72, "record stream of another layout"}};
    for (const auto& c : cases) {
        Bytes changed = bytes_of(header);
        put(changed, c.at, c.value);
        auto refused = parse_record_stream_header(changed);
        ASSERT_FALSE(refused) << c.what;
        EXPECT_EQ(refused.error(), c.error) << c.what;
    }
    EXPECT_FALSE(parse_record_stream_header(std::span(header).first(kRecordStreamHeaderSize - 1)));
}

TEST(PacketRecords, BlocksCarryTheirRecordsAndTheDropsKnownWhenWritten) {
    RecordBlockWriter writer;
    // One record more than a block holds, then an empty block that only tells of new drops: each block tells
    // the newest total, so the drops are known before the packets that came after them.
    for (std::uint16_t i = 0; i <= kMaxBlockRecords; ++i) writer.add(udp_record(i), 2);
    writer.finish(9, false);
    writer.finish(12, true);
    writer.finish(12, false);  // nothing open: nothing written
    const Bytes written = bytes_of(writer.bytes());
    std::span<const std::byte> rest(written);
    struct Expected {
        std::size_t count;
        std::uint64_t dropped;
        std::uint16_t first_port;
    } expected[] = {{kMaxBlockRecords, 12, 0}, {1, 12, kMaxBlockRecords}, {0, 12, 0}};
    for (const auto& e : expected) {
        auto parsed = parse_record_block(rest);
        ASSERT_TRUE(parsed) << parsed.error();
        ASSERT_TRUE(*parsed);
        const RecordBlock& block = **parsed;
        ASSERT_EQ(block.count(), e.count);
        EXPECT_EQ(block.dropped, e.dropped);
        if (e.count) {
            EXPECT_EQ(block[0].src_port, e.first_port);
            EXPECT_EQ(block[e.count - 1].src_port, e.first_port + e.count - 1);
        }
        // Every piece short of the whole block waits for more.
        for (std::size_t cut : {std::size_t(0), kRecordBlockHeaderSize - 1, block.size - 1}) {
            auto partial = parse_record_block(rest.first(cut));
            ASSERT_TRUE(partial);
            EXPECT_FALSE(*partial) << cut;
        }
        rest = rest.subspan(block.size);
    }
    EXPECT_TRUE(rest.empty());
    writer.clear();
    EXPECT_TRUE(writer.bytes().empty());
}

// A reader moves its capture clock to a block's mark once it has that block: a mark on an earlier block than
// the packets it covers would let the clock pass packets still to come.
TEST(PacketRecords, EachBlockIsSettledOnlyUpToWhatWasReadBeforeItClosed) {
    RecordBlockWriter writer;
    writer.add(udp_record(1), 0);
    writer.finish(0, false, 1000);  // closes the first block
    writer.add(udp_record(2), 0);
    writer.finish(0, false, 2000);  // closes the second
    writer.finish(0, false, 3000);  // nothing read since: the second covers up to here
    writer.finish(0, false, 2500);  // a mark never goes back
    writer.finish(0, true, 4000);   // an empty block for the clock alone
    const Bytes first = bytes_of(writer.bytes());
    writer.clear();
    writer.finish(0, false, 5000);  // nothing waiting: nothing to mark
    EXPECT_TRUE(writer.bytes().empty());
    writer.add(udp_record(3), 0);
    writer.finish(0, false);  // a read that did not end: no mark
    const Bytes second = bytes_of(writer.bytes());
    std::vector<std::pair<std::size_t, std::uint64_t>> marks;
    for (const Bytes* written : {&first, &second}) {
        for (std::span<const std::byte> rest(*written); !rest.empty();) {
            auto parsed = parse_record_block(rest);
            ASSERT_TRUE(parsed && *parsed);
            marks.emplace_back((*parsed)->count(), (*parsed)->settled_us);
            rest = rest.subspan((*parsed)->size);
        }
    }
    const std::vector<std::pair<std::size_t, std::uint64_t>> expected{
        {1, 1000}, {1, 3000}, {0, 4000}, {1, 0}};
    EXPECT_EQ(marks, expected);
}

TEST(PacketRecords, MalformedBlocksAreRefused) {
    auto block_of = [](const PacketRecord& record) {
        RecordBlockWriter writer;
        writer.add(record, 0);
        writer.finish(0, false);
        return bytes_of(writer.bytes());
    };
    ASSERT_TRUE(parse_record_block(block_of(udp_record(1))).value());
    Bytes bad_magic = block_of(udp_record(1));
    put(bad_magic, 0, std::uint32_t(0x12345678));
    Bytes too_many = block_of(udp_record(1));
    put(too_many, 4, std::uint32_t(kMaxBlockRecords + 1));
    auto changed = [&](auto change) {
        PacketRecord record = udp_record(1);
        change(record);
        return block_of(record);
    };
    struct Case {
        const char* what;
        Bytes block;
        std::string error;
    } cases[] = {
        {"magic", bad_magic, "record block without its mark"},
        {"count", too_many, "record block of 4097 records"},
        {"kind bits", changed([](auto& r) { r.kind = 0x04; }), "malformed packet record 0"},
        {"reserved byte", changed([](auto& r) { r.reserved = 1; }), "malformed packet record 0"},
        {"IPv4 address spill", changed([](auto& r) { r.dst[4] = 1; }), "malformed packet record 0"},
        {"IPv4 header length", changed([](auto& r) { r.ip_header_len = 22; }), "malformed packet record 0"},
        {"IPv6 header length", changed([](auto& r) { r.kind = kRecordIpv6; }), "malformed packet record 0"},
        {"payload head", changed([](auto& r) { r.payload_head_size = 5; }), "malformed packet record 0"},
        {"UDP with TCP flags", changed([](auto& r) { r.tcp_flags = 0x10; }), "malformed packet record 0"},
        {"TCP with a payload head", changed([](auto& r) { r.kind = kRecordTcp; }),
         "malformed packet record 0"},
        {"TCP header length",
         changed([](auto& r) { r.kind = kRecordTcp, r.payload_head_size = 0, r.tcp_header_len = 62; }),
         "malformed packet record 0"},
    };
    for (const auto& c : cases) {
        auto parsed = parse_record_block(c.block);
        ASSERT_FALSE(parsed) << c.what;
        EXPECT_EQ(parsed.error(), c.error) << c.what;
    }
}

}  // namespace
}  // namespace pathlyra::platform
