// Captured frames through the link, IP and transport decoder, then into a stream's UDP media (RTP and SRT
// sequence) and TCP segment tracking; and through the reader of ICMP errors that quote a UDP probe. The
// first byte picks the link type.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>

#include "live/stream_stats.hpp"
#include "platform/packet_frames.hpp"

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
        if (!((icmp->type == 11 && icmp->code == 0) || (icmp->type == 3 && icmp->code == 3)) || icmp->responder.is_v6())
            std::abort();
    }
    auto decoded = platform::decode_frame(*link, frame);
    if (!decoded) return 0;
    if (decoded->transport_offset > frame.size() || decoded->udp_payload.size() > frame.size()) std::abort();
    if (decoded->protocol != 6 && decoded->protocol != 17) return 0;
    live::CapturedPacket packet;
    packet.timestamp_us = size * 1000;
    packet.src_ip = decoded->src;
    packet.dst_ip = decoded->dst;
    packet.src_port = decoded->src_port;
    packet.dst_port = decoded->dst_port;
    packet.is_tcp = decoded->protocol == 6;
    packet.wire_len = static_cast<std::uint32_t>(frame.size());
    if (decoded->tcp) {
        packet.tcp_seq = decoded->tcp->seq;
        packet.tcp_ack = decoded->tcp->ack;
        packet.tcp_flags = decoded->tcp->flags;
        packet.tcp_payload_len = decoded->ip_len;
    } else if (!decoded->udp_payload.empty()) {
        live::PayloadHead head;
        head.size = static_cast<std::uint8_t>(std::min<std::size_t>(16, decoded->udp_payload.size()));
        std::copy_n(decoded->udp_payload.begin(), head.size, head.bytes.begin());
        packet.udp_payload_head = head;
    }
    live::update_stream_with_packet(stats, packet,
                                    data[0] & 0x80 ? live::StreamDirection::download : live::StreamDirection::upload);
    if (stats.upload_side.outstanding.size() > live::kOutstandingLimit ||
        stats.download_side.seen.size() > live::kSeenSegmentLimit)
        std::abort();
    return 0;
}
