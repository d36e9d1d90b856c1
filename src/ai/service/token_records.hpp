#pragma once
// The temporary key returned to the interface.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "core/json/record.hpp"

namespace pathlyra::records {

// Both the temporary-key service's answer (every member required) and the command result.
struct TokenResponse {
    std::string name;
    std::string key;
    std::int64_t id = 0;
    std::int64_t expires_at = 0;
    bool operator==(const TokenResponse&) const = default;
};

constexpr auto json_record(std::type_identity<TokenResponse>) {
    using namespace pathlyra::json;
    using R = TokenResponse;
    return record<R>("TokenResponse", field("name", &R::name), field("key", &R::key), field("id", &R::id),
                     field("expires_at", &R::expires_at));
}

}  // namespace pathlyra::records
