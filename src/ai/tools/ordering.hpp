#pragma once
// The order in which the history tools hand records to the model.
#include <vector>

#include "core/json/value.hpp"

namespace pathlyra::ai::tools {

// Larger "ts_ms" first; a record without a signed 64-bit integer there sorts as 0. Ties keep their order.
std::vector<json::Json> order_records_newest_first(std::vector<json::Json> records);

}  // namespace pathlyra::ai::tools
