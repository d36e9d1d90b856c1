/*
 * Checks SecretBox, which seals text with AES-GCM under a key kept in a file in its folder.
 * protect() returns base64 text that unprotect() opens only with the same key and the same
 * purpose. The tests follow the key file from its creation on first use to its reuse by a later
 * box, then tamper with sealed values. The exclusive file creation is tested here too.
 */
#include "access/secret_box.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "access/private_files.hpp"
#include "support/temp_dir.hpp"

namespace {

using namespace pathlyra;
using namespace pathlyra::access;
using test_support::file_mode;
using test_support::read_file;
using test_support::TempDir;
using test_support::write_file;
namespace fs = std::filesystem;

TEST(SecretBox, ProtectedValuesOpenAgainAlsoAfterARestart) {
    TempDir dir;
    fs::path folder = dir / "config/pathlyra";
    std::string first;
    {
        // The inner scope destroys this box before the restarted one is made, so the key can reach
        // the second box only through the file.
        SecretBox box(folder);
        // The last value begins with a NUL byte and needs its length of 3 given, as the string
        // would otherwise end up empty.
        for (std::string value : {std::string("sk-temporary-key"), std::string(),
                                  std::string("密钥 with spaces "), std::string("\0\x01\xff", 3)}) {
            auto sealed = box.protect(value, Purpose::secret);
            ASSERT_TRUE(sealed.has_value()) << sealed.error();
            // Leaves out the empty value, since an empty string is found in any text.
            if (value.size() > 3) {
                EXPECT_EQ(sealed->find(value), std::string::npos);
            }
            auto opened = box.unprotect(*sealed, Purpose::secret);
            ASSERT_TRUE(opened.has_value()) << opened.error();
            EXPECT_EQ(*opened, value);
        }
        first = *box.protect("kept", Purpose::secret);
        EXPECT_NE(first, *box.protect("kept", Purpose::secret)) << "a fresh nonce for every protect";
    }
    SecretBox restarted(folder);
    EXPECT_EQ(restarted.unprotect(first, Purpose::secret), Result<std::string>("kept"));
}

TEST(SecretBox, KeyFileIsMadeOnFirstUseOnlyTheUserCanReadInAPrivateFolder) {
    TempDir dir;
    fs::path folder = dir / "config/pathlyra";
    SecretBox box(folder);
    // Holds only until the first protect(): building the box must not touch the disk.
    EXPECT_FALSE(fs::exists(folder)) << "nothing is written before the first use";
    ASSERT_TRUE(box.protect("x", Purpose::secret));
    EXPECT_EQ(file_mode(folder), 0700);
    EXPECT_EQ(file_mode(box.key_file()), 0600);
    // The file holds the bare key bytes, with no header or encoding.
    EXPECT_EQ(fs::file_size(box.key_file()), kAesKeyBytes);

    // A folder that was there already, open to others, is closed.
    fs::path wide = dir / "wide";
    fs::create_directories(wide);
    fs::permissions(wide, fs::perms::owner_all | fs::perms::group_read | fs::perms::others_read);
    SecretBox in_wide(wide);
    ASSERT_TRUE(in_wide.protect("x", Purpose::secret));
    EXPECT_EQ(file_mode(wide), 0700);
}

TEST(SecretBox, AnExistingKeyFileIsUsedNeverReplaced) {
    TempDir dir;
    ASSERT_TRUE(ensure_private_folder(dir / "p"));
    // A key known in advance lets the test open the sealed value itself, without going through
    // unprotect().
    std::string key(kAesKeyBytes, '\x5a');
    write_file(dir / "p" / std::string(kKeyFileName), key);
    SecretBox box(dir / "p");
    auto sealed = box.protect("value", Purpose::secret);
    ASSERT_TRUE(sealed.has_value());
    EXPECT_EQ(read_file(box.key_file()), key);
    // Sealed under that key: the raw form opens with it.
    auto raw = decode_base64(*sealed);
    ASSERT_TRUE(raw.has_value());
    // substr(1) drops the leading version byte, which is not part of what open_aes_gcm() takes.
    // The text must equal what protect() binds for Purpose::secret; changing it there would make
    // values already stored unreadable.
    auto opened = open_aes_gcm(key, raw->substr(1), "pathlyra protected secret");
    ASSERT_TRUE(opened && *opened);
    EXPECT_EQ(**opened, "value");

    ASSERT_TRUE(ensure_private_folder(dir / "q"));
    write_file(dir / "q" / std::string(kKeyFileName), "too short");
    SecretBox broken(dir / "q");
    // A key file of the wrong length is an error and stays as it is. Putting a new key in its
    // place would lose every value sealed under the old one.
    EXPECT_FALSE(broken.protect("value", Purpose::secret).has_value());
    EXPECT_EQ(read_file(dir / "q" / std::string(kKeyFileName)), "too short");
}

TEST(SecretBox, ExclusiveCreationLeavesAnExistingFileAlone) {
    TempDir dir;
    fs::path path = dir / "file";
    EXPECT_EQ(create_private_file_exclusively(path, "first"), Result<bool>(true));
    EXPECT_EQ(file_mode(path), 0600);
    EXPECT_EQ(create_private_file_exclusively(path, "second"), Result<bool>(false));
    EXPECT_EQ(read_file(path), "first");
    fs::create_symlink(path, dir / "link");
    // The link's own name counts as taken, so creation is refused without following it to the
    // target.
    EXPECT_EQ(create_private_file_exclusively(dir / "link", "third"), Result<bool>(false));
    EXPECT_EQ(read_file(path), "first");
}

TEST(SecretBox, ChangedCutForeignOrMisdirectedValuesAreRefused) {
    TempDir dir;
    SecretBox box(dir / "a");
    auto sealed = box.protect("the AI key", Purpose::secret);
    ASSERT_TRUE(sealed.has_value());
    // The cases below rely on this layout: byte 0 is the version, bytes 1 to 12 the nonce, the
    // cipher text starts at byte 13 and the tag comes last. Index 14 is therefore the second
    // cipher text byte, and the first 13 bytes are the header alone.
    auto raw = *decode_base64(*sealed);
    auto with_raw = [](std::string bytes) { return encode_base64(bytes); };

    // Flipping one bit with ^ 1 always changes the byte, whatever random value it had, so no case
    // can pass by chance with an unchanged value.
    std::vector<std::pair<std::string, std::string>> cases = {
        {"empty", ""},
        {"not base64", "%%%"},
        {"version", with_raw(std::string(1, '\x02') + raw.substr(1))},
        {"nonce", with_raw(raw.substr(0, 1) + std::string(1, static_cast<char>(raw[1] ^ 1)) + raw.substr(2))},
        {"cipher text",
         with_raw(raw.substr(0, 14) + std::string(1, static_cast<char>(raw[14] ^ 1)) + raw.substr(15))},
        {"tag", with_raw(raw.substr(0, raw.size() - 1) + std::string(1, static_cast<char>(raw.back() ^ 1)))},
        {"cut", with_raw(raw.substr(0, raw.size() - 4))},
        {"only the header", with_raw(raw.substr(0, 13))},
    };
    for (const auto& [what, text] : cases) {
        auto opened = box.unprotect(text, Purpose::secret);
        ASSERT_FALSE(opened.has_value()) << what;
        // The same text for every kind of damage, so the answer does not tell which part was
        // wrong.
        EXPECT_EQ(opened.error(), kUnreadableProtectedText) << what;
        EXPECT_EQ(opened.error().find("the AI key"), std::string::npos);
    }
    // The sealed text is untouched here and the key is right; the purpose alone makes it fail.
    EXPECT_FALSE(box.unprotect(*sealed, Purpose::login_record).has_value()) << "another purpose";
    // Another folder means another key file, so this box has a different key.
    SecretBox other(dir / "b");
    EXPECT_FALSE(other.unprotect(*sealed, Purpose::secret).has_value()) << "another user's key";
}

}  // namespace
