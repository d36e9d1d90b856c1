#pragma once
// Records read from outside parties: the optical-quality service, the IP region service and the
// network probes. Undeclared keys in their answers are skipped.
#include <cstdint>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

#include "core/json/record.hpp"
#include "core/json/value.hpp"

namespace pathlyra::records {

struct QualityResultResponse {
    std::optional<std::string> msg;
    std::optional<std::int64_t> code;
    std::optional<json::Json> data;
    bool operator==(const QualityResultResponse&) const = default;
};

constexpr auto json_record(std::type_identity<QualityResultResponse>) {
    using namespace pathlyra::json;
    using R = QualityResultResponse;
    return record<R>("QualityResultResponse", field("msg", &R::msg), field("code", &R::code),
                     field("data", &R::data));
}

// Missing members read as empty text; null is still refused.
struct IpApiResponse {
    std::string status;
    std::string country;
    std::string regionName;
    std::string city;
    std::string isp;
    std::string org;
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

struct PsInterfaceItem {
    std::optional<std::string> name;
    std::optional<std::string> description;
    std::optional<std::string> interfaceGuid;
    std::optional<std::uint32_t> ifIndex;
    std::optional<std::string> interfaceType;
    std::optional<std::string> ipv4;
    std::optional<std::string> gateway;
    std::optional<std::string> linkSpeed;
    std::optional<bool> isHardware;
    bool operator==(const PsInterfaceItem&) const = default;
};

constexpr auto json_record(std::type_identity<PsInterfaceItem>) {
    using namespace pathlyra::json;
    using R = PsInterfaceItem;
    return record<R>("PsInterfaceItem", field("name", &R::name), field("description", &R::description),
                     field("interfaceGuid", &R::interfaceGuid), field("ifIndex", &R::ifIndex),
                     field("interfaceType", &R::interfaceType), field("ipv4", &R::ipv4),
                     field("gateway", &R::gateway), field("linkSpeed", &R::linkSpeed),
                     field("isHardware", &R::isHardware));
}

struct PsActiveNetworkResult {
    std::vector<PsInterfaceItem> interfaces;
    std::optional<std::uint32_t> defaultIfIndex;
    std::optional<std::string> defaultAlias;
    bool operator==(const PsActiveNetworkResult&) const = default;
};

constexpr auto json_record(std::type_identity<PsActiveNetworkResult>) {
    using namespace pathlyra::json;
    using R = PsActiveNetworkResult;
    return record<R>("PsActiveNetworkResult", field("interfaces", &R::interfaces),
                     field("defaultIfIndex", &R::defaultIfIndex), field("defaultAlias", &R::defaultAlias));
}

}  // namespace pathlyra::records
