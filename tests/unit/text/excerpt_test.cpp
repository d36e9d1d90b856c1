// What of a peer's reply may go into an error text.
#include "core/text/excerpt.hpp"

#include <gtest/gtest.h>

#include <string>

namespace {

using namespace pathlyra;

TEST(ReplyExcerpt, MarkupBecomesItsWordsAndPlainTextStays) {
    struct Case {
        const char* label;
        // Input with markup loses its tags, scripts, styles and comments and has runs of blanks
        // joined; input without markup keeps even its final line break.
        std::string body;
        std::string shown;
    } cases[] = {
        {"plain text", "{\"error\":\"quota\"}\n", "{\"error\":\"quota\"}\n"},
        {"page",
         "  <html><head><title>Login</title><style>p{x:1}</style></head>\n<body><p>Please&nbsp;log in</p>"
         "<script>alert('<p>')</script><!-- <b>note</b> --></body></html>",
         "Login Please log in"},
        {"entities", "<p>a &lt;b&gt; &amp; &quot;c&quot; &#39;d&#39; &#x4E2D;&#25991; &bogus; &#xD800;</p>",
         "a <b> & \"c\" 'd' 中文 &bogus; \uFFFD"},
        {"unclosed tag and script", "<p>shown<script>hidden", "shown"},
        {"lone angle bracket is no markup", "< 5", "< 5"},
        {"malformed bytes", "ok\xFF", "ok\uFFFD"},
    };
    for (const auto& c : cases) EXPECT_EQ(text::reply_excerpt(c.body), c.shown) << c.label;
}

TEST(ReplyExcerpt, SecretsAreMaskedBeforeTheCutAndTheCutKeepsWholeCharacters) {
    // The empty secret matches nothing; otherwise asterisks would turn up in the rest of the text.
    EXPECT_EQ(text::reply_excerpt("<p>key: secret-1</p>", {"secret-1", ""}), "key: ***");
    // Masking turns 298 + 8 + 4 characters into 298 + 3 + 4, and the cut after 300 leaves two
    // asterisks. Cutting first would leave "se", which no longer matches the secret and would be
    // shown.
    std::string long_text = std::string(298, 'a') + "secret-1" + "tail";
    EXPECT_EQ(text::reply_excerpt(long_text, {"secret-1"}), std::string(298, 'a') + "**…");

    std::string chinese;
    // Each of these characters takes three bytes, so a limit counted in bytes would cut too early.
    for (int i = 0; i < 400; ++i) chinese += "字";
    std::string cut = text::reply_excerpt(chinese);
    std::string expected;
    for (std::size_t i = 0; i < text::kExcerptCharacters; ++i) expected += "字";
    EXPECT_EQ(cut, expected + "…");
    EXPECT_EQ(text::reply_excerpt(expected), expected) << "nothing is cut at exactly the limit";
    // The ellipsis comes on top of the limit: two characters are kept, then it is added.
    EXPECT_EQ(text::cut_to_characters("a字b", 2), "a字…");
    EXPECT_EQ(text::cut_to_characters("", 0), "");
}

TEST(ReplyExcerpt, AHugeBodyBecomesAShortText) {
    // Four MiB of text, once inside markup and once plain, so both ways through are held to the
    // same limit.
    for (std::string body :
         {"<html><body>" + std::string(4 << 20, 'x') + "</body></html>", std::string(4 << 20, 'x')})
        EXPECT_EQ(text::reply_excerpt(body), std::string(text::kExcerptCharacters, 'x') + "…");
}

}  // namespace
