/*
 * Holds one repair action as plain data and maps its fields to JSON keys in a single place.
 */
#pragma once
// One row of the fix-action catalogue, as the interface reads it.
#include <string>
#include <type_traits>
#include <vector>

#include "core/json/record.hpp"

namespace pathlyra::records {

struct FixAction {
    std::string action_id;
    std::string title;
    std::string description;
    std::string risk_level;
    // Both flags default to false, so a row that needs admin rights or a confirmation has to say
    // so.
    bool requires_admin = false;
    bool requires_confirmation = false;
    std::string category;
    std::vector<std::string> prechecks;
    std::vector<std::string> postchecks;
    std::string rollback_hint;
    bool operator==(const FixAction&) const = default;
};

// Found through the namespace of FixAction, without an object of it. A new member is compared by
// operator== at once but stays out of the JSON until it gets a field here.
constexpr auto json_record(std::type_identity<FixAction>) {
    using namespace pathlyra::json;
    using R = FixAction;
    return record<R>("FixAction", field("action_id", &R::action_id), field("title", &R::title),
                     field("description", &R::description), field("risk_level", &R::risk_level),
                     field("requires_admin", &R::requires_admin),
                     field("requires_confirmation", &R::requires_confirmation),
                     field("category", &R::category), field("prechecks", &R::prechecks),
                     field("postchecks", &R::postchecks), field("rollback_hint", &R::rollback_hint));
}

}  // namespace pathlyra::records
