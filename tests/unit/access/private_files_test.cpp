/*
 * Checks the helpers that create, replace and read private files, using real files in a temporary
 * folder. The first test pins the exact error texts and the read bound; the second checks what
 * creating and replacing leave on disk.
 */
#include "access/private_files.hpp"

#include <gtest/gtest.h>

#include <functional>

#include "support/temp_dir.hpp"

namespace {

using namespace pathlyra;
using namespace pathlyra::access;
using test_support::file_mode;
using test_support::TempDir;
namespace fs = std::filesystem;

// Counts direct entries only, hidden ones included, so a leftover temporary file would show.
std::size_t entries(const fs::path& folder) {
    return static_cast<std::size_t>(std::distance(fs::directory_iterator(folder), fs::directory_iterator()));
}

TEST(PrivateFiles, FailuresNameTheFileAndTheReason) {
    TempDir dir;
    fs::create_directory(dir / "folder");
    test_support::write_file(dir / "big", "1234");
    // The target is a readable file within the bound of 10, so following the link would succeed;
    // only the refusal to follow links can give the expected error.
    fs::create_symlink(dir / "big", dir / "link");
    const fs::path lost = dir / "missing" / "file";
    struct Case {
        std::string what;
        // A function, so that the file operation runs in the loop below, next to its check.
        std::function<std::string()> error;
        std::string text;
    };
    const std::vector<Case> cases = {
        {"replace in a missing folder", [&] { return replace_private_file(lost, "x").error(); },
         "cannot write " + lost.string() + ": No such file or directory"},
        {"create in a missing folder", [&] { return create_private_file_exclusively(lost, "x").error(); },
         "cannot create " + lost.string() + ": No such file or directory"},
        {"read a folder", [&] { return read_private_file(dir / "folder", 10).error(); },
         (dir / "folder").string() + " is not a regular file"},
        {"read past the bound", [&] { return read_private_file(dir / "big", 3).error(); },
         (dir / "big").string() + " is larger than expected"},
        {"read through a link", [&] { return read_private_file(dir / "link", 10).error(); },
         "cannot read " + (dir / "link").string() + ": Too many levels of symbolic links"},
    };
    for (const auto& c : cases) EXPECT_EQ(c.error(), c.text) << c.what;
    // A missing file is a success with an empty optional, unlike the failures above.
    EXPECT_EQ(read_private_file(dir / "none", 10), Result<std::optional<std::string>>(std::nullopt));
    // The bound is inclusive: four bytes pass with a bound of 4 and fail with 3.
    EXPECT_EQ(read_private_file(dir / "big", 4), Result<std::optional<std::string>>("1234"));
}

TEST(PrivateFiles, WritesLeaveOnlyTheirFileAt0600) {
    TempDir dir;
    const fs::path path = dir / "file";
    ASSERT_TRUE(create_private_file_exclusively(path, "first"));
    // False means that the name was taken, which is an answer and not an error.
    EXPECT_EQ(create_private_file_exclusively(path, "second"), Result<bool>(false));
    EXPECT_EQ(entries(dir.path()), 1u) << "a refused creation leaves nothing behind";
    // Widens the mode to 0604, so the 0600 below proves that replacing does not inherit it.
    fs::permissions(path, fs::perms::owner_read | fs::perms::owner_write | fs::perms::others_read);
    ASSERT_TRUE(replace_private_file(path, "replaced"));
    EXPECT_EQ(test_support::read_file(path), "replaced");
    EXPECT_EQ(file_mode(path), 0600);
    EXPECT_EQ(entries(dir.path()), 1u);
}

}  // namespace
