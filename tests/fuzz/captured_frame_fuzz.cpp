// Captured frames through the link, IP and transport decoder and the capture helper's record of them, then
// into a stream's UDP media (RTP and SRT sequence) and TCP segment tracking; and through the reader of ICMP
// errors that quote a UDP probe. The first byte picks the link type.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>

#include "live/captured_packet.hpp"
#include "live/stream_stats.hpp"
#include "platform/packet_frames.hpp"
#include "platform/packet_records.hpp"

namespace {
constexpr int kLinkTypes[] = {0, 1, 12, 101, 108, 113, 228, 229, 276};
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace pathlyra;
    if (size < 1) return 0;
    auto link = platform::supported_link_type(kLinkTypes[data[0] % std::size(kLinkTypes)]);
    if (!link) std::abort();
    std::span<const std::uint8_t> frame(data + 1, size - 1);
    static live::LiveStreamStats stats =
        live::create_live_stream(std::nullopt, IpAddress::v4(1, 2, 3, 4), 9000, "SRT", {});
    if (auto icmp = platform::decode_icmp_udp_error(*link, frame)) {
        if (!((icmp->type == 11 && icmp->code == 0) || (icmp->type == 3 && icmp->code == 3)) ||
            icmp->responder.is_v6())
            std::abort();
    }
    auto decoded = platform::decode_frame(*link, frame);
    if (!decoded) return 0;
    if (decoded->transport_offset > frame.size() || decoded->udp_payload.size() > frame.size()) std::abort();
    // The capture helper's record of the frame, then the packet the statistics read from it.
    auto record = platform::record_of_frame(*link, frame, static_cast<std::uint32_t>(frame.size()), 0, 0);
    if (bool(record) != (decoded->protocol == 6 || decoded->protocol == 17)) std::abort();
    if (!record) return 0;
    // What the helper writes, the core's reader takes.
    platform::RecordBlockWriter writer;
    writer.add(*record, 0);
    writer.finish(0, false);
    auto parsed = platform::parse_record_block(writer.bytes());
    if (!parsed || !*parsed || (**parsed).count() != 1) std::abort();
    const live::CapturedPacket packet = live::packet_of_record(*record, size * 1000);
    if (packet.src_ip != decoded->src || packet.dst_port != decoded->dst_port ||
        packet.udp_payload_head.has_value() != (!packet.is_tcp && !decoded->udp_payload.empty()))
        std::abort();
    live::update_stream_with_packet(
        stats, packet, data[0] & 0x80 ? live::StreamDirection::download : live::StreamDirection::upload);
    if (stats.upload_side.outstanding.size() > live::kOutstandingLimit ||
        stats.download_side.seen.size() > live::kSeenSegmentLimit)
        std::abort();
    return 0;
}
