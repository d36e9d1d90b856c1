/*
 * Sorts captured packets into per-remote streams and closes the streams' rate intervals on
 * request. The capture side calls record_captured_packets for each batch, which notes drops, finds
 * or creates the stream of each packet and advances the capture clock. A poll calls
 * refresh_stream_rates, which measures up to that same clock. Both work under the main lock.
 */
#include "live/stream_intake.hpp"

#include <algorithm>

#include "live/capture_filter.hpp"
#include "region/ip_region.hpp"

namespace pathlyra::live {

namespace {

// The first target holding the address decides. If it was entered as a plain address there is no
// domain to show, and later targets are not tried.
std::optional<std::string> domain_for(const std::vector<LiveTarget>& targets, const IpAddress& remote) {
    for (const auto& target : targets) {
        if (std::find(target.ips.begin(), target.ips.end(), remote) == target.ips.end()) continue;
        if (IpAddress::parse(target.input)) return std::nullopt;
        return target.input;
    }
    return std::nullopt;
}

}  // namespace

void record_captured_packets(LiveStreamState& state, std::span<const CapturedPacket> packets,
                             const CaptureReport& report, SteadyTime now, region::IpRegionResolver* regions) {
    std::vector<IpAddress> new_remotes;
    {
        auto inner = state.inner.lock();
        if (!inner) return;
        LiveStreamInner& in = **inner;
        CaptureProgress& progress = in.capture;
        const bool new_drops = report.dropped > progress.dropped;
        // Handled before the packets, so that sequence gaps inside this batch can already be
        // excused by the new window.
        if (new_drops || report.gap) {
            progress.dropped = std::max(progress.dropped, report.dropped);
            progress.drop_events += 1;
            // Drops are known only now; a gap ended when the new helper's stream was open.
            const std::uint64_t until = new_drops ? report.now_us : report.gap_until_us;
            // The window starts at the last known capture time and is at least 1 us long: with the
            // clock at 5,000,000 and an end of 4,900,000 it ends at 5,000,001.
            progress.drop_windows.add({progress.clock_us, std::max(until, progress.clock_us + 1)});
        }
        const auto tracked = collect_tracked_ips(in);
        const auto& local = in.local_ips;
        auto process_for = [&](const CapturedPacket& packet,
                               const Attribution& where) -> std::optional<std::string> {
            // TCP owners are known by remote address, UDP owners by the port held on this host,
            // which is the source when sending and the destination when receiving.
            if (packet.is_tcp) {
                auto found = in.ip_process_names.find(where.remote_ip);
                if (found != in.ip_process_names.end()) return found->second.first;
                return std::nullopt;
            }
            std::uint16_t local_port =
                where.direction == StreamDirection::upload ? packet.src_port : packet.dst_port;
            auto found = in.port_process_names.find(local_port);
            if (found != in.port_process_names.end()) return found->second.first;
            return std::nullopt;
        };
        for (const auto& packet : packets) {
            progress.clock_us = std::max(progress.clock_us, packet.timestamp_us);
            auto where = match_packet_direction(packet, tracked, local);
            if (!where) continue;
            LiveStreamKey key{where->remote_ip, where->remote_port};
            auto found = in.streams.find(key);
            if (found == in.streams.end()) {
                auto stats = create_live_stream(domain_for(in.targets, where->remote_ip), where->remote_ip,
                                                where->remote_port,
                                                protocol_label_for(packet.is_tcp, where->remote_port), now);
                stats.process_name = process_for(packet, *where);
                // Starting from the current count keeps earlier drops from voiding the first
                // intervals of a new stream.
                stats.capture_drop_events_seen = progress.drop_events;
                found = in.streams.emplace(key, std::move(stats)).first;
                new_remotes.push_back(where->remote_ip);
            } else if (!found->second.process_name) {
                // The owner may be learned only after the stream began, so a nameless stream is
                // looked up again with each packet.
                found->second.process_name = process_for(packet, *where);
            }
            update_stream_with_packet(found->second, packet, where->direction, &progress.drop_windows);
        }
        // Moves the clock on even without packets, so an idle stream's next interval closes at 0
        // kbps instead of keeping its old rate.
        progress.clock_us = std::max(progress.clock_us, report.settled_until_us);
    }
    // Requested after the lock is released, so the resolver cannot hold up the stream table.
    if (regions)
        for (const auto& address : new_remotes) regions->request(address.text());
}

void refresh_stream_rates(LiveStreamState& state) {
    auto inner = state.inner.lock();
    if (!inner) return;
    const CaptureProgress& progress = (*inner)->capture;
    for (auto& [key, stats] : (*inner)->streams)
        update_stream_rate(stats, progress.clock_us, progress.drop_events);
}

}  // namespace pathlyra::live
