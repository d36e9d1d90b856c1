// Record reading: positional array forms, second keys, presence rules and skipping of undeclared keys.
#include <gtest/gtest.h>

#include "core/json/json.hpp"

namespace {

namespace json = pathlyra::json;
using json::Json;

// Inner nests inside Outer, so the tests can check that forms and errors carry through one level
// of nesting. The defaulted equality lets a whole record be compared at once.
struct Inner {
    std::string name;
    std::optional<std::uint16_t> port;
    bool operator==(const Inner&) const = default;
};

// The type_identity argument carries just the type, so no Inner has to exist to select this
// overload. Argument-dependent lookup can find it here because Inner belongs to this namespace.
constexpr auto json_record(std::type_identity<Inner>) {
    using namespace pathlyra::json;
    // The order of the fields is also their position in the array form: ["a",80] gives name "a"
    // and port 80. Swapping them would change both the array form and the written key order.
    return record<Inner>("Inner", field("name", &Inner::name), field("port", &Inner::port));
}

struct Outer {
    std::uint32_t totalSeconds = 0;
    Inner inner;
    std::vector<std::string> tags;
    std::optional<std::string> note;
    bool operator==(const Outer&) const = default;
};

constexpr auto json_record(std::type_identity<Outer>) {
    using namespace pathlyra::json;
    // The first key given is the one that is written and named in errors; the key added by also()
    // is accepted on reading. Thus {"note":"a","remark":"b"} fails as a duplicate of `note`.
    // Leaving out tags gives an empty list, yet an explicit null for it is still an error.
    return record<Outer>("Outer", field("totalSeconds", &Outer::totalSeconds).also("total_seconds"),
                         field("inner", &Outer::inner), field("tags", &Outer::tags).empty_when_missing(),
                         field("note", &Outer::note).also("remark"));
}

// No member holds its default value, so a field that a reader drops shows up as a difference in
// the comparison.
const Outer kCanonical{.totalSeconds = 5, .inner = {.name = "a", .port = 80}, .tags = {"x"}, .note = "n"};

TEST(JsonRecordForms, EquivalentTextsReadToTheSameRecord) {
    // The second text is two adjacent literals joined into one. It mixes second keys, changed key
    // order and an undeclared "extra" whose string "}" must not be taken for the end of the object
    // being skipped. The fourth has an array inside an object, so the form is chosen per record
    // and not once for the whole text.
    const std::string_view texts[] = {
        R"({"totalSeconds":5,"inner":{"name":"a","port":80},"tags":["x"],"note":"n"})",
        R"({"remark":"n","extra":{"deep":[{"k":[1,2,{}]}],"s":"}"},"tags":["x"],"inner":{"port":80,"name":"a"},)"
        R"("total_seconds":5})",
        R"([5,["a",80],["x"],"n"])",
        R"({"totalSeconds":5,"inner":["a",80],"tags":["x"],"note":"n"})",
        " \n{ \"totalSeconds\" : 5 , \"inner\" : { \"name\" : \"a\" , \"port\" : 80 } , \"tags\" : [ \"x\" ] "
        ", "
        "\"note\" : \"n\" }\n",
    };
    for (auto text : texts) {
        auto read = json::from_text<Outer>(text);
        ASSERT_TRUE(read) << text << ": " << read.error();
        EXPECT_EQ(*read, kCanonical) << text;
        // The same text goes through a parsed Json tree as well, which holds the direct text
        // reader and the value reader to the same result.
        auto from_value = json::from_value<Outer>(Json::parse(text));
        ASSERT_TRUE(from_value) << text << ": " << from_value.error();
        EXPECT_EQ(*from_value, kCanonical) << text;
    }
    // Writing has one form whatever was read: object form, first keys, declared order and no white
    // space.
    EXPECT_EQ(json::to_text(kCanonical),
              R"({"totalSeconds":5,"inner":{"name":"a","port":80},"tags":["x"],"note":"n"})");
}

TEST(JsonRecordForms, PresenceRules) {
    // Three kinds of absence meet here: port and note are null, and tags is not there at all. The
    // first two read as an empty optional, the last as an empty list.
    auto minimal =
        json::from_text<Outer>(R"({"total_seconds":1,"inner":{"name":"b","port":null},"note":null})");
    ASSERT_TRUE(minimal) << minimal.error();
    // Members left out of the initialiser take their defaults, so this also states that port, tags
    // and note came out empty.
    EXPECT_EQ(*minimal, (Outer{.totalSeconds = 1, .inner = {.name = "b"}}));

    // Here port and note are absent instead of null, and the result is the same as for null.
    auto missing_optional = json::from_value<Outer>(Json{{"totalSeconds", 1}, {"inner", {{"name", "b"}}}});
    ASSERT_TRUE(missing_optional) << missing_optional.error();
    EXPECT_EQ(*missing_optional, (Outer{.totalSeconds = 1, .inner = {.name = "b"}}));
}

