/*
 * Sorts JSON history records by a key computed from each one, leaving the records themselves
 * unchanged.
 */
#include "ai/tools/ordering.hpp"

#include <algorithm>
#include <cstdint>
#include <limits>

namespace pathlyra::ai::tools {
namespace {

std::int64_t timestamp_key(const json::Json& record) {
    if (!record.is_object()) return 0;
    auto found = record.find("ts_ms");
    if (found == record.end()) return 0;
    // Unsigned numbers are tested first because they can exceed the signed range: 2^63 would turn
    // negative in the cast, so it counts as 0.
    if (found->is_number_unsigned()) {
        auto value = found->get<std::uint64_t>();
        return value <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())
                   ? static_cast<std::int64_t>(value)
                   : 0;
    }
    return found->is_number_integer() ? found->get<std::int64_t>() : 0;
}

}  // namespace

std::vector<json::Json> order_records_newest_first(std::vector<json::Json> records) {
    std::ranges::stable_sort(records, std::ranges::greater{}, timestamp_key);
    return records;
}

}  // namespace pathlyra::ai::tools
