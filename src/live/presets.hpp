#pragma once
// The built-in platform presets: two streaming tools found by process name and one fixed port clause.
#include <array>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.hpp"
#include "live/live_records.hpp"

namespace pathlyra::live {

enum class PresetKind { process, port };

struct PresetDefinition {
    std::string_view id;
    std::string_view display_name;
    PresetKind kind;
    std::vector<std::string_view> process_names;  // process presets
    std::string_view bpf_clause;                  // port presets
};

const std::vector<PresetDefinition>& platform_presets();
const PresetDefinition* find_preset(std::string_view id);

inline constexpr std::string_view kUnknownPresetPrefix = "未知预设: ";

// The first id that is not a preset id, as "未知预设: {id}".
template <class Ids>
Status check_preset_ids(const Ids& ids) {
    for (const auto& id : ids)
        if (!find_preset(id)) return fail(std::string(kUnknownPresetPrefix) + std::string(id));
    return {};
}

std::vector<records::PlatformPreset> list_platform_presets();

// The built-in names of every enabled process preset, in set order then table order.
std::vector<std::string> collect_preset_process_names(const std::set<std::string>& enabled);

}  // namespace pathlyra::live
