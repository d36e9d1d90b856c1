#pragma once
// Starting and stopping a live capture, the capture device, and the capture thread that turns the
// helper's packets into CapturedPackets and counts them in the stream table as they come.
#include <optional>
#include <string>
#include <vector>

#include "core/error.hpp"
#include "core/result.hpp"
#include "live/live_environment.hpp"
#include "live/live_records.hpp"
#include "live/live_stream_state.hpp"
#include "platform/packet_capture.hpp"
#include "store/data_store_state.hpp"

namespace pathlyra {
class TaskPool;
}

namespace pathlyra::live {

inline constexpr std::string_view kCaptureNotInstalled = "npcap_not_installed";
// The refusal of a capture command while capture is not installed, of the kind the page tells apart.
inline std::unexpected<Error> capture_not_installed() {
    return fail(ErrorKind::capture_missing, std::string(kCaptureNotInstalled));
}
inline constexpr std::string_view kCaptureAlreadyRunning = "监控已在运行中";
// Followed by libpcap's reason.
inline constexpr std::string_view kDeviceListFailedPrefix = "无法列举网卡: ";

struct AutoCaptureDevice {
    std::string name;
    std::optional<std::string> desc;
    std::string displayLabel;
    std::optional<std::string> ipv4;
    bool matchedDefaultRoute = false;
};

constexpr auto json_record(std::type_identity<AutoCaptureDevice>) {
    using namespace pathlyra::json;
    using R = AutoCaptureDevice;
    return record<R>("AutoCaptureDevice", field("name", &R::name), field("desc", &R::desc),
                     field("displayLabel", &R::displayLabel), field("ipv4", &R::ipv4),
                     field("matchedDefaultRoute", &R::matchedDefaultRoute));
}

struct ChosenDevice {
    platform::CaptureDevice device;
    AutoCaptureDevice summary;
};

// libpcap loads and the helper may capture; the failure says which is missing.
Status capture_installed(const LiveEnvironment& environment);

// The devices a capture is offered on, in libpcap's order: those that carry IP traffic, which have an
// address of their own ("any", bus and USB monitors, Bluetooth and netfilter devices have none).
std::vector<platform::CaptureDevice> offered_capture_devices(std::vector<platform::CaptureDevice> devices);
// How the device menu names a device: its interface name and its first IPv4 address, else its first one.
std::string capture_device_label(const platform::CaptureDevice& device);

Kinded<std::vector<records::CaptureDevicePair>> list_pcap_devices(const LiveEnvironment& environment);
std::optional<ChosenDevice> choose_capture_device(const LiveEnvironment& environment);
Result<platform::CaptureDevice> find_capture_device(const LiveEnvironment& environment,
                                                    const std::optional<std::string>& name);

KindedStatus start_live_capture(LiveStreamState& state, store::DataStoreState& store,
                                const LiveEnvironment& environment, TaskPool& tasks,
                                const std::optional<std::string>& interface);
Status stop_live_capture(LiveStreamState& state, store::DataStoreState& store);

}  // namespace pathlyra::live
