// Where written numbers switch between plain decimal notation and an exponent.
#include <gtest/gtest.h>

#include "core/json/json.hpp"

namespace {

namespace json = pathlyra::json;

// 1e15 has sixteen digits before the point and stays plain, while 1e16 has seventeen and takes an
// exponent. On the small side 1e-5 is still plain and 1.5e-7 is not.
TEST(JsonNumberForm, DecimalNotationUpToSixteenDigitsBeforeThePoint) {
    struct Case {
        double value;
        std::string_view text;
    };
    const Case cases[] = {{100000.0, "100000.0"}, {1e15, "1000000000000000.0"},
                          {1e16, "1e16"},         {1.2345678901234568e17, "1.2345678901234568e17"},
                          {-250.5, "-250.5"},     {1e-5, "0.00001"},
                          {1.5e-7, "1.5e-7"},     {0.30000000000000004, "0.30000000000000004"},
                          {0.0, "0.0"},           {-0.0, "-0.0"},
                          {5e-324, "5e-324"},     {1e21, "1e21"}};
    for (const auto& c : cases) {
        EXPECT_EQ(json::dump(c.value), c.text);
        // Reading the text back must give the same double. Since -0.0 equals 0.0, the sign of zero
        // is checked only by the text above.
        EXPECT_EQ(json::parse(c.text)->get<double>(), c.value) << c.text;
    }
}

TEST(JsonNumberForm, SinglesSwitchAfterThirteenDigits) {
    json::TextWriter writer;
    writer.begin_array();
    // Passed to the writer as singles, so 0.1f gets the shortest digits that identify a single,
    // "0.1", and not those of its widened double.
    for (float value : {100000.0f, 1e12f, 1e13f, 0.1f, 1e-5f}) writer.number(value);
    writer.end_array();
    EXPECT_EQ(writer.text(), "[100000.0,1000000000000.0,1e13,0.1,0.00001]");
}

}  // namespace
