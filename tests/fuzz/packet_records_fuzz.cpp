// The capture helper's record stream as the core reads it: the stream header, then blocks parsed where they
// lie, each record into a packet and a stream's statistics. A block that parses must not parse from any
// shorter piece, and must come back byte for byte when written again.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <span>

#include "live/captured_packet.hpp"
#include "live/stream_stats.hpp"
#include "platform/packet_records.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace pathlyra;
    std::span<const std::byte> bytes(reinterpret_cast<const std::byte*>(data), size);
    if (!platform::parse_record_stream_header(bytes)) return 0;
    bytes = bytes.subspan(platform::kRecordStreamHeaderSize);
    static live::LiveStreamStats stats =
        live::create_live_stream(std::nullopt, IpAddress::v4(1, 2, 3, 4), 9000, "SRT", {});
    for (;;) {
        auto parsed = platform::parse_record_block(bytes);
        if (!parsed || !*parsed) return 0;
        const platform::RecordBlock block = **parsed;
        if (block.size > bytes.size() || block.count() > platform::kMaxBlockRecords ||
            block.size != platform::kRecordBlockHeaderSize + block.records.size())
            std::abort();
        if (auto shorter = platform::parse_record_block(bytes.first(block.size - 1)); !shorter || *shorter)
            std::abort();
        platform::RecordBlockWriter writer;
        for (std::size_t i = 0; i < block.count(); ++i) {
            const platform::PacketRecord record = block[i];
            writer.add(record, block.dropped);
            auto packet = live::packet_of_record(record, 1);
            if (packet.is_tcp != record.is_tcp() || packet.src_ip.is_v6() != record.is_v6() ||
                (packet.udp_payload_head && packet.udp_payload_head->size > platform::kPayloadHeadBytes))
                std::abort();
            live::update_stream_with_packet(
                stats, packet, i % 2 ? live::StreamDirection::download : live::StreamDirection::upload);
        }
        writer.finish(block.dropped, block.count() == 0, block.settled_us);
        if (writer.bytes().size() != block.size ||
            std::memcmp(writer.bytes().data(), bytes.data(), block.size) != 0)
            std::abort();
        if (stats.upload_side.outstanding.size() > live::kOutstandingLimit ||
            stats.download_side.seen.size() > live::kSeenSegmentLimit)
            std::abort();
        bytes = bytes.subspan(block.size);
    }
}
