/*
 * Serves the built-in preset table in the forms its callers need: one definition by id, display
 * records, or the process names to search for. All three read the single table in
 * platform_presets, so a new entry there reaches each of them.
 */
#include "live/presets.hpp"

namespace pathlyra::live {

const std::vector<PresetDefinition>& platform_presets() {
    // Built on the first call and kept for the life of the program, so the pointers find_preset
    // hands out stay valid.
    static const std::vector<PresetDefinition> table{
        {"douyin",
         "抖音直播",
         PresetKind::process,
         {"抖音直播伴侣", "直播伴侣", "DouyinLiveCompanion", "douyinlive", "livecompanion", "webcast_mate"},
         ""},
        {"bilibili",
         "B站直播",
         PresetKind::process,
         {"哔哩哔哩直播姬", "直播姬", "blink", "link-desktop", "bilibili-live", "livehime"},
         ""},
        {"rtmp_generic", "通用 RTMP", PresetKind::port, {}, "tcp port 1935 or udp port 1935"},
    };
    return table;
}

const PresetDefinition* find_preset(std::string_view id) {
    for (const auto& preset : platform_presets())
        if (preset.id == id) return &preset;
    return nullptr;
}

std::vector<records::PlatformPreset> list_platform_presets() {
    std::vector<records::PlatformPreset> out;
    for (const auto& preset : platform_presets()) {
        records::PlatformPreset row;
        row.id = preset.id;
        row.displayName = preset.display_name;
        row.kind = preset.kind == PresetKind::process ? "process" : "port";
        for (auto name : preset.process_names) row.processNames.emplace_back(name);
        row.bpfClause = preset.bpf_clause;
        out.push_back(std::move(row));
    }
    return out;
}

std::vector<std::string> collect_preset_process_names(const std::set<std::string>& enabled) {
    std::vector<std::string> names;
    for (const auto& id : enabled) {
        const auto* preset = find_preset(id);
        // Unknown ids and port presets add no names and raise no error; check_preset_ids is what
        // reports an unknown id.
        if (!preset || preset->kind != PresetKind::process) continue;
        for (auto name : preset->process_names) names.emplace_back(name);
    }
    return names;
}

}  // namespace pathlyra::live
