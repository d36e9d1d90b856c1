#pragma once
// The in-memory JSON value. Its object map orders keys by their bytes, which is the order every value
// written from this form shows; inserting a present key replaces its value.
#include <nlohmann/json.hpp>

namespace pathlyra::json {
using Json = nlohmann::json;
}  // namespace pathlyra::json
