// The layout check that the test command runs over the tree: a file laid out otherwise than .clang-format
// says fails it by name, a file laid out so passes.
#include <gtest/gtest.h>

#include <string>

#include "platform/child_process.hpp"
#include "support/temp_dir.hpp"

namespace {

using pathlyra::platform::run_child;
using pathlyra::test_support::TempDir;
using pathlyra::test_support::write_file;

// The script is taken from the source tree by its full path, so the working directory of the test
// does not matter.
const std::string kCheck = std::string(PATHLYRA_SOURCE_DIR) + "/scripts/check-format";

TEST(FormatCheck, NamesEachFileLaidOutOtherwiseAndPassesTheRest) {
    if (!run_child({"clang-format", {"--version"}, {}, std::chrono::seconds(10)}))
        GTEST_SKIP() << "clang-format is not installed";
    TempDir dir;
    auto tidy = write_file(dir / "tidy.cpp", "int answer() {\n    return 42;\n}\n");
    auto untidy = write_file(dir / "untidy.cpp", "int  answer( ){return 42;}\n");
    // The two literals join into one line of 135 columns, whose only fault is its length. The .hpp
    // ending shows that headers are checked too.
    auto long_line =
        write_file(dir / "long_line.hpp",
                   "int f(int first, int second, int third, int fourth, "
                   "int fifth, int sixth, int seventh, int eighth, int ninth, int tenth, int eleventh);\n");

    struct Case {
        std::vector<std::string> files;
        int exit_code;
        // The files that standard error must mention. In the last case the well laid out file is
        // passed along with two others and must not be among them.
        std::vector<std::string> named;
    };
    const Case cases[] = {
        {{tidy.string()}, 0, {}},
        {{untidy.string()}, 1, {untidy.string()}},
        {{tidy.string(), untidy.string(), long_line.string()}, 1, {untidy.string(), long_line.string()}},
    };
    for (const Case& c : cases) {
        // The files are given as arguments, so the script looks at these temporary files and not
        // at the tree.
        auto checked = run_child({kCheck, c.files, {}, std::chrono::seconds(60)});
        ASSERT_TRUE(checked) << checked.error();
        EXPECT_EQ(checked->exit_code, c.exit_code) << checked->standard_error;
        for (const std::string& file : c.named)
            EXPECT_NE(checked->standard_error.find(file), std::string::npos);
        // A passing check must print nothing at all to standard error.
        if (c.exit_code == 0) {
            EXPECT_EQ(checked->standard_error, "");
        }
        // The full path is searched for, so "untidy.cpp" does not match although its name ends in
        // "tidy.cpp"; the newline ties the match to a path that ends its line.
        EXPECT_EQ(checked->standard_error.find(tidy.string() + "\n"), std::string::npos);
    }
}

}  // namespace
