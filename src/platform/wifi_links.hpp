#pragma once
// The access point each wireless interface is associated with: signal and bit rate.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace pathlyra::platform {

struct WifiLink {
    std::string interface_name;
    std::uint32_t index = 0;
    std::optional<int> signal_dbm;
    std::optional<double> bitrate_mbps;  // transmit rate
};

struct WifiReading {
    std::vector<WifiLink> links;  // associated interfaces only, in interface order
    bool access_denied = false;   // a query was refused for lack of rights
};

// Every wireless interface of sys/class/net under `root`, asked through nl80211 in the calling thread's
// network namespace; all questions together wait at most `limit`. No nl80211 in the kernel gives no links.
WifiReading read_wifi_links(const std::filesystem::path& root, std::chrono::milliseconds limit);

}  // namespace pathlyra::platform
