#pragma once
// Small operations on the live-capture target list and the ports discovered for it.
#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

namespace pathlyra::live {

// One capture-filter clause per discovered UDP port ("udp port 9000"), in the table's own order.
template <class PortTable>
std::vector<std::string> format_target_filter_clauses(const PortTable& ports) {
    std::vector<std::string> clauses;
    clauses.reserve(ports.size());
    for (const auto& [port, details] : ports) clauses.push_back("udp port " + std::to_string(port));
    return clauses;
}

// Removes every target whose input text equals `input` byte for byte (with its resolved addresses).
template <class Target>
requires requires(const Target& target) {
    std::string_view(target.input);
}
void remove_target_entry(std::vector<Target>& targets, std::string_view input) {
    std::erase_if(targets, [&](const Target& target) { return std::string_view(target.input) == input; });
}

}  // namespace pathlyra::live
