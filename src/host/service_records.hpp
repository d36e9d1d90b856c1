/*
 * Pairs each plain value record with a constexpr json_record overload that ties JSON keys to
 * members. The overload is chosen by a std::type_identity tag, so the key table can be had without
 * an object of the record. The keys are written out by hand, so a new or renamed member needs its
 * field entry changed as well.
 */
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
#include "region/region_records.hpp"

namespace pathlyra::records {

struct QualityResultResponse {
    std::optional<std::string> msg;
    std::optional<std::int64_t> code;
    // Kept as raw JSON, so its shape is left to the code that uses the record.
    std::optional<json::Json> data;
    bool operator==(const QualityResultResponse&) const = default;
};

// Argument-dependent lookup can find this overload through the tag's template argument, as long as
// it stays in the record's namespace.
constexpr auto json_record(std::type_identity<QualityResultResponse>) {
    using namespace pathlyra::json;
    using R = QualityResultResponse;
    return record<R>("QualityResultResponse", field("msg", &R::msg), field("code", &R::code),
                     field("data", &R::data));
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
    // Each key is spelled exactly like its member, camel case included.
    return record<R>("PsInterfaceItem", field("name", &R::name), field("description", &R::description),
                     field("interfaceGuid", &R::interfaceGuid), field("ifIndex", &R::ifIndex),
                     field("interfaceType", &R::interfaceType), field("ipv4", &R::ipv4),
                     field("gateway", &R::gateway), field("linkSpeed", &R::linkSpeed),
                     field("isHardware", &R::isHardware));
}

// The list is a plain vector, so the record cannot tell a missing list from an empty one; the two
// defaults can be absent.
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
