/*
 * Plain value records, each followed by a json_record overload that ties JSON keys to member
 * pointers. The overload is picked by its std::type_identity argument, so describing a type needs
 * no object of it. A member added to a struct reaches the JSON only when its overload names it as
 * well. GpuUsage and NetworkInterfaceInfo come before the records that hold them, which need the
 * complete types and their descriptions.
 */
#pragma once
// Records of host, line and resource information returned to the interface; ResourceSnapshot is also
// converted to a JSON value for the resource skill.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "core/json/record.hpp"
#include "core/records/process_usage.hpp"

namespace pathlyra::records {

// A record of its own, so that a snapshot can leave the whole GPU part empty rather than report a
// load of 0.
struct GpuUsage {
    std::uint32_t utilization_pct = 0;
    bool operator==(const GpuUsage&) const = default;
};

constexpr auto json_record(std::type_identity<GpuUsage>) {
    using namespace pathlyra::json;
    return record<GpuUsage>("GpuUsage", field("utilization_pct", &GpuUsage::utilization_pct));
}

// One sample of the PC's load. The units differ by member and are part of the names: MB for memory
// and swap, GB for disk space, bytes per second for the network. Equality compares the
// floating-point members exactly, so a snapshot holding NaN is not equal even to itself.
struct ResourceSnapshot {
    float cpu_overall_pct = 0;
    std::vector<float> cpu_per_core_pct;
    std::uint64_t memory_total_mb = 0;
    std::uint64_t memory_used_mb = 0;
    std::uint64_t memory_available_mb = 0;
    std::uint64_t swap_total_mb = 0;
    std::uint64_t swap_used_mb = 0;
    double disk_total_gb = 0;
    double disk_used_gb = 0;
    // Empty is distinct from 0, which means a disk measured as idle.
    std::optional<std::uint32_t> disk_active_pct;
    std::uint64_t net_rx_bytes_per_sec = 0;
    std::uint64_t net_tx_bytes_per_sec = 0;
    std::vector<ProcessUsage> cpu_top;
    std::vector<ProcessUsage> memory_top;
    std::optional<GpuUsage> gpu;
    std::uint64_t timestamp_ms = 0;
    // Why the history has not kept the run's samples since its last failed write; left out when it has.
    std::optional<std::string> not_saved;
    bool operator==(const ResourceSnapshot&) const = default;
};

constexpr auto json_record(std::type_identity<ResourceSnapshot>) {
    using namespace pathlyra::json;
    using R = ResourceSnapshot;
    // Only `not_saved` is marked to be omitted when absent. The other optional members,
    // `disk_active_pct` and `gpu`, carry no such mark, so a new optional member needs a decision
    // on which way it goes.
    return record<R>(
        "ResourceSnapshot", field("cpu_overall_pct", &R::cpu_overall_pct),
        field("cpu_per_core_pct", &R::cpu_per_core_pct), field("memory_total_mb", &R::memory_total_mb),
        field("memory_used_mb", &R::memory_used_mb), field("memory_available_mb", &R::memory_available_mb),
        field("swap_total_mb", &R::swap_total_mb), field("swap_used_mb", &R::swap_used_mb),
        field("disk_total_gb", &R::disk_total_gb), field("disk_used_gb", &R::disk_used_gb),
        field("disk_active_pct", &R::disk_active_pct),
        field("net_rx_bytes_per_sec", &R::net_rx_bytes_per_sec),
        field("net_tx_bytes_per_sec", &R::net_tx_bytes_per_sec), field("cpu_top", &R::cpu_top),
        field("memory_top", &R::memory_top), field("gpu", &R::gpu), field("timestamp_ms", &R::timestamp_ms),
        field("not_saved", &R::not_saved).omitted_when_absent());
}

// Byte totals, not rates: a rate takes two readings and the time between them.
struct InterfaceCounters {
    std::string name;
    std::uint64_t received_bytes = 0;
    std::uint64_t transmitted_bytes = 0;
    bool operator==(const InterfaceCounters&) const = default;
};

constexpr auto json_record(std::type_identity<InterfaceCounters>) {
    using namespace pathlyra::json;
    using R = InterfaceCounters;
    return record<R>("InterfaceCounters", field("name", &R::name),
                     field("received_bytes", &R::received_bytes),
                     field("transmitted_bytes", &R::transmitted_bytes));
}

// One interface as listed to the page. The fallback query fills only the name, the type and the
// default-route flag, so a reader must take an empty address or gateway and an absent signal or
// speed as not known.
struct NetworkInterfaceInfo {
    std::string name;
    std::string interfaceType;
    std::string ipv4;
    std::string gateway;
    bool isDefaultRoute = false;
    std::optional<std::uint32_t> signalQualityPct;
    // Signed because received signal strength in dBm is normally below zero. It is optional
    // separately from the quality in percent, so either may be present alone.
    std::optional<std::int32_t> signalDbm;
    bool signalRestricted = false;
    std::optional<std::uint64_t> linkSpeedMbps;
    bool operator==(const NetworkInterfaceInfo&) const = default;
};

// The keys here and in ActiveNetworkInfo are camelCase, unlike the snake_case of the resource and
// counter records. They are what the reader of the JSON looks up, so renaming one changes the
// interface.
constexpr auto json_record(std::type_identity<NetworkInterfaceInfo>) {
    using namespace pathlyra::json;
    using R = NetworkInterfaceInfo;
    return record<R>(
        "NetworkInterfaceInfo", field("name", &R::name), field("interfaceType", &R::interfaceType),
        field("ipv4", &R::ipv4), field("gateway", &R::gateway), field("isDefaultRoute", &R::isDefaultRoute),
        field("signalQualityPct", &R::signalQualityPct), field("signalDbm", &R::signalDbm),
        field("signalRestricted", &R::signalRestricted), field("linkSpeedMbps", &R::linkSpeedMbps));
}

// The active interface and the one of the default route are held separately; the fallback query
// sets both to the same one. A default-constructed record has an empty active name, which the
// health score treats as not connected.
struct ActiveNetworkInfo {
    std::string activeInterfaceName;
    std::string activeInterfaceType;
    std::string defaultRouteInterfaceName;
    std::string defaultRouteInterfaceType;
    bool dualConnected = false;
    std::string accessLabel;
    std::vector<NetworkInterfaceInfo> interfaces;
    bool operator==(const ActiveNetworkInfo&) const = default;
};

// `interfaces` is a list of records, each written by the NetworkInterfaceInfo description above.
constexpr auto json_record(std::type_identity<ActiveNetworkInfo>) {
    using namespace pathlyra::json;
    using R = ActiveNetworkInfo;
    return record<R>("ActiveNetworkInfo", field("activeInterfaceName", &R::activeInterfaceName),
                     field("activeInterfaceType", &R::activeInterfaceType),
                     field("defaultRouteInterfaceName", &R::defaultRouteInterfaceName),
                     field("defaultRouteInterfaceType", &R::defaultRouteInterfaceType),
                     field("dualConnected", &R::dualConnected), field("accessLabel", &R::accessLabel),
                     field("interfaces", &R::interfaces));
}

}  // namespace pathlyra::records
