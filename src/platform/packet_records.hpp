#pragma once
// The capture helper's compact stream for live capture: it decodes each frame itself and passes on only what
// the stream statistics read of it, as fixed 64-byte records in blocks, so the core parses big reads in place
// instead of a savefile one packet at a time. Host byte order: both ends run on the same machine.
//
//   stream header (24 bytes), once: magic "PLRECS\0\0", version, header size, record size, block header
//     size, link type, 4 reserved bytes
//   block (24 bytes, then `count` records): magic "PLBK", count, the kernel's drop total when it was written,
//     the capture time up to which every packet is in this block or an earlier one (0: not known)
//   record (64 bytes): see PacketRecord below
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "core/result.hpp"
#include "platform/packet_frames.hpp"

namespace pathlyra::platform {

inline constexpr std::array<char, 8> kRecordStreamMagic = {'P', 'L', 'R', 'E', 'C', 'S', 0, 0};
inline constexpr std::uint16_t kRecordStreamVersion = 2;
inline constexpr std::size_t kRecordStreamHeaderSize = 24;
inline constexpr std::size_t kRecordBlockHeaderSize = 24;
inline constexpr std::size_t kPacketRecordSize = 64;
inline constexpr std::uint32_t kRecordBlockMagic = 0x4b42'4c50;  // "PLBK" as a little-endian word
// A block holds at most this many records, so a reader's buffer always has room for a whole one.
inline constexpr std::uint32_t kMaxBlockRecords = 4096;
inline constexpr std::size_t kMaxBlockSize = kRecordBlockHeaderSize + kMaxBlockRecords * kPacketRecordSize;

// The UDP payload bytes the media kinds read: RTP's version and sequence number, SRT's sequence number.
inline constexpr std::size_t kPayloadHeadBytes = 4;

// Bits of PacketRecord::kind.
inline constexpr std::uint8_t kRecordTcp = 0x01;
inline constexpr std::uint8_t kRecordIpv6 = 0x02;

// One TCP or UDP packet over IPv4 or IPv6, laid out exactly as it crosses the pipe.
struct PacketRecord {
    std::uint64_t timestamp_us = 0;  // capture time; 0 when the capture gave none
    std::uint32_t wire_len = 0;      // length on the wire less the link header
    std::uint16_t ip_len = 0;
    std::uint8_t ip_header_len = 0;
    std::uint8_t kind = 0;  // kRecordTcp, kRecordIpv6
    std::uint16_t src_port = 0;
    std::uint16_t dst_port = 0;
    std::uint8_t tcp_header_len = 0;
    std::uint8_t tcp_flags = 0;
    std::uint8_t payload_head_size = 0;  // UDP: captured payload bytes in `tcp_seq`'s place, at most 4
    std::uint8_t reserved = 0;
    std::array<std::uint8_t, 16> src{};  // IPv4: the first 4 bytes, the rest 0
    std::array<std::uint8_t, 16> dst{};
    std::uint32_t tcp_seq = 0;  // UDP: the payload head, as captured
    std::uint32_t tcp_ack = 0;

    bool is_tcp() const { return (kind & kRecordTcp) != 0; }
    bool is_v6() const { return (kind & kRecordIpv6) != 0; }
    std::span<const std::uint8_t> payload_head() const {
        return {reinterpret_cast<const std::uint8_t*>(&tcp_seq), payload_head_size};
    }
};
static_assert(sizeof(PacketRecord) == kPacketRecordSize);

// The record of a captured frame, or none for anything but TCP or UDP over IPv4/IPv6 whose headers are
// captured. `seconds` of 0 or less give no capture time.
std::optional<PacketRecord> record_of_frame(LinkType link, std::span<const std::uint8_t> frame,
                                            std::uint32_t wire_length, std::int64_t seconds,
                                            std::int64_t microseconds);

// The stream header for `link_type`, as the helper writes it.
std::array<std::byte, kRecordStreamHeaderSize> record_stream_header(std::int32_t link_type);

// The link type of a stream header, or why the header is not one this reader reads.
Result<std::int32_t> parse_record_stream_header(std::span<const std::byte> bytes);

// A whole block at the front of a buffer; its records stay where they were read.
struct RecordBlock {
    std::size_t size = 0;  // bytes the block takes, header included
    std::uint64_t dropped = 0;
    std::uint64_t settled_us = 0;        // capture time up to which no packet comes after this block
    std::span<const std::byte> records;  // count × kPacketRecordSize bytes

    std::size_t count() const { return records.size() / kPacketRecordSize; }
    PacketRecord operator[](std::size_t i) const {
        PacketRecord record;
        std::memcpy(&record, records.data() + i * kPacketRecordSize, kPacketRecordSize);
        return record;
    }
};

// The block at the front of `bytes`, none while it is not all there, or why it is malformed (a bad magic, a
// count above kMaxBlockRecords, a record with unknown kind bits or lengths out of their range).
Result<std::optional<RecordBlock>> parse_record_block(std::span<const std::byte> bytes);

// Appends records to blocks in one growing buffer, for the helper to write out in one go.
class RecordBlockWriter {
  public:
    void add(const PacketRecord& record, std::uint64_t dropped);
    // Closes the open block (or adds an empty one, when none is open and `always`), and gives every block not
    // yet written the drop total `dropped`. The last block waiting, the one closed or added here or else the
    // one before, is marked settled up to `settled_us`: call it when every packet captured until then has
    // been added. Earlier blocks keep their own mark, so a reader never takes one for packets still to come.
    void finish(std::uint64_t dropped, bool always, std::uint64_t settled_us = 0);
    std::span<const std::byte> bytes() const { return {buffer_.data(), used_}; }
    void clear() { used_ = 0, open_at_ = last_at_ = kNone; }

  private:
    static constexpr std::size_t kNone = ~std::size_t(0);
    void reserve(std::size_t more);
    void open(std::uint64_t dropped);
    std::vector<std::byte> buffer_;  // grows, never shrinks; bytes past used_ are free
    std::size_t used_ = 0;
    std::size_t open_at_ = kNone;
    std::size_t last_at_ = kNone;  // the last block waiting
};

}  // namespace pathlyra::platform
