/*
 * Sets up the packet capture behind a route probe and turns the ICMP errors it sees into broadcast
 * events. start_icmp_sniffer finds the local address, picks a device and opens the capture before
 * it spawns anything, so a failure up to that point is its own result. After that capture_loop
 * runs as a blocking task, polls the run between reads and publishes what icmp_reply_of can
 * decode. A later break reaches the flows through the Shared failure text and the closed channel.
 */
#include "route/icmp_sniffer.hpp"

#include <algorithm>
#include <array>

#include "core/task_pool.hpp"
#include "core/text/unicode_case.hpp"
#include "platform/local_address.hpp"
#include "platform/packet_frames.hpp"

namespace pathlyra::route {

namespace {

// Looked for as substrings of the lower-cased description, so an entry with a capital letter would
// never match.
constexpr std::array<std::string_view, 6> kVirtualWords = {"loopback", "hyper-v",    "wsl",
                                                           "vmware",   "virtualbox", "npcap loopback"};

bool usable_ipv4(const IpAddress& address) {
    if (address.is_v6()) return false;
    auto bytes = address.bytes();
    return bytes[0] != 127 && address != IpAddress::v4(0, 0, 0, 0);
}

void capture_loop(std::shared_ptr<platform::CaptureStream> stream, int link_type,
                  IcmpReplyChannel::Sender sender, std::shared_ptr<IcmpSniffer::Shared> shared,
                  std::shared_ptr<const RunSlot::Run> run) {
    platform::CapturedFrame frame;
    // The run is checked once per read, so on a quiet link it is the read timeout that lets a stop
    // be noticed.
    while (run->current()) {
        switch (stream->next(frame)) {
            case platform::CaptureStream::Read::timeout:
                continue;
            case platform::CaptureStream::Read::packet:
                if (auto event = icmp_reply_of(link_type, frame.bytes, std::chrono::steady_clock::now()))
                    sender.send(*event);
                continue;
            case platform::CaptureStream::Read::error:
            case platform::CaptureStream::Read::end:
                // A stream that ends after the run was stopped is no failure, so nothing is
                // recorded and the channel is not closed here.
                if (!run->current()) return;
                {
                    // The text is stored before the channel closes, so a flow woken by the close
                    // already finds it in failure(). The inner block releases the mutex before
                    // close().
                    std::lock_guard lock(shared->mutex);
                    shared->failure = std::string(records::kCaptureBrokeText) + stream->error_text();
                }
                sender.close();
                return;
        }
    }
}

}  // namespace

std::optional<platform::CaptureDevice> choose_sniffer_device(
    const std::vector<platform::CaptureDevice>& devices, const std::optional<IpAddress>& local) {
    if (local)
        for (const auto& device : devices)
            if (std::ranges::find(device.addresses, *local) != device.addresses.end()) return device;
    for (const auto& device : devices) {
        if (device.loopback) continue;
        // A device without a description matches none of the words and stays eligible.
        std::string description = text::to_lower(device.description.value_or(""));
        if (std::ranges::any_of(kVirtualWords, [&](std::string_view word) {
                return description.find(word) != std::string::npos;
            }))
            continue;
        if (std::ranges::any_of(device.addresses, usable_ipv4)) return device;
    }
    return std::nullopt;
}

std::optional<IcmpReplyEvent> icmp_reply_of(int link_type, std::span<const std::uint8_t> frame,
                                            std::chrono::steady_clock::time_point now) {
    auto link = platform::supported_link_type(link_type);
    if (!link) return std::nullopt;
    auto error = platform::decode_icmp_udp_error(*link, frame);
    if (!error) return std::nullopt;
    // The capture filter names no ports, so errors quoting another program's UDP packets are
    // published too; receivers have to match the quoted ports themselves.
    return IcmpReplyEvent{.arrival = now,
                          .responder = error->responder,
                          .quoted_src_port = error->quoted_src_port,
                          .quoted_dst_port = error->quoted_dst_port,
                          .quoted_udp_length = error->quoted_udp_length,
                          .quoted_ttl = error->quoted_ttl,
                          .type = error->type,
                          .code = error->code};
}

Result<IcmpSniffer> start_icmp_sniffer(const SnifferEnvironment& environment, TaskPool& tasks,
                                       std::shared_ptr<const RunSlot::Run> run,
                                       const IpAddress& destination) {
    std::optional<IpAddress> local;
    // A lookup given in the environment replaces the platform's. Without an address, or with text
    // that does not parse, `local` stays empty and the choice rests on the adapter walk alone.
    auto local_text = environment.local_address ? environment.local_address(destination.text())
                                                : platform::local_ipv4_toward(destination.text(), 80);
    if (local_text) local = IpAddress::parse(*local_text);
    auto listed = environment.devices();
    // A failed listing counts as an empty one here; its error is reported only if the fresh
    // listing below fails as well.
    std::optional<platform::CaptureDevice> device =
        choose_sniffer_device(listed ? *listed : std::vector<platform::CaptureDevice>{}, local);
    if (!device) {
        // The library's default device: the first of a fresh list, whatever it is.
        auto fresh = environment.devices();
        if (!fresh) return fail(std::string(kNoDefaultDeviceText) + fresh.error());
        if (fresh->empty()) return fail(std::string(kNoUsableDeviceText));
        device = fresh->front();
    }
    platform::CaptureOptions options{device->name, std::string(kSnifferFilter), kSnifferSnapLength,
                                     kSnifferReadTimeout, true};
    auto opened = platform::open_decodable_capture(environment.helper, options);
    if (!opened) {
        // A helper that is missing or lacks its right is said so, with what to run, not as a device fault.
        if (auto possible = platform::capture_possible(environment.helper); !possible)
            return fail(records::capture_unavailable_text(possible.error()));
        return fail(records::capture_open_failure_text(opened.error()));
    }
    auto sender = IcmpReplyChannel::create(kReplyChannelCapacity);
    auto shared = std::make_shared<IcmpSniffer::Shared>();
    auto stream = std::shared_ptr<platform::CaptureStream>(std::move(opened->stream));
    // The task holds its own sender, failure record and run, so dropping the returned IcmpSniffer
    // does not end the capture. The lambda is mutable because it moves its captures out, which
    // suits a single call.
    tasks.spawn_blocking([stream, link = opened->link_type, loop_sender = sender, shared, run]() mutable {
        capture_loop(std::move(stream), link, std::move(loop_sender), shared, run);
    });
    return IcmpSniffer(std::move(sender), std::move(shared));
}

}  // namespace pathlyra::route
