/*
 * Checks the JSON of the latency and speed test records: sites are read from objects or name and
 * url pairs, and results are written with fixed keys in a fixed order.
 */
#include <gtest/gtest.h>

#include "core/json/json.hpp"
#include "core/records/latency_records.hpp"
#include "core/records/speed_records.hpp"

namespace {

using namespace pathlyra;
using records::LatencySite;
using records::LatencySiteResult;

TEST(LatencySite, ReadsObjectAndPairForms) {
    // The two forms may be mixed in one list. The unknown key x is ignored, while an array is
    // matched by position.
    auto object =
        json::from_text<std::vector<LatencySite>>(R"([{"name":"a","url":"a.test","x":1},["b","b.test"]])");
    ASSERT_TRUE(object) << object.error();
    ASSERT_EQ(object->size(), 2u);
    EXPECT_EQ((*object)[0].url, "a.test");
    EXPECT_EQ((*object)[1].name, "b");
}

// Command arguments arrive as JSON values, so the refusals are checked on that path.
TEST(LatencySite, RefusesMissingAndWrongMembers) {
    struct Case {
        const char* text;
        const char* error_part;
    } cases[] = {
        {R"({"name":"a"})", "missing field `url`"},
        {R"({"name":null,"url":"u"})", "a string"},
        {R"(["a"])", "struct LatencySite with 2 elements"},
        {R"(["a","b","c"])", "fewer elements in array"},
    };
    // Errors are matched by a part of the message, so the wording around it may change. An array
    // must have exactly two elements: one is too few, three too many.
    for (const auto& c : cases) {
        auto read = json::from_value<LatencySite>(json::Json::parse(c.text));
        ASSERT_FALSE(read) << c.text;
        EXPECT_NE(read.error().find(c.error_part), std::string::npos) << c.text << " -> " << read.error();
    }
}

TEST(LatencySiteResult, WritesKeysInOrderWithNullLookupTime) {
    // Values are given by position, so reordering members of the same type would still compile;
    // the expected text below catches it. Whole numbers such as 15 are written as 15.0.
    LatencySiteResult result{"站点", "example.test", 15, 10, 20, 0.9, 33.33, std::nullopt};
    EXPECT_EQ(json::to_text(result),
              R"({"name":"站点","url":"example.test","avg_ms":15.0,"min_ms":10.0,)"
              R"("max_ms":20.0,"jitter_ms":0.9,"packet_loss_pct":33.33,"dns_ms":null})");
}

TEST(SpeedTestResult, WritesFourKeysInOrder) {
    EXPECT_EQ(json::to_text(records::SpeedTestResult{95.3, 31, 0, 0}),
              R"({"download_mbps":95.3,"upload_mbps":31.0,"latency_ms":0.0,"jitter_ms":0.0})");
}

}  // namespace
