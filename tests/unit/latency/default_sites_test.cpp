// The latency page's default sites: fixed names and categories, hosts from the deployment's settings.
#include "latency/default_sites.hpp"

#include <gtest/gtest.h>

namespace {

using namespace pathlyra;
using latency::DefaultLatencySite;

TEST(DefaultLatencySites, HostsComeFromTheSettingsAndSitesWithoutOneAreLeftOut) {
    // The entries cover a host with spaces to trim, a value that is no string, a blank string and
    // a name that is no default site.
    json::Json values = {{"latencySiteHosts",
                          {{"百度", " search.example "},
                           {"淘宝", "shop.example"},
                           {"京东", 7},
                           {"腾讯", "  "},
                           {"虎牙直播", "live-a.example"},
                           {"抖音直播", "live-d.example"},
                           {"unknown", "other.example"}}}};
    std::vector<std::string> missing;
    // The second argument collects the names of the default sites that got no usable host.
    auto sites = latency::read_default_latency_sites({.deployment = &values}, &missing);
    // Tuples give the sites an equality and a readable failure message without relying on the site
    // type for either.
    auto as_tuple = [](const DefaultLatencySite& s) { return std::tuple(s.name, s.url, s.category); };
    std::vector<std::tuple<std::string, std::string, std::string>> normal, live;
    for (const auto& s : sites.normal) normal.push_back(as_tuple(s));
    for (const auto& s : sites.live) live.push_back(as_tuple(s));
    EXPECT_EQ(normal,
              (decltype(normal){{"百度", "search.example", "搜索"}, {"淘宝", "shop.example", "电商"}}));
    EXPECT_EQ(live, (decltype(live){{"虎牙直播", "live-a.example", "直播"},
                                    {"抖音直播", "live-d.example", "直播"}}));
    // Sites with a bad value (京东, 腾讯) and sites with no entry at all are listed alike, normal ones
    // before live ones. The unrecognised name is ignored and not reported.
    EXPECT_EQ(missing, (std::vector<std::string>{"京东", "腾讯", "斗鱼直播", "B站直播"}));

    // The braces make an array of two strings here, not an object, so no host can be looked up and
    // both lists stay empty. The list of missing names may be left out of the call.
    json::Json wrong_kind = {{"latencySiteHosts", {"a", "b"}}};
    auto none = latency::read_default_latency_sites({.deployment = &wrong_kind});
    EXPECT_TRUE(none.normal.empty());
    EXPECT_TRUE(none.live.empty());
    EXPECT_TRUE(latency::read_default_latency_sites({}).normal.empty());
}

}  // namespace
