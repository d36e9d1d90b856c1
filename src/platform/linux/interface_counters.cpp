/*
 * Reads received and sent byte totals per network interface from procfs, leaving out loopback
 * devices, which it recognises by their sysfs type. An unreadable table gives an empty list.
 */
#include "platform/interface_counters.hpp"

#include "platform/linux/text_files.hpp"

namespace pathlyra::platform {

namespace {

constexpr std::string_view kLoopbackType = "772";  // ARPHRD_LOOPBACK

bool is_loopback(const std::filesystem::path& root, const std::string& name) {
    auto type = linux_files::read_file(root / "sys/class/net" / name / "type");
    // The name decides only when the type file cannot be read.
    if (!type) return name == "lo";
    return std::string_view(*type).substr(0, type->find('\n')) == kLoopbackType;
}

}  // namespace

std::vector<InterfaceCounter> read_interface_counters(const std::filesystem::path& root) {
    std::vector<InterfaceCounter> counters;
    auto text = linux_files::read_file(root / "proc/thread-self/net/dev");
    if (!text) return counters;
    for (std::string_view line : linux_files::lines_of(*text)) {
        // "  name: rx_bytes rx_packets … (8 receive fields) tx_bytes …"; the two heading lines have no colon.
        auto colon = line.find(':');
        if (colon == std::string_view::npos) continue;
        auto name_fields = linux_files::fields_of(line.substr(0, colon));
        auto fields = linux_files::fields_of(line.substr(colon + 1));
        // Received bytes are field 0 and sent bytes field 8, after the eight receive fields, so
        // nine fields are the minimum.
        if (name_fields.size() != 1 || fields.size() < 9) continue;
        std::string name(name_fields[0]);
        if (is_loopback(root, name)) continue;
        // A counter that does not parse becomes 0 and the interface keeps its row.
        counters.push_back({std::move(name), linux_files::parse_unsigned(fields[0]).value_or(0),
                            linux_files::parse_unsigned(fields[8]).value_or(0)});
    }
    return counters;
}

}  // namespace pathlyra::platform
