// Exact bytes of the compact and pretty writers and of the two record writing paths.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "core/json/json.hpp"

namespace {

namespace json = pathlyra::json;
using json::Json;

TEST(JsonWriter, CompactValues) {
    constexpr double kInf = std::numeric_limits<double>::infinity();
    struct Case {
        Json value;
        std::string_view text;
    };
    // A whole double keeps its ".0" so that it reads back as a double, and negative zero keeps its
    // sign. NaN and infinity become null, since JSON has no spelling for them. Control characters
    // are escaped, but "/" and 0x7f pass through. The one-zero-byte string needs its explicit
    // length, or the constructor would stop at the zero. Object keys come out in byte order: "B"
    // (0x42), "a" (0x61), "b", "z", then "é", whose first UTF-8 byte is above ASCII.
    const Case cases[] = {
        {12.0, "12.0"},
        {-0.0, "-0.0"},
        {0.1, "0.1"},
        {1.0 / 3, "0.3333333333333333"},
        {5e-324, "5e-324"},
        {1e21, "1e21"},
        {1.5e-7, "1.5e-7"},
        {std::nan(""), "null"},
        {-kInf, "null"},
        {Json::array({1.0, 2.5}), "[1.0,2.5]"},
        {std::numeric_limits<std::uint64_t>::max(), "18446744073709551615"},
        {std::numeric_limits<std::int64_t>::min(), "-9223372036854775808"},
        {"tab\tquote\"unit\x1f", R"("tab\tquote\"unit\u001f")"},
        {"\b\f\n\r\\/\x7f", R"("\b\f\n\r\\/)"
                            "\x7f\""},
        {std::string("\0", 1), R"("\u0000")"},
        {"中文：测试", "\"中文：测试\""},
        {Json::object(), "{}"},
        {Json::array(), "[]"},
        {Json{{"b", 1}, {"a", nullptr}, {"B", true}, {"é", "x"}, {"z", false}},
         R"({"B":true,"a":null,"b":1,"z":false,"é":"x"})"},
    };
    for (const auto& c : cases) EXPECT_EQ(json::dump(c.value), c.text);
}

TEST(JsonWriter, WrittenDoublesReadBackExactly) {
    // The last literal is 2^53 + 1, which a double cannot hold; it is already rounded to
    // 9007199254740992 before the test runs. The third is the smallest normal double.
    const double values[] = {0.1, 1e300, 2.2250738585072014e-308, 123456789.125, -1e-7, 9007199254740993.0};
    for (double value : values) {
        auto read = json::parse(json::dump(value));
        ASSERT_TRUE(read) << read.error();
        // Exact equality is meant here: a tolerance would hide a writer that drops the last
        // digits.
        EXPECT_EQ(read->get<double>(), value) << json::dump(value);
    }
}

TEST(JsonWriter, PrettyForm) {
    // Json::array is spelled out because a braced list made up of pairs that start with a string
    // becomes an object, as happens for "nested". Empty containers stay on one line in the pretty
    // form, at any depth shown here.
    Json value = {{"list", Json::array({1, Json::object(), Json::array()})},
                  {"empty", Json::object()},
                  {"name", "报告"},
                  {"nested", {{"x", 1.5}}}};
    EXPECT_EQ(json::dump_pretty(value),
              "{\n"
              "  \"empty\": {},\n"
              "  \"list\": [\n"
              "    1,\n"
              "    {},\n"
              "    []\n"
              "  ],\n"
              "  \"name\": \"报告\",\n"
              "  \"nested\": {\n"
              "    \"x\": 1.5\n"
              "  }\n"
              "}");
    EXPECT_EQ(json::dump_pretty(Json::array()), "[]");
    EXPECT_EQ(json::dump_pretty(7), "7");
}

// The members are deliberately out of alphabetical order, and single-precision numbers occur both
// alone and in a list, so the two writing paths give visibly different output.
struct Row {
    std::string zeta;
    float alpha = 0;
    std::optional<double> Beta;
    std::vector<float> singles;
    Json free;
    bool operator==(const Row&) const = default;
};

constexpr auto json_record(std::type_identity<Row>) {
    using namespace pathlyra::json;
    return record<Row>("Row", field("zeta", &Row::zeta), field("alpha", &Row::alpha),
                       field("Beta", &Row::Beta), field("singles", &Row::singles), field("free", &Row::free));
}

TEST(JsonWriter, RecordPathsDifferInKeyOrderAndSingles) {
    // to_text writes straight from the record: declared key order, and floats in the shortest
    // digits that identify a float, so 0.1f gives 0.1. to_value first builds a Json tree, which
    // sorts keys and widens floats to double, so 0.1f becomes 0.10000000149011612. 12.0f is exact
    // in both, and "free" is sorted in both because it is a tree already.
    Row row{.zeta = "z",
            .alpha = 0.1f,
            .Beta = std::nullopt,
            .singles = {0.1f, 12.0f},
            .free = {{"b", 1}, {"a", 2}}};
    EXPECT_EQ(json::to_text(row),
              R"({"zeta":"z","alpha":0.1,"Beta":null,"singles":[0.1,12.0],"free":{"a":2,"b":1}})");
    EXPECT_EQ(json::dump(json::to_value(row)),
              R"({"Beta":null,"alpha":0.10000000149011612,"free":{"a":2,"b":1},)"
              R"("singles":[0.10000000149011612,12.0],"zeta":"z"})");

    // A Beta that holds NaN is written just like an empty one, so the two cannot be told apart in
    // the output.
    row.Beta = std::numeric_limits<double>::quiet_NaN();
    row.alpha = std::numeric_limits<float>::infinity();
    EXPECT_EQ(json::to_text(row),
              R"({"zeta":"z","alpha":null,"Beta":null,"singles":[0.1,12.0],"free":{"a":2,"b":1}})");
    // The infinity is already null inside the tree, before any text is written.
    EXPECT_TRUE(json::to_value(row)["alpha"].is_null());
}

TEST(JsonWriter, RecordPrettyFormFollowsTheValuePath) {
    // Beta is left out and so is empty; it still gets its line, as null. The keys come sorted
    // because the tree is what gets printed.
    Row row{.zeta = "z", .alpha = 1.0f, .singles = {}, .free = Json::object()};
    EXPECT_EQ(
        json::dump_pretty(json::to_value(row)),
        "{\n  \"Beta\": null,\n  \"alpha\": 1.0,\n  \"free\": {},\n  \"singles\": [],\n  \"zeta\": \"z\"\n}");
}

}  // namespace