TEST(JsonRecordForms, TextErrors) {
    struct Case {
        std::string_view text;
        std::string_view error;
    };
    // Columns count from 1 and point at the character where the reader gave up. In [5] the closing
    // bracket at column 3 shows that three elements are lacking; in the duplicate totalSeconds
    // case, column 33 is the closing quote of the second key, so its value has not been read yet.
    // A missing field is reported at the closing brace, since a later key could still have
    // supplied it. A surplus array element is reported at its own first character, such as the 0
    // at column 20.
    const Case cases[] = {
        {"[5]", "invalid length 1, expected struct Outer with 4 elements at line 1 column 3"},
        {"[]", "invalid length 0, expected struct Outer with 4 elements at line 1 column 2"},
        {R"([5,["a"],[],null])",
         "invalid length 1, expected struct Inner with 2 elements at line 1 column 8"},
        {R"([5,["a",1],[],null,0])", "trailing characters at line 1 column 20"},
        {R"([5,["a",1,2],[],null])", "trailing characters at line 1 column 11"},
        {R"({"total_seconds":1,"totalSeconds":1})", "duplicate field `totalSeconds` at line 1 column 33"},
        {R"({"note":"a","remark":"b"})", "duplicate field `note` at line 1 column 20"},
        {R"({"inner":{"name":"a"},"inner":{"name":"a"}})", "duplicate field `inner` at line 1 column 29"},
        {R"({"inner":{"name":"a"}})", "missing field `totalSeconds` at line 1 column 22"},
        {R"({"totalSeconds":1})", "missing field `inner` at line 1 column 18"},
        {R"({"totalSeconds":1,"inner":{}})", "missing field `name` at line 1 column 28"},
        {R"({"totalSeconds":null})", "invalid type: null, expected u32 at line 1 column 20"},
        {R"({"totalSeconds":1,"inner":{"name":"a"},"tags":null})",
         "invalid type: null, expected a sequence at line 1 column 50"},
        {R"({"totalSeconds":1,"inner":"a"})",
         R"(invalid type: string "a", expected struct Inner at line 1 column 29)"},
        {R"({"totalSeconds":1,"inner":{"name":"a","port":65536}})",
         "invalid value: integer `65536`, expected u16 at line 1 column 50"},
        {"null", "invalid type: null, expected struct Outer at line 1 column 4"},
        {R"({"totalSeconds":1,"inner":{"name":"a"}} x)", "trailing characters at line 1 column 41"},
    };
    for (const auto& c : cases) {
        auto read = json::from_text<Outer>(c.text);
        // This must stop the test, because error() is meaningful just for a failed read.
        ASSERT_FALSE(read) << c.text;
        EXPECT_EQ(read.error(), c.error) << c.text;
    }
}

TEST(JsonRecordForms, ValueErrorsCarryNoPosition) {
    struct Case {
        std::string_view value;
        std::string_view error;
    };
    // A parsed tree has no line or column, so the messages end without one. Its array length is
    // known beforehand, so a surplus is reported by count: five elements for the four of Outer
    // give "invalid length 5", where the text reader says "trailing characters". The two spellings
    // of totalSeconds are different keys to the tree, so both survive parsing and the record
    // reader finds the clash.
    const Case cases[] = {
        {R"([5,["a",1],[],null,0])", "invalid length 5, expected fewer elements in array"},
        {R"([5,["a",1,2],[],null])", "invalid length 3, expected fewer elements in array"},
        {"[5]", "invalid length 1, expected struct Outer with 4 elements"},
        {R"({"total_seconds":1,"totalSeconds":1,"inner":["a",1]})", "duplicate field `totalSeconds`"},
        {R"({"inner":["a",1]})", "missing field `totalSeconds`"},
        {R"({"totalSeconds":1,"inner":true})", "invalid type: boolean `true`, expected struct Inner"},
        {R"("x")", R"(invalid type: string "x", expected struct Outer)"},
    };
    for (const auto& c : cases) {
        auto read = json::from_value<Outer>(Json::parse(c.value));
        ASSERT_FALSE(read) << c.value;
        EXPECT_EQ(read.error(), c.error) << c.value;
    }
}

TEST(JsonRecordForms, ListReadStopsAtTheFirstBadElement) {
    // Both the second and the third element are wrong, but the error names the second, at its
    // closing brace in column 24. The wrong type of the third is not mentioned.
    auto list = json::from_text<std::vector<Inner>>(R"([{"name":"a"},{"port":1},{"name":5}])");
    ASSERT_FALSE(list);
    EXPECT_EQ(list.error(), "missing field `name` at line 1 column 24");
    // An empty optional is written as null; its key is not dropped.
    auto written = json::to_text(std::vector<Inner>{{.name = "a"}, {.name = "b", .port = 2}});
    EXPECT_EQ(written, R"([{"name":"a","port":null},{"name":"b","port":2}])");
}

}  // namespace
