/*
 * Packs decoded packets into fixed-size records and reads them back from a byte stream made of one
 * header followed by counted blocks. On the writing side record_of_frame fills a record and
 * RecordBlockWriter gathers records in a growing buffer: add opens a block when none is open, and
 * finish closes it and stamps the figures in the block headers. On the reading side the two parse
 * functions check the bytes before handing anything on. Numbers are copied in the machine's own
 * byte order, so both ends must share it.
 */
#include "platform/packet_records.hpp"

#include <algorithm>

namespace pathlyra::platform {

namespace {

// The stream header's fields after the magic.
constexpr std::size_t kVersionAt = 8;
// The three sizes take two bytes each and the link type four, so the fields from 10 to 19 follow
// each other without a gap.
constexpr std::size_t kHeaderSizeAt = 10;
constexpr std::size_t kRecordSizeAt = 12;
constexpr std::size_t kBlockHeaderSizeAt = 14;
constexpr std::size_t kLinkTypeAt = 16;

// Copies instead of casting the pointer, because the bytes at `at` may not be aligned for T. The
// caller checks the bounds.
template <class T>
T load(std::span<const std::byte> bytes, std::size_t at) {
    T value;
    std::memcpy(&value, bytes.data() + at, sizeof value);
    return value;
}

// The type of `value` decides how many bytes are written, which is why callers cast constants to
// the field's width.
template <class T>
void store(std::byte* out, std::size_t at, T value) {
    std::memcpy(out + at, &value, sizeof value);
}

bool zero_after_ipv4(const std::array<std::uint8_t, 16>& address) {
    return std::all_of(address.begin() + 4, address.end(), [](std::uint8_t byte) { return byte == 0; });
}

// Whether a record holds only what the helper can have written.
bool well_formed(const PacketRecord& record) {
    // A bit outside the two known flags, or a reserved field that is not zero, rejects the record.
    if ((record.kind & ~(kRecordTcp | kRecordIpv6)) != 0 || record.reserved != 0) return false;
    // An IPv4 header length comes from a four-bit word count, hence at most 60 and a multiple of
    // 4. The address fills the first four of its 16 bytes, and the rest must be zero.
    if (record.is_v6()
            ? record.ip_header_len != 40
            : record.ip_header_len < 20 || record.ip_header_len > 60 || record.ip_header_len % 4 != 0 ||
                  !zero_after_ipv4(record.src) || !zero_after_ipv4(record.dst))
        return false;
    // There is no lower bound of 20 here: decode_frame passes on the packet's own word count,
    // which can be anything from 0 to 15 words.
    if (record.is_tcp())
        return record.tcp_header_len <= 60 && record.tcp_header_len % 4 == 0 && record.payload_head_size == 0;
    // tcp_seq is not tested for UDP, since record_of_frame keeps the first payload bytes there.
    return record.payload_head_size <= kPayloadHeadBytes && record.tcp_header_len == 0 &&
           record.tcp_flags == 0 && record.tcp_ack == 0;
}

}  // namespace

std::optional<PacketRecord> record_of_frame(LinkType link, std::span<const std::uint8_t> frame,
                                            std::uint32_t wire_length, std::int64_t seconds,
                                            std::int64_t microseconds) {
    auto decoded = decode_frame(link, frame);
    if (!decoded || (decoded->protocol != 6 && decoded->protocol != 17)) return std::nullopt;
    PacketRecord record;
    // A time of zero or fewer seconds leaves the record's initial timestamp, and negative
    // microseconds count as 0. 5 s and 250 µs give 5000250.
    if (seconds > 0)
        record.timestamp_us = static_cast<std::uint64_t>(seconds) * 1000000 +
                              static_cast<std::uint64_t>(std::max<std::int64_t>(microseconds, 0));
    // Counts from the IP header on: 1514 bytes on Ethernet give 1500. A wire length not above the
    // link header gives 0 where the unsigned subtraction would wrap.
    record.wire_len = wire_length > decoded->link_header_len ? wire_length - decoded->link_header_len : 0;
    record.ip_len = decoded->ip_len;
    record.ip_header_len = decoded->ip_header_len;
    record.kind = static_cast<std::uint8_t>((decoded->protocol == 6 ? kRecordTcp : 0) |
                                            (decoded->src.is_v6() ? kRecordIpv6 : 0));
    record.src_port = decoded->src_port;
    record.dst_port = decoded->dst_port;
    std::ranges::copy(decoded->src.bytes(), record.src.begin());
    std::ranges::copy(decoded->dst.bytes(), record.dst.begin());
    if (decoded->tcp) {
        record.tcp_seq = decoded->tcp->seq;
        record.tcp_ack = decoded->tcp->ack;
        record.tcp_header_len = decoded->tcp->header_len;
        record.tcp_flags = decoded->tcp->flags;
    } else {
        record.payload_head_size =
            static_cast<std::uint8_t>(std::min(decoded->udp_payload.size(), kPayloadHeadBytes));
        // The start of a UDP payload shares the storage of the TCP sequence number; the TCP bit in
        // `kind` tells a reader which of the two it holds.
        std::memcpy(&record.tcp_seq, decoded->udp_payload.data(), record.payload_head_size);
    }
    return record;
}

std::array<std::byte, kRecordStreamHeaderSize> record_stream_header(std::int32_t link_type) {
    // Starts zeroed, so bytes that no field covers have a fixed value.
    std::array<std::byte, kRecordStreamHeaderSize> header{};
    std::memcpy(header.data(), kRecordStreamMagic.data(), kRecordStreamMagic.size());
    store(header.data(), kVersionAt, kRecordStreamVersion);
    store(header.data(), kHeaderSizeAt, std::uint16_t(kRecordStreamHeaderSize));
    store(header.data(), kRecordSizeAt, std::uint16_t(kPacketRecordSize));
    store(header.data(), kBlockHeaderSizeAt, std::uint16_t(kRecordBlockHeaderSize));
    store(header.data(), kLinkTypeAt, link_type);
    return header;
}

// The magic is compared before the version, so foreign data and a stream of another version fail
// with different messages. The link type is returned as stored, without a check that it is
// supported.
Result<std::int32_t> parse_record_stream_header(std::span<const std::byte> bytes) {
    if (bytes.size() < kRecordStreamHeaderSize) return fail("record stream header cut short");
    if (std::memcmp(bytes.data(), kRecordStreamMagic.data(), kRecordStreamMagic.size()) != 0)
        return fail("not a record stream");
    const auto version = load<std::uint16_t>(bytes, kVersionAt);
    if (version != kRecordStreamVersion)
        return fail("record stream version " + std::to_string(version) + ", not " +
                    std::to_string(kRecordStreamVersion));
    // Catches a writer that states the same version but was built with other structure sizes.
    if (load<std::uint16_t>(bytes, kHeaderSizeAt) != kRecordStreamHeaderSize ||
        load<std::uint16_t>(bytes, kRecordSizeAt) != kPacketRecordSize ||
        load<std::uint16_t>(bytes, kBlockHeaderSizeAt) != kRecordBlockHeaderSize)
        return fail("record stream of another layout");
    return load<std::int32_t>(bytes, kLinkTypeAt);
}

// Has three outcomes: an empty optional means more bytes are needed, a failure means the stream is
// bad, and a block carries the size the caller has to move past.
Result<std::optional<RecordBlock>> parse_record_block(std::span<const std::byte> bytes) {
    if (bytes.size() < kRecordBlockHeaderSize) return std::nullopt;
    if (load<std::uint32_t>(bytes, 0) != kRecordBlockMagic) return fail("record block without its mark");
    const auto count = load<std::uint32_t>(bytes, 4);
    // Tested before the size, so a damaged count fails at once and does not leave the caller
    // waiting for bytes that never come.
    if (count > kMaxBlockRecords) return fail("record block of " + std::to_string(count) + " records");
    const std::size_t size = kRecordBlockHeaderSize + std::size_t(count) * kPacketRecordSize;
    if (bytes.size() < size) return std::nullopt;
    // The header holds the mark at 0, the count at 4, the dropped total at 8 and the settled time
    // at 16. The record bytes stop at this block's end even when `bytes` goes on with another.
    RecordBlock block{size, load<std::uint64_t>(bytes, 8), load<std::uint64_t>(bytes, 16),
                      bytes.subspan(kRecordBlockHeaderSize, size - kRecordBlockHeaderSize)};
    // One malformed record fails the whole block.
    for (std::size_t i = 0; i < count; ++i)
        if (!well_formed(block[i])) return fail("malformed packet record " + std::to_string(i));
    return block;
}

// Growing at least doubles the buffer and may move it, so positions such as open_at_ are kept as
// offsets and not as pointers.
void RecordBlockWriter::reserve(std::size_t more) {
    if (used_ + more > buffer_.size()) buffer_.resize(std::max(buffer_.size() * 2, used_ + more));
}

// The count starts at 0, so a block that never gets a record is still complete. last_at_ stays
// after the block is closed, because finish needs it.
void RecordBlockWriter::open(std::uint64_t dropped) {
    reserve(kRecordBlockHeaderSize);
    open_at_ = last_at_ = used_;
    store(buffer_.data(), used_, kRecordBlockMagic);
    store(buffer_.data(), used_ + 4, std::uint32_t(0));
    store(buffer_.data(), used_ + 8, dropped);
    store(buffer_.data(), used_ + 16, std::uint64_t(0));
    used_ += kRecordBlockHeaderSize;
}

void RecordBlockWriter::add(const PacketRecord& record, std::uint64_t dropped) {
    if (open_at_ == kNone) open(dropped);
    reserve(kPacketRecordSize);
    std::memcpy(buffer_.data() + used_, &record, kPacketRecordSize);
    used_ += kPacketRecordSize;
    // Worked out from the bytes written since the block was opened and stored after each record,
    // so the header agrees with the buffer between calls.
    const auto count =
        static_cast<std::uint32_t>((used_ - open_at_ - kRecordBlockHeaderSize) / kPacketRecordSize);
    store(buffer_.data(), open_at_ + 4, count);
    // A full block is closed but stays in the buffer; the next add opens a new one behind it.
    if (count == kMaxBlockRecords) open_at_ = kNone;
}

// With `always`, an empty block is opened when none is open, so the dropped total and settled time
// reach the reader even without packets.
void RecordBlockWriter::finish(std::uint64_t dropped, bool always, std::uint64_t settled_us) {
    if (open_at_ == kNone && always) open(dropped);
    open_at_ = kNone;
    // The settled time goes into the newest block alone, and taking the larger value keeps a
    // repeated finish from lowering it.
    if (last_at_ != kNone)
        store(buffer_.data(), last_at_ + 16,
              std::max(settled_us, load<std::uint64_t>(bytes(), last_at_ + 16)));
    // Every block waiting to be written tells the newest total: drops counted before a later block's packets
    // were read are then known no later than those packets.
    for (std::size_t at = 0; at < used_;) {
        store(buffer_.data(), at + 8, dropped);
        // The step relies on each header's count: a wrong one would put the next dropped total in
        // the middle of a record.
        at += kRecordBlockHeaderSize + load<std::uint32_t>(bytes(), at + 4) * kPacketRecordSize;
    }
}

}  // namespace pathlyra::platform
