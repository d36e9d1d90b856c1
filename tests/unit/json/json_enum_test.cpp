// Enumerations read and written by name, on both paths, and how an unknown name is refused.
#include <gtest/gtest.h>

#include "core/json/json.hpp"

namespace {

namespace json = pathlyra::json;

// Enumerations of one, two and three names are needed because the list of expected names is worded
// differently for each size.
enum class One { only };
// The type_identity argument carries only the type, so no enumerator is needed to choose the
// overload, and argument-dependent lookup finds it in the enumeration's own namespace.
constexpr auto json_enum(std::type_identity<One>) {
    return json::enumeration<One>("One", {{One::only, "only"}});
}
enum class Two { left, right };
constexpr auto json_enum(std::type_identity<Two>) {
    return json::enumeration<Two>("Two", {{Two::left, "left"}, {Two::right, "right"}});
}
enum class Three { a, b_c, d };
constexpr auto json_enum(std::type_identity<Three>) {
    return json::enumeration<Three>("Three", {{Three::a, "a"}, {Three::b_c, "b_c"}, {Three::d, "d"}});
}

TEST(JsonEnum, WrittenAndReadByName) {
    EXPECT_EQ(json::to_text(Three::b_c), R"("b_c")");
    EXPECT_EQ(json::to_value(std::vector{Three::d, Three::a}), json::Json::parse(R"(["d","a"])"));
    // Spaces around the string are skipped.
    EXPECT_EQ(json::from_text<Three>(R"( "b_c" )"), Three::b_c);
    EXPECT_EQ(json::from_value<Two>(json::Json("right")), Two::right);
}

TEST(JsonEnum, UnknownNamesAndOtherTypesAreRefused) {
    // Both paths give the same message, but only reading from text can add a position.
    struct Case {
        std::string text, from_text, from_value;
    };
    // The first argument is passed for its type alone; its value is not used.
    auto check = [](auto type, const Case& c) {
        using E = decltype(type);
        auto read = json::from_text<E>(c.text);
        ASSERT_FALSE(read) << c.text;
        EXPECT_EQ(read.error(), c.from_text);
        auto from_value = json::from_value<E>(json::Json::parse(c.text));
        ASSERT_FALSE(from_value) << c.text;
        EXPECT_EQ(from_value.error(), c.from_value);
    };
    // Names are compared with regard to case. The position is that of the closing quote: "B_C"
    // with its quotes is five characters long.
    check(Three{}, {R"("B_C")", "unknown variant `B_C`, expected one of `a`, `b_c`, `d` at line 1 column 5",
                    "unknown variant `B_C`, expected one of `a`, `b_c`, `d`"});
    check(Two{}, {R"("up")", "unknown variant `up`, expected `left` or `right` at line 1 column 4",
                  "unknown variant `up`, expected `left` or `right`"});
    // An empty string is treated as an unknown name, not as a missing value.
    check(One{}, {R"("")", "unknown variant ``, expected `only` at line 1 column 2",
                  "unknown variant ``, expected `only`"});
    check(Three{}, {"1", "invalid type: integer `1`, expected enum Three at line 1 column 1",
                    "invalid type: integer `1`, expected enum Three"});
}

}  // namespace
