#include "platform/cpu_info.hpp"

#include "platform/linux/text_files.hpp"

namespace pathlyra::platform {

namespace {

std::string_view trim_blanks(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
    return text;
}

}  // namespace

std::vector<std::string> read_processor_brands(const std::filesystem::path& root) {
    std::vector<std::string> brands;
    auto text = linux_files::read_file(root / "proc/cpuinfo");
    if (!text) return brands;
    // Each processor is a block that starts with its "processor" line.
    for (std::string_view line : linux_files::lines_of(*text)) {
        auto colon = line.find(':');
        if (colon == std::string_view::npos) continue;
        std::string_view key = trim_blanks(line.substr(0, colon));
        if (key == "processor")
            brands.emplace_back();
        else if (key == "model name" && !brands.empty())
            brands.back() = std::string(line.substr(colon + 1));
    }
    // The brand keeps its own inner blanks; the leading blank after the colon is the file's layout.
    for (std::string& brand : brands)
        if (brand.starts_with(' ')) brand.erase(0, 1);
    return brands;
}

}  // namespace pathlyra::platform
