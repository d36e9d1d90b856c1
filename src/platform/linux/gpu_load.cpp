/*
 * Collects the busy percentage of each graphics card that reports one under sysfs, ordered by card
 * number, with cards that cannot be read left out.
 */
#include "platform/gpu_load.hpp"

#include <algorithm>

#include "platform/linux/text_files.hpp"

namespace pathlyra::platform {

std::vector<std::uint32_t> read_gpu_busy_percent(const std::filesystem::path& root) {
    std::vector<std::pair<std::uint64_t, std::uint32_t>> cards;
    std::error_code error;
    // Given an error code, a folder that cannot be opened yields the end iterator instead of an
    // exception, so the result is simply empty.
    for (const auto& entry : std::filesystem::directory_iterator(root / "sys/class/drm", error)) {
        // card0, card1 …; connectors such as card0-HDMI-A-1 are no cards.
        std::string name = entry.path().filename().string();
        if (!name.starts_with("card")) continue;
        auto number = linux_files::parse_unsigned(std::string_view(name).substr(4));
        if (!number) continue;
        auto text = linux_files::read_file(entry.path() / "device/gpu_busy_percent");
        if (!text) continue;
        while (!text->empty() && (text->back() == '\n' || text->back() == ' ')) text->pop_back();
        // Clamped before the cast, since 4294967296 would otherwise wrap to 0.
        if (auto busy = linux_files::parse_unsigned(*text))
            cards.emplace_back(*number,
                               static_cast<std::uint32_t>(std::min<std::uint64_t>(*busy, UINT32_MAX)));
    }
    // Directory order is unspecified; sorting numbers rather than names puts card2 before card10.
    std::sort(cards.begin(), cards.end());
    std::vector<std::uint32_t> busy;
    for (const auto& [number, percent] : cards) busy.push_back(percent);
    return busy;
}

}  // namespace pathlyra::platform
