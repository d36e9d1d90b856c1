/*
 * Describes the geolocation service's JSON reply as a plain record, with a table that ties each
 * member to its JSON name for the decoder.
 */
#pragma once
// The answer of the IP-geolocation service.
#include <string>
#include <type_traits>

#include "core/json/record.hpp"

namespace pathlyra::records {

// Missing members read as empty text; null is still refused.
struct IpApiResponse {
    // The resolver accepts no value but "success"; a missing status therefore counts as a failed
    // lookup.
    std::string status;
    std::string country;
    std::string regionName;
    std::string city;
    std::string isp;
    std::string org;
    // Number and name in one text, such as "AS64500 Example Org"; format_ip_region splits it at
    // the first space.
    std::string as;
    bool operator==(const IpApiResponse&) const = default;
};

constexpr auto json_record(std::type_identity<IpApiResponse>) {
    using namespace pathlyra::json;
    using R = IpApiResponse;
    return record<R>("IpApiResponse", field("status", &R::status).empty_when_missing(),
                     field("country", &R::country).empty_when_missing(),
                     field("regionName", &R::regionName).empty_when_missing(),
                     field("city", &R::city).empty_when_missing(), field("isp", &R::isp).empty_when_missing(),
                     field("org", &R::org).empty_when_missing(), field("as", &R::as).empty_when_missing());
}

}  // namespace pathlyra::records
