#pragma once
// The latency page's default sites: their names and categories are the program's, their hosts settings
// of the deployment (`latencySiteHosts`, an object from a site's name to its host). Read once when the
// subsystem is installed.
#include <array>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "command/registry.hpp"
#include "core/json/record.hpp"

namespace pathlyra::latency {

inline constexpr std::string_view kLatencySiteHostsSetting = "latencySiteHosts";

struct DefaultLatencySite {
    std::string name;
    std::string url;  // the host from the settings
    std::string category;
};

constexpr auto json_record(std::type_identity<DefaultLatencySite>) {
    using namespace pathlyra::json;
    return record<DefaultLatencySite>("DefaultLatencySite", field("name", &DefaultLatencySite::name),
                                      field("url", &DefaultLatencySite::url),
                                      field("category", &DefaultLatencySite::category));
}

// The default sites of each scene, in the order the page lists them.
struct DefaultLatencySites {
    std::vector<DefaultLatencySite> normal;
    std::vector<DefaultLatencySite> live;
};

constexpr auto json_record(std::type_identity<DefaultLatencySites>) {
    using namespace pathlyra::json;
    return record<DefaultLatencySites>("DefaultLatencySites", field("normal", &DefaultLatencySites::normal),
                                       field("live", &DefaultLatencySites::live));
}

struct DefaultSiteName {
    std::string_view scene;  // "normal" or "live"
    std::string_view name;
    std::string_view category;
};

inline constexpr std::array<DefaultSiteName, 8> kDefaultSiteNames{{
    {"normal", "百度", "搜索"},
    {"normal", "淘宝", "电商"},
    {"normal", "京东", "电商"},
    {"normal", "腾讯", "门户"},
    {"live", "虎牙直播", "直播"},
    {"live", "斗鱼直播", "直播"},
    {"live", "B站直播", "直播"},
    {"live", "抖音直播", "直播"},
}};

// A default site whose host is missing, blank or not a text is left out; `missing` collects its name.
DefaultLatencySites read_default_latency_sites(const command::Setup& setup,
                                               std::vector<std::string>* missing = nullptr);

}  // namespace pathlyra::latency
