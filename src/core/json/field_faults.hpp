#pragma once
// The fault of a member given twice, in the one wording every reader of records and command arguments uses.
#include <string>
#include <string_view>

namespace pathlyra::json {

inline constexpr std::string_view kDuplicateFieldPrefix = "duplicate field `";

// "duplicate field `KEY`".
inline std::string duplicate_field_text(std::string_view key) {
    return std::string(kDuplicateFieldPrefix) + std::string(key) + "`";
}

}  // namespace pathlyra::json
