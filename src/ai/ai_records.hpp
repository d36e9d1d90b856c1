/*
 * Plain records paired with json_record functions that list each member under its JSON name, which
 * gives the JSON layer one description per type to work from.
 */
#pragma once
// Records of the AI tools and the temporary key returned to the interface.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "core/json/record.hpp"

namespace pathlyra::records {

struct FixAction {
    std::string action_id;
    std::string title;
    std::string description;
    std::string risk_level;
    // Both flags start false, so whoever builds an action that needs admin rights or a
    // confirmation must set them.
    bool requires_admin = false;
    bool requires_confirmation = false;
    std::string category;
    std::vector<std::string> prechecks;
    std::vector<std::string> postchecks;
    std::string rollback_hint;
    bool operator==(const FixAction&) const = default;
};

// Argument-dependent lookup can find this through the record type inside type_identity, as long as
// it stays in the struct's namespace.
constexpr auto json_record(std::type_identity<FixAction>) {
    using namespace pathlyra::json;
    using R = FixAction;
    // A new member needs a field here as well: the defaulted equality picks it up by itself, this
    // list does not.
    return record<R>("FixAction", field("action_id", &R::action_id), field("title", &R::title),
                     field("description", &R::description), field("risk_level", &R::risk_level),
                     field("requires_admin", &R::requires_admin),
                     field("requires_confirmation", &R::requires_confirmation),
                     field("category", &R::category), field("prechecks", &R::prechecks),
                     field("postchecks", &R::postchecks), field("rollback_hint", &R::rollback_hint));
}

// Both the temporary-key service's answer (every member required) and the command result.
struct TokenResponse {
    std::string name;
    std::string key;
    std::int64_t id = 0;
    std::int64_t expires_at = 0;
    bool operator==(const TokenResponse&) const = default;
};

// One list serves both uses of the record, so renaming a field here changes both.
constexpr auto json_record(std::type_identity<TokenResponse>) {
    using namespace pathlyra::json;
    using R = TokenResponse;
    return record<R>("TokenResponse", field("name", &R::name), field("key", &R::key), field("id", &R::id),
                     field("expires_at", &R::expires_at));
}

}  // namespace pathlyra::records
