/*
 * Checks how raw console bytes become UTF-8 text and how Unicode white space is cut. Valid UTF-8
 * passes unchanged, mark included; broken UTF-8 that has the mark loses it and gets U+FFFD for bad
 * bytes; a UTF-16 mark picks the byte order; other bytes are read as GBK.
 */
#include "core/text/decode.hpp"

#include <gtest/gtest.h>

#include "core/text/white_space.hpp"

namespace {

using namespace pathlyra::text;

TEST(DecodeConsoleText, ChoosesEncodingByValidityThenMark) {
    struct Case {
        const char* label;
        std::string bytes;
        std::string text;
    } cases[] = {
        {"plain ASCII", "time=5ms", "time=5ms"},
        {"valid UTF-8 keeps its mark", "\xEF\xBB\xBF来自", "\xEF\xBB\xBF来自"},
        {"mark with broken UTF-8",
         "\xEF\xBB\xBF"
         "a\xFF"
         "b",
         "a\uFFFDb"},
        {"UTF-16LE with mark", std::string("\xFF\xFE\x65\x67\xEA\x81", 6), "来自"},
        {"UTF-16BE with mark", std::string("\xFE\xFF\x67\x65\x81\xEA", 6), "来自"},
        {"GBK without mark", "\xC0\xB4\xD7\xD4 \xCA\xB1\xBC\xE4=3ms", "来自 时间=3ms"},
        {"GBK truncated lead byte", "ok \xC0", "ok \uFFFD"},
        {"empty", "", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(decode_console_text(c.bytes), c.text) << c.label;
}

TEST(Utf8Lossy, ReplacesMalformedSequencesOnly) {
    EXPECT_EQ(utf8_lossy("中文"), "中文");
    EXPECT_EQ(utf8_lossy("a\xC3(b"), "a\uFFFD(b");
    // 0xED allows only 0x80 to 0x9F next, so 0xA0 ends the sequence at once and each byte is
    // replaced alone.
    EXPECT_EQ(utf8_lossy("\xED\xA0\x80"), "\uFFFD\uFFFD\uFFFD");  // an encoded surrogate is not UTF-8
    // These bytes would encode U+110000, one past the last code point.
    EXPECT_FALSE(is_valid_utf8("\xF4\x90\x80\x80"));
}

TEST(WhiteSpace, TrimsAndSplitsUnicodeSpaceOnly) {
    EXPECT_EQ(trim("\u3000\t host \u00A0\n"), "host");
    EXPECT_EQ(trim("\u200B x"), "\u200B x");  // zero-width space is no White_Space
    EXPECT_EQ(trim("\xE3\x80"), "\xE3\x80");  // a broken sequence is kept
    // U+2003 parts "a" from "bc"; the double blank yields no empty piece.
    auto pieces = split_white_space(" a\u2003bc  ,d ");
    ASSERT_EQ(pieces.size(), 3u);
    EXPECT_EQ(pieces[1], "bc");
    EXPECT_EQ(pieces[2], ",d");
}

}  // namespace
