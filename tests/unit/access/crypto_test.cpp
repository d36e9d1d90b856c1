/*
 * Checks the access helpers for Base64, constant-time comparison, PBKDF2 and AES-GCM by their
 * results alone; no timing is measured. Each helper meets good input first, then input that
 * differs in one respect, so a refusal can be traced to that difference.
 */
#include "access/crypto.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using namespace pathlyra::access;

// Two digits make one byte, so "55ac" gives 0x55 and 0xac; an odd last digit is dropped.
std::string from_hex(std::string_view hex) {
    std::string out;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
        out += static_cast<char>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16));
    return out;
}

TEST(Crypto, Base64RoundTripsEveryLengthAndRefusesMalformedText) {
    // Lengths 0 to 4 reach every remainder of a three-byte group. The last sample needs its
    // explicit length, since the constructor would otherwise stop at the leading NUL.
    for (std::string bytes : {std::string(), std::string("f"), std::string("fo"), std::string("foo"),
                              std::string("foob"), std::string("\0\xff\x80 x", 5)}) {
        auto back = decode_base64(encode_base64(bytes));
        ASSERT_TRUE(back.has_value()) << encode_base64(bytes);
        EXPECT_EQ(*back, bytes);
    }
    // Four bytes make one full group, "Zm9v", and one byte left over, "Yg", padded with two "=".
    EXPECT_EQ(encode_base64("foob"), "Zm9vYg==");
    for (std::string_view bad :
         {"Zm9vYg=", "Zm9v Yg==", "Zm9vYg==\n", "Zm=vYg==", "Zm9vYg===", "====", "Zm9*"}) {
        EXPECT_FALSE(decode_base64(bad).has_value()) << bad;
    }
}

TEST(Crypto, ConstantTimeEqualityComparesWholeValues) {
    struct Case {
        std::string a, b;
        bool equal;
    };
    // The last pair differs only after a NUL, which a comparison in the manner of strcmp would
    // miss.
    const std::vector<Case> cases = {
        {"", "", true},
        {"secret", "secret", true},
        {"secret", "Secret", false},
        {"secret", "secreT", false},
        {"secret", "secret ", false},
        {"secret", "", false},
        {std::string("a\0b", 3), std::string("a\0c", 3), false},
    };
    for (const auto& c : cases) EXPECT_EQ(equal_in_constant_time(c.a, c.b), c.equal) << c.a << " / " << c.b;
}

// The published PBKDF2-HMAC-SHA256 vector (RFC 7914, section 11).
TEST(Crypto, Pbkdf2MatchesThePublishedVector) {
    // 64 bytes take two SHA-256 outputs of 32, so the joining of blocks is checked as well as the
    // first block.
    auto derived = pbkdf2_sha256("passwd", "salt", 1, 64);
    ASSERT_TRUE(derived.has_value());
    EXPECT_EQ(*derived, from_hex("55ac046e56e3089fec1691c22544b605f94185216dde0465e68b9d57c20dacbc"
                                 "49ca9cccf179b645991664b39d77ef317c71b845b1e30bd509112041d3a19783"));
    EXPECT_FALSE(pbkdf2_sha256("passwd", "salt", 0, 32).has_value());
}

TEST(Crypto, GcmOpensOnlyWhatItSealedUnchangedUnderTheSameKeyAndContext) {
    std::string key(kAesKeyBytes, 'k');
    auto sealed = seal_aes_gcm(key, "the value", "ctx");
    ASSERT_TRUE(sealed.has_value());
    // The 9 is the length of "the value": GCM ciphertext is as long as its plaintext.
    ASSERT_EQ(sealed->size(), kGcmNonceBytes + 9 + kGcmTagBytes);
    auto opened = open_aes_gcm(key, *sealed, "ctx");
    // Two layers: the outer result tells whether the call ran, the inner one whether the value was
    // accepted.
    ASSERT_TRUE(opened && *opened);
    EXPECT_EQ(**opened, "the value");

    auto again = seal_aes_gcm(key, "the value", "ctx");
    ASSERT_TRUE(again.has_value());
    EXPECT_NE(sealed->substr(0, kGcmNonceBytes), again->substr(0, kGcmNonceBytes))
        << "a nonce was used twice";

    // One flipped bit in each byte in turn, so nonce, ciphertext and tag are all covered.
    for (std::size_t i = 0; i < sealed->size(); ++i) {
        std::string changed = *sealed;
        changed[i] = static_cast<char>(changed[i] ^ 0x01);
        auto refused = open_aes_gcm(key, changed, "ctx");
        ASSERT_TRUE(refused.has_value());
        EXPECT_FALSE(refused->has_value()) << "byte " << i << " changed and still opened";
    }
    EXPECT_FALSE(*open_aes_gcm(key, sealed->substr(0, sealed->size() - 1), "ctx"));
    EXPECT_FALSE(*open_aes_gcm(key, *sealed, "other"));
    EXPECT_FALSE(*open_aes_gcm(std::string(kAesKeyBytes, 'j'), *sealed, "ctx"));
}

}  // namespace
