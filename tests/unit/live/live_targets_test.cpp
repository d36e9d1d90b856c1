// The small operations on the live target list and the ports discovered for it.
#include "live/live_targets.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

namespace pathlyra::live {
namespace {

TEST(FormatTargetFilterClauses, OneClausePerPort) {
    // Only the keys matter, whatever they map to. Clauses follow the map's numeric order, so 7
    // comes first; sorted as text, 65535 would.
    std::map<std::uint16_t, std::set<std::string>> ports = {{9000, {}}, {7, {"a"}}, {65535, {}}};
    EXPECT_EQ(format_target_filter_clauses(ports),
              (std::vector<std::string>{"udp port 7", "udp port 9000", "udp port 65535"}));
    EXPECT_TRUE(format_target_filter_clauses(std::unordered_map<std::uint16_t, int>{}).empty());
}

// The removal works on the caller's own entry type and matches by `input`; the comparison operator
// is there for the assertions.
struct Target {
    std::string input;
    std::vector<std::string> resolved;
    bool operator==(const Target&) const = default;
};

TEST(RemoveTargetEntry, RemovesExactMatchesOnly) {
    std::vector<Target> targets = {{"live.example", {"203.0.113.1"}},
                                   {"Live.Example", {}},
                                   {"1.2.3.4", {"1.2.3.4"}},
                                   {"live.example", {"203.0.113.2"}},
                                   {" live.example", {}}};
    // Both entries with this input go, although their addresses differ. Another case or a leading
    // space makes a different target, and those left keep their order.
    remove_target_entry(targets, "live.example");
    EXPECT_EQ(targets,
              (std::vector<Target>{{"Live.Example", {}}, {"1.2.3.4", {"1.2.3.4"}}, {" live.example", {}}}));
    remove_target_entry(targets, "nothing");
    EXPECT_EQ(targets.size(), 3u);
}

}  // namespace
}  // namespace pathlyra::live
