#pragma once
// The records the latency test exchanges with the interface, the assistant and the store.
#include <optional>
#include <string>
#include <type_traits>

#include "core/json/record.hpp"

namespace pathlyra::records {

// One site to ping: a label and a URL or bare host (with or without a port).
struct LatencySite {
    std::string name;
    std::string url;
};

constexpr auto json_record(std::type_identity<LatencySite>) {
    using namespace pathlyra::json;
    return record<LatencySite>("LatencySite", field("name", &LatencySite::name),
                               field("url", &LatencySite::url));
}

// One finished site; `url` is the bare host that was pinged. Figures are rounded to two decimals.
struct LatencySiteResult {
    std::string name;
    std::string url;
    double avg_ms = 0;
    double min_ms = 0;
    double max_ms = 0;
    double jitter_ms = 0;
    double packet_loss_pct = 0;
    std::optional<double> dns_ms;
    // Why the site was not measured at all (its host was refused); left out of the written record when it
    // was.
    std::optional<std::string> error;
    // Why the history could not keep the test's results (the same on every site); left out when it did.
    std::optional<std::string> not_saved;
};

constexpr auto json_record(std::type_identity<LatencySiteResult>) {
    using namespace pathlyra::json;
    return record<LatencySiteResult>(
        "LatencySiteResult", field("name", &LatencySiteResult::name), field("url", &LatencySiteResult::url),
        field("avg_ms", &LatencySiteResult::avg_ms), field("min_ms", &LatencySiteResult::min_ms),
        field("max_ms", &LatencySiteResult::max_ms), field("jitter_ms", &LatencySiteResult::jitter_ms),
        field("packet_loss_pct", &LatencySiteResult::packet_loss_pct),
        field("dns_ms", &LatencySiteResult::dns_ms),
        field("error", &LatencySiteResult::error).omitted_when_absent(),
        field("not_saved", &LatencySiteResult::not_saved).omitted_when_absent());
}

}  // namespace pathlyra::records
