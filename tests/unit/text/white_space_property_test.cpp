#include <gtest/gtest.h>
#include <unicode/uchar.h>

#include "core/text/white_space.hpp"

namespace {

// The built-in table must agree with the White_Space property of the installed Unicode data.
TEST(WhiteSpace, AgreesWithTheUnicodeProperty) {
    for (char32_t c = 0; c <= 0x10FFFF; ++c) {
        ASSERT_EQ(pathlyra::text::is_white_space(c),
                  static_cast<bool>(u_isUWhiteSpace(static_cast<UChar32>(c))))
            << std::hex << static_cast<std::uint32_t>(c);
    }
}

}  // namespace
