/*
 * Joins the fixed table of sites with the hosts from the settings and splits the result by scene,
 * in table order. A setting that is absent or not an object is no error: each site then counts as
 * missing.
 */
#include "latency/default_sites.hpp"

#include "core/text/white_space.hpp"

namespace pathlyra::latency {

DefaultLatencySites read_default_latency_sites(const command::Setup& setup,
                                               std::vector<std::string>* missing) {
    DefaultLatencySites sites;
    const json::Json* hosts = setup.setting(kLatencySiteHostsSetting);
    for (const DefaultSiteName& site : kDefaultSiteNames) {
        std::string host;
        if (hosts && hosts->is_object()) {
            auto found = hosts->find(std::string(site.name));
            if (found != hosts->end() && found->is_string())
                host = std::string(text::trim(found->get_ref<const std::string&>()));
        }
        // Covers an absent key, a value that is not text and a blank text alike, since each leaves
        // the host empty.
        if (host.empty()) {
            if (missing) missing->emplace_back(site.name);
            continue;
        }
        auto& list = site.scene == "live" ? sites.live : sites.normal;
        list.push_back({std::string(site.name), std::move(host), std::string(site.category)});
    }
    return sites;
}

}  // namespace pathlyra::latency
