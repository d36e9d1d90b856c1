/*
 * Parses the kernel's memory table into a map of KiB values and picks totals and free amounts from
 * it as bytes.
 */
#include "platform/memory_info.hpp"

#include <map>

#include "platform/linux/text_files.hpp"

namespace pathlyra::platform {

Result<MemoryInfo> read_memory_info(const std::filesystem::path& root) {
    auto text = linux_files::read_file(root / "proc/meminfo");
    if (!text) return fail("cannot read " + (root / "proc/meminfo").string());
    // The keys are views into the text read above, which must outlive the map.
    std::map<std::string_view, std::uint64_t, std::less<>> kib;
    for (std::string_view line : linux_files::lines_of(*text)) {
        auto fields = linux_files::fields_of(line);
        // "MemTotal: 16384 kB" is stored as MemTotal with 16384; lines without a colon after the
        // first field are skipped.
        if (fields.size() < 2 || !fields[0].ends_with(':')) continue;
        if (auto value = linux_files::parse_unsigned(fields[1]))
            kib[fields[0].substr(0, fields[0].size() - 1)] = *value;
    }
    // A missing key reads as 0. 16384 KiB become 16777216 bytes, and a product beyond 64 bits is
    // held at the maximum.
    auto bytes = [&](std::string_view key) -> std::uint64_t {
        auto it = kib.find(key);
        if (it == kib.end()) return 0;
        return it->second > UINT64_MAX / 1024 ? UINT64_MAX : it->second * 1024;
    };
    MemoryInfo info;
    info.total_bytes = bytes("MemTotal");
    // Kernels before 3.14 have no MemAvailable; free plus the caches is its old estimate.
    info.available_bytes = kib.contains("MemAvailable")
                               ? bytes("MemAvailable")
                               : bytes("MemFree") + bytes("Buffers") + bytes("Cached");
    info.swap_total_bytes = bytes("SwapTotal");
    info.swap_free_bytes = bytes("SwapFree");
    return info;
}

}  // namespace pathlyra::platform
