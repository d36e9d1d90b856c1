#include "core/text/decimals.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

namespace {

using pathlyra::text::fixed_decimals;

// Figures of any size print in full, as printf writes them; nan and inf keep printf's words.
TEST(FixedDecimals, WritesEveryDigitOfAnyFigure) {
    const double inf = std::numeric_limits<double>::infinity();
    struct Case {
        double value;
        int decimals;
        std::string text;
    } cases[] = {
        {93.46, 1, "93.5"},
        {0.0, 0, "0"},
        {-1e20, 2, "-100000000000000000000.00"},
        // 1e300's double, every one of its 301 digits.
        {1e300, 0,
         "1000000000000000052504760255204420248704468581108159154915854115511802457988908195786371375080447864043"
         "704443832883878176942523235360430575644792184786706982848387200926575803737830233794788090059368953234"
         "970799945081119038967640880074652742780142494579258788820056842838115669472196386865459400540160"},
        {-1.7976931348623157e308, 1, ""},  // checked by its length and form below
        {std::nan(""), 2, "nan"},
        {inf, 1, "inf"},
        {-inf, 1, "-inf"},
    };
    for (const auto& c : cases) {
        std::string text = fixed_decimals(c.value, c.decimals);
        if (c.text.empty()) {
            EXPECT_EQ(text.size(), 1u + 309u + 2u) << text;
            EXPECT_TRUE(text.starts_with("-17976931348623157")) << text;
            EXPECT_TRUE(text.ends_with(".0")) << text;
            continue;
        }
        EXPECT_EQ(text, c.text) << c.value;
    }
}

}  // namespace
