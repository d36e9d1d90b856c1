/*
 * Checks reading JSON text into a record, the nesting limit of the plain parser, and the splitting
 * of an object into the raw texts of its members. The record's field list drives both directions:
 * it decides which names are accepted and which may be missing, and it sets the order in which the
 * record is written back as text. Error cases compare the whole message with its position, so a
 * change of wording or of column counting shows up here. The tests share no state and can run in
 * any order.
 */
#include <gtest/gtest.h>

#include "core/json/json.hpp"

namespace {

using pathlyra::json::Json;

struct Sample {
    std::string name;
    std::optional<std::uint32_t> count;
    std::vector<double> values;
    float ratio = 0;
};

// The order of the fields is also the order of writing and of the array form. "cnt" is a second
// name for count when reading, a missing values becomes an empty list, and ratio must be present.
constexpr auto json_record(std::type_identity<Sample>) {
    using namespace pathlyra::json;
    return record<Sample>("Sample", field("name", &Sample::name), field("count", &Sample::count).also("cnt"),
                          field("values", &Sample::values).empty_when_missing(),
                          field("ratio", &Sample::ratio));
}

TEST(JsonReader, ReadsRecordInAnyMemberOrder) {
    // "extra" is not a field of the record and is skipped with everything nested in it.
    auto sample = pathlyra::json::from_text<Sample>(
        R"({"ratio":0.1,"extra":{"a":[1,2]},"values":[1,2.5],"count":3,"name":"x"})");
    ASSERT_TRUE(sample) << sample.error();
    EXPECT_EQ(sample->name, "x");
    EXPECT_EQ(pathlyra::json::to_text(*sample), R"({"name":"x","count":3,"values":[1.0,2.5],"ratio":0.1})");
    // As a Json value the keys are sorted and the single is widened to double, so 0.1 shows more
    // digits here than in the direct text above.
    EXPECT_EQ(pathlyra::json::dump(pathlyra::json::to_value(*sample)),
              R"({"count":3,"name":"x","ratio":0.10000000149011612,"values":[1.0,2.5]})");
}

TEST(JsonReader, ErrorTexts) {
    struct Case {
        const char* text;
        const char* error;
    };
    // A repeat under the second name is reported under the main one, at the closing quote of "cnt"
    // in column 27. The array form needs all four elements, even those that an object may leave
    // out, and a fifth counts as trailing characters.
    const Case cases[] = {
        {R"({"name":"x","ratio":1} x)", "trailing characters at line 1 column 24"},
        {R"({"name":"x","count":1,"cnt":2,"ratio":1})", "duplicate field `count` at line 1 column 27"},
        {R"({"name":"x"})", "missing field `ratio` at line 1 column 12"},
        {R"({"name":"x","count":2.0,"ratio":1})",
         "invalid type: floating point `2.0`, expected u32 at line 1 column 23"},
        {R"({"name":"x","count":-1,"ratio":1})",
         "invalid value: integer `-1`, expected u32 at line 1 column 22"},
        {R"(["x",null])", "invalid length 2, expected struct Sample with 4 elements at line 1 column 10"},
        {R"(["x",null,[],1,5])", "trailing characters at line 1 column 16"},
        {R"(7)", "invalid type: integer `7`, expected struct Sample at line 1 column 1"},
    };
    for (const auto& c : cases) {
        auto sample = pathlyra::json::from_text<Sample>(c.text);
        ASSERT_FALSE(sample) << c.text;
        EXPECT_EQ(sample.error(), c.error) << c.text;
    }
}

// Arrays alone reach the same limit: 127 are accepted, and the 128th bracket, at column 128, is
// refused.
TEST(JsonReader, DepthLimit) {
    std::string ok(127, '[');
    ok += std::string(127, ']');
    EXPECT_TRUE(pathlyra::json::parse(ok));
    std::string deep(128, '[');
    deep += std::string(128, ']');
    auto result = pathlyra::json::parse(deep);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), "recursion limit exceeded at line 1 column 128");
}

}  // namespace

namespace {

TEST(ObjectMemberTexts, GivesEachMembersExactTextInOrder) {
    // Spaces around keys and values are dropped, but those inside a value are kept, and its
    // escapes are not decoded.
    auto members =
        pathlyra::json::object_member_texts(" {\"a\" : [1, {\"b\":2}] ,\"c\":\"x\\\"y\", \"a\":null}\n");
    ASSERT_TRUE(members.has_value()) << members.error();
    using Member = std::pair<std::string, std::string_view>;
    // Both members named "a" are listed, where parsing into a value would keep only the last.
    EXPECT_EQ(*members, (std::vector<Member>{{"a", "[1, {\"b\":2}]"}, {"c", "\"x\\\"y\""}, {"a", "null"}}));
    // Refused are a value that is not an object, a member without a value, text after the object,
    // and an empty input.
    for (std::string_view bad : {"[1]", "{\"a\":}", "{\"a\":1} x", ""})
        EXPECT_FALSE(pathlyra::json::object_member_texts(bad).has_value()) << bad;
}

}  // namespace
