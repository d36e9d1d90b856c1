#pragma once
// Which interface carries the PC's traffic, what kind of link it is, its Wi-Fi signal and link speed, and
// whether Wi-Fi and a cable are both connected. The IP configuration road gives the record; when it gives
// nothing usable, the fallback listing does.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "host/host_records.hpp"
#include "host/service_records.hpp"

namespace pathlyra::host {

// One Wi-Fi interface that answered with a signal.
struct WlanSignalEntry {
    std::string guid;         // lower-case, without braces; empty where the system has none
    std::string description;  // the interface's description or name
    std::uint32_t qualityPct = 0;
};

struct WlanSignals {
    std::vector<WlanSignalEntry> entries;
    bool access_denied = false;  // a query was refused for lack of rights
};

// Signal quality from a signal strength: 2 × (dBm + 100), within 0 to 100 (the inverse of the dBm shown).
std::uint32_t wifi_quality_from_dbm(int dbm);

// The rows of the usable interfaces, in the configuration's order: named, not virtual, and hardware unless
// they carry the default route.
std::vector<records::NetworkInterfaceInfo> build_interface_rows(
    const records::PsActiveNetworkResult& configuration, const WlanSignals& signals);

// The rows that carry the default route or have a gateway other than 0.0.0.0, in order.
std::vector<records::NetworkInterfaceInfo> filter_interfaces_with_gateway(
    const std::vector<records::NetworkInterfaceInfo>& rows);

// The record from the rows (default-route rows first, then by name); none when there is no row.
std::optional<records::ActiveNetworkInfo> assemble_active_network(
    std::vector<records::NetworkInterfaceInfo> rows);

struct NetworkProbeOptions {
    std::filesystem::path root = "/";       // of /sys and /proc
    std::chrono::milliseconds limit{3000};  // for the whole probe, whichever road answers
};

// Never fails: the not-detected record when neither road finds an interface.
records::ActiveNetworkInfo probe_active_network(const NetworkProbeOptions& options = {});

}  // namespace pathlyra::host
