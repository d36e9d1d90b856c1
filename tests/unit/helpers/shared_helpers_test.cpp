/*
 * Checks small helpers that order, filter or convert records: tool records, capture filter
 * clauses, live targets, chat messages and interface counters. Each test passes in literal data
 * and compares the whole result, so order and untouched entries are checked along with the values.
 * The JSON tests number their records and compare only those numbers.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <map>
#include <set>
#include <unordered_map>

#include "ai/chat/chat_history.hpp"
#include "ai/tools/ordering.hpp"
#include "core/json/json.hpp"
#include "host/interface_list.hpp"
#include "live/live_targets.hpp"

namespace {

namespace helpers = pathlyra::helpers;
using pathlyra::json::Json;

// Each record carries its input position as "n", so the expected order is a list of positions.
std::vector<int> positions(const std::vector<Json>& records) {
    std::vector<int> out;
    // A record that is no object, or has no "n", is listed as -1, so it still takes up its place
    // in the order.
    for (const auto& record : records) out.push_back(record.is_object() ? record.value("n", -1) : -1);
    return out;
}

TEST(OrderRecordsNewestFirst, SortsByTimestampKeepingTiesInOrder) {
    struct Case {
        std::vector<Json> records;
        std::vector<int> order;
    };
    // In the first case the stamps are 5, none, 7 and 5: record 2 leads, 0 and 3 tie and keep
    // their input order, and 1 counts as 0. In the second, the five records counted as 0 stay in
    // order between the stamps 1 and -1.
    const Case cases[] = {
        {{{{"n", 0}, {"ts_ms", 5}}, {{"n", 1}}, {{"n", 2}, {"ts_ms", 7}}, {{"n", 3}, {"ts_ms", 5}}},
         {2, 0, 3, 1}},
        // Strings, fractions, null and integers beyond the signed range all count as 0, as does a non-object.
        {{{{"n", 0}, {"ts_ms", "9"}},
          {{"n", 1}, {"ts_ms", 9.5}},
          {{"n", 2}, {"ts_ms", -1}},
          {{"n", 3}, {"ts_ms", std::numeric_limits<std::uint64_t>::max()}},
          Json::array({1}),
          {{"n", 5}, {"ts_ms", nullptr}},
          {{"n", 6}, {"ts_ms", 1}}},
         {6, 0, 1, 3, -1, 5, 2}},
        {{{{"n", 0}, {"ts_ms", std::numeric_limits<std::int64_t>::max()}},
          {{"n", 1}, {"ts_ms", std::numeric_limits<std::int64_t>::min()}},
          {{"n", 2}}},
         {0, 2, 1}},
        {{}, {}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(positions(pathlyra::ai::tools::order_records_newest_first(c.records)), c.order);
}

TEST(FormatTargetFilterClauses, OneClausePerPort) {
    // Ports come out in numeric order; sorted as text, 65535 would come first.
    std::map<std::uint16_t, std::set<std::string>> ports = {{9000, {}}, {7, {"a"}}, {65535, {}}};
    EXPECT_EQ(helpers::format_target_filter_clauses(ports),
              (std::vector<std::string>{"udp port 7", "udp port 9000", "udp port 65535"}));
    // Another map type with another value type is accepted too, and no ports give no clauses.
    EXPECT_TRUE(helpers::format_target_filter_clauses(std::unordered_map<std::uint16_t, int>{}).empty());
}

// The helper is called with this local type, so it is not tied to one target record.
struct Target {
    std::string input;
    std::vector<std::string> resolved;
    // Compares the addresses as well, so the test also notices a surviving entry that was altered.
    bool operator==(const Target&) const = default;
};

TEST(RemoveTargetEntry, RemovesExactMatchesOnly) {
    std::vector<Target> targets = {{"live.example", {"203.0.113.1"}},
                                   {"Live.Example", {}},
                                   {"1.2.3.4", {"1.2.3.4"}},
                                   {"live.example", {"203.0.113.2"}},
                                   {" live.example", {}}};
    // Both exact entries go although their addresses differ; a change of case or a leading space
    // makes another name.
    helpers::remove_target_entry(targets, "live.example");
    EXPECT_EQ(targets,
              (std::vector<Target>{{"Live.Example", {}}, {"1.2.3.4", {"1.2.3.4"}}, {" live.example", {}}}));
    helpers::remove_target_entry(targets, "nothing");
    EXPECT_EQ(targets.size(), 3u);
}

TEST(PickChatHistory, NewestFirstWithoutSystemMessages) {
    auto message = [](int n, Json role) {
        Json m = {{"n", n}, {"content", "x"}};
        // A discarded role stands for a message without the key.
        if (!role.is_discarded()) m["role"] = role;
        return m;
    };
    std::vector<Json> messages = {message(1, "system"), message(2, "user"), message(3, "assistant"),
                                  message(4, "system"), message(5, "user"), message(6, "assistant")};
    struct Case {
        std::size_t max;
        std::vector<int> picked;
    };
    // The limit counts picked messages, not scanned ones: with 3, message 4 is skipped as a system
    // message and 3 still gets in.
    const Case cases[] = {{3, {6, 5, 3}}, {0, {}}, {100, {6, 5, 3, 2}}, {1, {6}}};
    for (const auto& c : cases)
        EXPECT_EQ(positions(pathlyra::ai::chat::pick_chat_history(messages, c.max)), c.picked);

    // Only the exact string "system" is left out.
    std::vector<Json> odd = {message(1, Json(Json::value_t::discarded)), message(2, Json::array({"system"})),
                             message(3, "System"), message(4, "system ")};
    EXPECT_EQ(positions(pathlyra::ai::chat::pick_chat_history(odd, 10)), (std::vector<int>{4, 3, 2, 1}));
    EXPECT_TRUE(pathlyra::ai::chat::pick_chat_history({}, 5).empty());
}

// The member names reappear as the keys in the expected JSON text.
struct Counters {
    std::uint64_t received_bytes = 0;
    std::uint64_t transmitted_bytes = 0;
};

TEST(CollectMapToList, OneRecordPerInterfaceWithSnakeCaseKeys) {
    // The largest 64-bit value would change if it passed through a double or a signed integer. The
    // list follows the map's order, so eth0 precedes lo.
    std::map<std::string, Counters> table = {{"lo", {10, 10}},
                                             {"eth0", {std::numeric_limits<std::uint64_t>::max(), 1}}};
    auto list = pathlyra::host::collect_map_to_list(table);
    EXPECT_EQ(pathlyra::json::to_text(list),
              R"([{"name":"eth0","received_bytes":18446744073709551615,"transmitted_bytes":1},)"
              R"({"name":"lo","received_bytes":10,"transmitted_bytes":10}])");
    EXPECT_EQ(pathlyra::json::to_text(pathlyra::host::collect_map_to_list(std::map<std::string, Counters>{})),
              "[]");
}

}  // namespace
