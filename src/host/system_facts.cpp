/*
 * Turns readings taken under a given root into display texts and into a numeric record. The text
 * functions work only on the values passed in, and the read functions fetch those values. A failed
 * CPU or memory reading is not reported: the text then says 0 GB, and the record keeps its default
 * numbers.
 */
#include "host/system_facts.hpp"

#include <cmath>

#include "core/text/white_space.hpp"
#include "platform/cpu_info.hpp"
#include "platform/cpu_times.hpp"
#include "platform/memory_info.hpp"

namespace pathlyra::host {

namespace {

// The search resumes where the erased mark began, so one directly behind it is found too. The mark
// must not be empty, or the loop would not end.
void remove_every(std::string& text, std::string_view mark) {
    for (auto at = text.find(mark); at != std::string::npos; at = text.find(mark, at))
        text.erase(at, mark.size());
}

}  // namespace

std::string os_text(const platform::OsIdentity& identity) {
    std::string name = identity.name.value_or("");
    std::string version = identity.version.value_or("");
    if (name.empty() && version.empty()) return std::string(kUnknownSystem);
    // With one part missing, the joining blank stands at an edge and the trim removes it.
    return std::string(text::trim(name + " " + version));
}

std::string processor_text(const std::vector<std::string>& brands) {
    if (brands.empty() || brands.front().empty()) return std::to_string(brands.size()) + " 核处理器";
    std::string brand = brands.front();
    // In this order: removing "(R)" can join the pieces of a "(TM)" that the next step takes away.
    for (std::string_view mark : {"(R)", "(TM)", "(tm)", "(r)"}) remove_every(brand, mark);
    std::string joined;
    // Rejoined with single blanks: "A(R)  B(TM) C" ends as "A B C".
    for (std::string_view piece : text::split_white_space(brand)) {
        if (!joined.empty()) joined += ' ';
        joined += piece;
    }
    return joined;
}

std::string memory_text(std::uint64_t total_bytes) {
    // The factor is 1/1024, exact in binary. 16500000000 bytes are about 15.4 and give 16.
    double gigabytes =
        std::ceil(static_cast<double>(total_bytes) * 0.0009765625 * 0.0009765625 * 0.0009765625);
    std::uint64_t whole = !(gigabytes > 0)                      ? 0
                          : gigabytes >= 18446744073709551615.0 ? UINT64_MAX
                                                                : static_cast<std::uint64_t>(gigabytes);
    return std::to_string(whole) + " GB";
}

std::pair<std::string, std::string> read_cpu_memory_texts(const std::filesystem::path& root) {
    auto memory = platform::read_memory_info(root);
    return {processor_text(platform::read_processor_brands(root)),
            memory_text(memory ? memory->total_bytes : 0)};
}

OsCpuMemoryInfo read_system_info(const std::filesystem::path& root) {
    platform::OsIdentity identity = platform::read_os_identity(root);
    OsCpuMemoryInfo info;
    info.os_name = identity.name.value_or("");
    info.os_version = identity.version.value_or("");
    auto first = platform::read_cpu_times(root);
    // Usage is a difference between two readings, so a single one would not do; the second also
    // supplies the core count.
    auto second = platform::read_cpu_times(root);
    if (first && second) {
        info.cpu_count = second->cores.size();
        for (std::size_t i = 0; i < second->cores.size(); ++i)
            info.cpu_usage.push_back(i < first->cores.size()
                                         ? platform::cpu_usage_percent(first->cores[i], second->cores[i])
                                         : 0.0f);
    }
    if (auto memory = platform::read_memory_info(root)) {
        info.total_memory_mb = memory->total_bytes >> 20;
        info.used_memory_mb = memory_in_use(memory->total_bytes, memory->available_bytes) >> 20;
    }
    return info;
}

}  // namespace pathlyra::host
