#pragma once
// The probe's ICMP sniffer: the capture helper on the device that carries the route to the destination,
// filtered in the kernel to time-exceeded and port-unreachable messages, each quoted UDP probe published
// as one event on a broadcast channel that every flow of the run listens to.
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/broadcast_channel.hpp"
#include "core/net/ip_address.hpp"
#include "core/result.hpp"
#include "core/run_slot.hpp"
#include "platform/packet_capture.hpp"

namespace pathlyra {
class TaskPool;
}

namespace pathlyra::route {

inline constexpr std::string_view kSnifferFilter =
    "icmp and (icmp[0] == 11 or (icmp[0] == 3 and icmp[1] == 3))";
inline constexpr int kSnifferSnapLength = 300;
inline constexpr std::chrono::milliseconds kSnifferReadTimeout{100};
inline constexpr std::size_t kReplyChannelCapacity = 2048;
inline constexpr std::string_view kNoDefaultDeviceText = "无法获取默认网卡: ";
inline constexpr std::string_view kNoUsableDeviceText = "未找到可用网卡（请确认 Npcap 已安装）";

struct IcmpReplyEvent {
    std::chrono::steady_clock::time_point arrival;  // taken when the packet was parsed
    IpAddress responder;
    std::uint16_t quoted_src_port = 0;
    std::uint16_t quoted_dst_port = 0;
    std::uint16_t quoted_udp_length = 0;  // tells which probe of a flow was answered
    std::uint8_t quoted_ttl = 0;          // what the probe had left of its TTL where it was answered
    std::uint8_t type = 0;
    std::uint8_t code = 0;
};

using IcmpReplyChannel = BroadcastChannel<IcmpReplyEvent>;

struct SnifferEnvironment {
    platform::CaptureHelper helper;
    std::function<Result<std::vector<platform::CaptureDevice>>()> devices = platform::find_capture_devices;
    // The local IPv4 address of the route toward an address, none without a route.
    std::function<std::optional<std::string>(std::string_view remote)> local_address;
};

// The device whose addresses hold `local` (the source of the route to the destination); else the first
// that is not loopback, not a virtual adapter by its description, and has a usable IPv4 address; none
// when neither exists.
std::optional<platform::CaptureDevice> choose_sniffer_device(
    const std::vector<platform::CaptureDevice>& devices, const std::optional<IpAddress>& local);

// A running sniffer. The capture ends when its run stops (the run's own cancel flag); a capture that
// breaks before that records why and closes the channel, so that the flows end too.
class IcmpSniffer {
  public:
    struct Shared {
        std::mutex mutex;
        std::optional<std::string> failure;
    };
    IcmpSniffer(IcmpReplyChannel::Sender sender, std::shared_ptr<Shared> shared)
        : sender_(std::move(sender)), shared_(std::move(shared)) {}

    IcmpReplyChannel::Receiver subscribe() const { return sender_.subscribe(); }
    // records::kCaptureBrokeText and the cause once the capture broke during its run.
    std::optional<std::string> failure() const {
        std::lock_guard lock(shared_->mutex);
        return shared_->failure;
    }

  private:
    IcmpReplyChannel::Sender sender_;
    std::shared_ptr<Shared> shared_;
};

// Chooses the device, starts the helper and waits until the capture runs, then reads it on a blocking
// thread of `tasks` until `run` stops. The failure is the device choice's or the capture's text.
Result<IcmpSniffer> start_icmp_sniffer(const SnifferEnvironment& environment, TaskPool& tasks,
                                       std::shared_ptr<const RunSlot::Run> run, const IpAddress& destination);

// The event of one captured frame, or none when it is not a probe's time-exceeded or port-unreachable.
std::optional<IcmpReplyEvent> icmp_reply_of(int link_type, std::span<const std::uint8_t> frame,
                                            std::chrono::steady_clock::time_point now);

}  // namespace pathlyra::route
