#pragma once
// One process of a resource sample's top lists: shown by the resource monitor and stored with each sample.
#include <cstdint>
#include <string>
#include <type_traits>

#include "core/json/record.hpp"

namespace pathlyra::records {

struct ProcessUsage {
    std::string name;
    std::uint32_t pid = 0;
    float cpu_usage = 0;
    std::uint64_t memory_mb = 0;
    bool operator==(const ProcessUsage&) const = default;
};

constexpr auto json_record(std::type_identity<ProcessUsage>) {
    using namespace pathlyra::json;
    using R = ProcessUsage;
    return record<R>("ProcessUsage", field("name", &R::name), field("pid", &R::pid),
                     field("cpu_usage", &R::cpu_usage), field("memory_mb", &R::memory_mb));
}

}  // namespace pathlyra::records
