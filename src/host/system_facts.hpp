#pragma once
// The facts of the home page's PC table: operating system, processor and memory as display texts, and
// the same facts as numbers for the system-information record.
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "core/json/record.hpp"
#include "platform/os_identity.hpp"

namespace pathlyra::host {

inline constexpr std::string_view kUnknownSystem = "未知系统";
inline constexpr std::string_view kNotAvailable = "N/A";

struct OsCpuMemoryInfo {
    std::string os_name;
    std::string os_version;
    std::uint64_t cpu_count = 0;
    std::uint64_t total_memory_mb = 0;
    std::uint64_t used_memory_mb = 0;
    std::vector<float> cpu_usage;
    bool operator==(const OsCpuMemoryInfo&) const = default;
};

constexpr auto json_record(std::type_identity<OsCpuMemoryInfo>) {
    using namespace pathlyra::json;
    using R = OsCpuMemoryInfo;
    return record<R>("OsCpuMemoryInfo", field("os_name", &R::os_name), field("os_version", &R::os_version),
                     field("cpu_count", &R::cpu_count), field("total_memory_mb", &R::total_memory_mb),
                     field("used_memory_mb", &R::used_memory_mb), field("cpu_usage", &R::cpu_usage));
}

// Name, a blank and version, trimmed; "未知系统" when both are missing.
std::string os_text(const platform::OsIdentity& identity);

// The first processor's brand without the trademark marks, blanks collapsed; the count of processors
// followed by " 核处理器" when there is none or its brand is empty.
std::string processor_text(const std::vector<std::string>& brands);

// Total memory in whole gigabytes rounded up, followed by " GB".
std::string memory_text(std::uint64_t total_bytes);

// The processor and memory texts, read under `root`.
std::pair<std::string, std::string> read_cpu_memory_texts(const std::filesystem::path& root);

// The facts as numbers; processor usage over the moment between two immediate readings.
OsCpuMemoryInfo read_system_info(const std::filesystem::path& root);

// Memory in use, saturated at 0 when the available memory reads larger than the total.
inline std::uint64_t memory_in_use(std::uint64_t total, std::uint64_t available) {
    return available > total ? 0 : total - available;
}

}  // namespace pathlyra::host
