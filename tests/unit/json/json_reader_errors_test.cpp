// Error texts and positions of the strict reader, for plain values and for records.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "core/json/json.hpp"

namespace {

namespace json = pathlyra::json;
using json::Json;

// Shared by the tests of plain values and of records: a text and the full message it must produce.
struct Case {
    std::string_view text;
    std::string_view error;
};

TEST(JsonReaderErrors, SyntaxErrorsPointAtTheOffendingCharacter) {
    // Columns count from 1 and start again after a line break. At the end of the input the
    // position is that of the last character, so an empty text gives column 0. A bad UTF-8
    // sequence is reported at its first byte, and a number out of range at its last character.
    const Case cases[] = {
        {"", "EOF while parsing a value at line 1 column 0"},
        {"   ", "EOF while parsing a value at line 1 column 3"},
        {"{", "EOF while parsing an object at line 1 column 1"},
        {"[1", "EOF while parsing a list at line 1 column 2"},
        {R"("abc)", "EOF while parsing a string at line 1 column 4"},
        {R"({"a":1,})", "trailing comma at line 1 column 8"},
        {"[1,]", "trailing comma at line 1 column 4"},
        {R"({"a" 1})", "expected `:` at line 1 column 6"},
        {"{1:2}", "key must be a string at line 1 column 2"},
        {"[1 2]", "expected `,` or `]` at line 1 column 4"},
        {R"({"a":1 "b":2})", "expected `,` or `}` at line 1 column 8"},
        {"\"a\x01\"", "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 3"},
        {R"("\q")", "invalid escape at line 1 column 3"},
        {R"("\u12G4")", "invalid escape at line 1 column 6"},
        {R"("\udc00")", "lone leading surrogate in hex escape at line 1 column 7"},
        {"\"\xC3\x28\"", "invalid unicode code point at line 1 column 2"},
        {"tru", "EOF while parsing a value at line 1 column 3"},
        {"trux", "expected ident at line 1 column 4"},
        {"01", "invalid number at line 1 column 2"},
        {"-", "EOF while parsing a value at line 1 column 1"},
        {"1.", "EOF while parsing a value at line 1 column 2"},
        {"1.x", "invalid number at line 1 column 3"},
        {"1e400", "number out of range at line 1 column 5"},
        // Exponents near the 64-bit limit must not overflow while the magnitude is judged.
        {"5713486231e9223372036854775803", "number out of range at line 1 column 30"},
        {"1e99999999999999999999999", "number out of range at line 1 column 25"},
        {"x", "expected value at line 1 column 1"},
        {"1 x", "trailing characters at line 1 column 3"},
        {"{}\n\n  x", "trailing characters at line 3 column 3"},
        {"[\n1,\n]", "trailing comma at line 3 column 1"},
    };
    for (const auto& c : cases) {
        auto value = json::parse(c.text);
        ASSERT_FALSE(value) << c.text;
        EXPECT_EQ(value.error(), c.error) << c.text;
    }
}

// Too small is not an error, unlike too large: 1e-400 lies below the smallest double, about
// 5e-324, and becomes zero. The last exponent does not even fit into 64 bits. The negative case
// may give -0.0, which compares equal to 0.0.
TEST(JsonReaderErrors, MagnitudesBelowTheDoubleRangeReadAsZero) {
    for (const char* text : {"1e-400", "-12.5e-9223372036854775807", "0.000001e-99999999999999999999"}) {
        auto value = json::parse(text);
        ASSERT_TRUE(value) << text << ": " << value.error();
        EXPECT_EQ(value->get<double>(), 0.0) << text;
    }
}

TEST(JsonReaderErrors, AcceptsWhitespaceAroundTheValueAndKeepsTheLastOfTwoKeys) {
    auto value = json::parse(" \t\r\n{\"a\":1,\"a\":\"\\ud83d\\ude00\\/\"}\n");
    ASSERT_TRUE(value) << value.error();
    EXPECT_EQ(*value, (Json{{"a", "\xF0\x9F\x98\x80/"}}));
}

TEST(JsonReaderErrors, DepthLimitCountsArraysAndObjectsTogether) {
    // Even levels open an object and odd ones an array, and the closers are added from the
    // innermost level outwards so that they match.
    auto nest = [](int levels) {
        std::string text;
        for (int i = 0; i < levels; ++i) text += i % 2 ? "[" : R"({"k":)";
        text += "0";
        for (int i = levels - 1; i >= 0; --i) text += i % 2 ? "]" : "}";
        return text;
    };
    // 127 levels are the most that is accepted.
    EXPECT_TRUE(json::parse(nest(127)));
    auto deep = json::parse(nest(128));
    ASSERT_FALSE(deep);
    // 64 objects of five characters and 63 arrays: the 128th opener is the array at column 384.
    EXPECT_EQ(deep.error(), "recursion limit exceeded at line 1 column 384");
}

// Each member is optional, so a text can name just the kinds under test and the others stay empty.
struct Numbers {
    std::optional<std::uint8_t> u8;
    std::optional<std::uint32_t> u32;
    std::optional<std::int32_t> i32;
    std::optional<std::uint64_t> u64;
    std::optional<std::int64_t> i64;
    std::optional<double> f64;
    std::optional<float> f32;
    // Compares all members, so a case also proves that the members it does not name were left
    // empty.
    bool operator==(const Numbers&) const = default;
};

constexpr auto json_record(std::type_identity<Numbers>) {
    using namespace pathlyra::json;
    using R = Numbers;
    return record<R>("Numbers", field("u8", &R::u8), field("u32", &R::u32), field("i32", &R::i32),
                     field("u64", &R::u64), field("i64", &R::i64), field("f64", &R::f64),
                     field("f32", &R::f32));
}

TEST(JsonReaderErrors, NumberKindsOfMembers) {
    struct Good {
        std::string_view text;
        Numbers expected;
    };
    // These are the edges of what each kind accepts: the limits of the integer types, -0 as the
    // integer 0, and whole numbers for floating-point members. 18446744073709551616 is 2^64, too
    // large for u64 but exact as a double.
    const Good good[] = {
        {R"({"u64":18446744073709551615})", {.u64 = std::numeric_limits<std::uint64_t>::max()}},
        {R"({"i64":-9223372036854775808})", {.i64 = std::numeric_limits<std::int64_t>::min()}},
        {R"({"u8":255,"i32":-2147483648})", {.u8 = 255, .i32 = std::numeric_limits<std::int32_t>::min()}},
        {R"({"i64":-0})", {.i64 = 0}},
        {R"({"f64":7,"f32":-2})", {.f64 = 7.0, .f32 = -2.0f}},
        {R"({"f64":1.5e-3,"f32":0.1})", {.f64 = 0.0015, .f32 = 0.1f}},
        {R"({"f64":18446744073709551616})", {.f64 = 18446744073709551616.0}},
    };
    for (const auto& g : good) {
        auto read = json::from_text<Numbers>(g.text);
        ASSERT_TRUE(read) << g.text << ": " << read.error();
        EXPECT_EQ(*read, g.expected) << g.text;
    }

    // A whole number that fits neither u64 nor i64 is held as a double and refused as a floating
    // point. 9223372036854775808 still fits u64, so for i64 it is an integer with an invalid
    // value. A point or exponent makes a number floating even when it is whole, as in 2.0 and 1e2.
    // The last digits are too large even for a double.
    const Case bad[] = {
        {R"({"u64":18446744073709551616})",
         "invalid type: floating point `18446744073709551616.0`, expected u64 at line 1 column 27"},
        {R"({"i64":-9223372036854775809})",
         "invalid type: floating point `-9223372036854775808.0`, expected i64 at line 1 column 27"},
        {R"({"i64":9223372036854775808})",
         "invalid value: integer `9223372036854775808`, expected i64 at line 1 column 26"},
        {R"({"u64":-1})", "invalid value: integer `-1`, expected u64 at line 1 column 9"},
        {R"({"u8":300})", "invalid value: integer `300`, expected u8 at line 1 column 9"},
        {R"({"u32":4294967296})", "invalid value: integer `4294967296`, expected u32 at line 1 column 17"},
        {R"({"u8":2.0})", "invalid type: floating point `2.0`, expected u8 at line 1 column 9"},
        {R"({"u8":1e2})", "invalid type: floating point `100.0`, expected u8 at line 1 column 9"},
        {R"({"i32":-1.5})", "invalid type: floating point `-1.5`, expected i32 at line 1 column 11"},
        {R"({"u32":"7"})", R"(invalid type: string "7", expected u32 at line 1 column 10)"},
        {R"({"u32":true})", "invalid type: boolean `true`, expected u32 at line 1 column 11"},
        {R"({"f64":"1.5"})", R"(invalid type: string "1.5", expected f64 at line 1 column 12)"},
        {R"({"f64":[1]})", "invalid type: sequence, expected f64 at line 1 column 7"},
        {R"({"f64":1e999})", "number out of range at line 1 column 12"},
        {R"({"u8":100000000000000000000000000000000000000000000000000000000000000000000000000000000)"
         R"(00000000000000000000000000000000000000000000000000000000000000000000000000000000000000)"
         R"(000000000000000000000000000000000000000000000000000000000000000000000000000000000000000)"
         R"(00000000000000000000000000000000000000000000000000000000000000000000000000000000000000})",
         "number out of range at line 1 column 346"},
    };
    for (const auto& c : bad) {
        auto read = json::from_text<Numbers>(c.text);
        ASSERT_FALSE(read) << c.text;
        EXPECT_EQ(read.error(), c.error) << c.text;
    }
}

// 1e300 is a valid double but far above the largest single, about 3.4e38, so narrowing gives
// infinity and no error. JSON has no way to write infinity, so the member looks like an empty one
// when written back.
TEST(JsonReaderErrors, SingleBeyondItsRangeReadsAsInfinityAndWritesNull) {
    auto read = json::from_text<Numbers>(R"({"f32":1e300})");
    ASSERT_TRUE(read) << read.error();
    EXPECT_TRUE(std::isinf(*read->f32));
    EXPECT_EQ(json::to_text(*read),
              R"({"u8":null,"u32":null,"i32":null,"u64":null,"i64":null,"f64":null,"f32":null})");
}

// The same refusals as from text, but without a position, since a value does not know where it
// came from.
TEST(JsonReaderErrors, NumberKindsFromJsonValues) {
    struct ValueCase {
        Json value;
        std::string_view error;
    };
    // A Json value remembers whether it holds an integer or a floating point, so 2.0 is refused
    // for u8 although it is whole.
    const ValueCase cases[] = {
        {Json{{"u8", 300}}, "invalid value: integer `300`, expected u8"},
        {Json{{"u8", 2.0}}, "invalid type: floating point `2.0`, expected u8"},
        {Json{{"u64", -1}}, "invalid value: integer `-1`, expected u64"},
        {Json{{"i64", std::numeric_limits<std::uint64_t>::max()}},
         "invalid value: integer `18446744073709551615`, expected i64"},
        {Json{{"f64", "x"}}, R"(invalid type: string "x", expected f64)"},
    };
    for (const auto& c : cases) {
        auto read = json::from_value<Numbers>(c.value);
        ASSERT_FALSE(read) << c.value;
        EXPECT_EQ(read.error(), c.error) << c.value;
    }
    // The largest u64 and the smallest i64 must arrive exactly, which a detour through double
    // could not promise for 2^64 - 1. The integer 3 is accepted for a floating-point member.
    auto widest = json::from_value<Numbers>(Json{{"u64", std::numeric_limits<std::uint64_t>::max()},
                                                 {"i64", std::numeric_limits<std::int64_t>::min()},
                                                 {"f64", 3}});
    ASSERT_TRUE(widest) << widest.error();
    EXPECT_EQ(*widest, (Numbers{.u64 = std::numeric_limits<std::uint64_t>::max(),
                                .i64 = std::numeric_limits<std::int64_t>::min(),
                                .f64 = 3.0}));
}

}  // namespace
