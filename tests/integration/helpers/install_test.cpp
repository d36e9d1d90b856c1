// A plain `cmake --install` of this build puts stripped programs into the prefix: no debug sections and no
// symbol table in any file it installs.
#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <sstream>
#include <string>

#include "platform/child_process.hpp"
#include "support/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
using pathlyra::platform::run_child;

// The names of an ELF file's sections, as readelf lists them; empty when it cannot read the file.
std::set<std::string> section_names(const fs::path& file) {
    auto listed = run_child({"readelf", {"-S", "-W", "--", file.string()}, {}, std::chrono::seconds(30)});
    std::set<std::string> names;
    if (!listed || listed->exit_code != 0) return names;
    std::istringstream lines(listed->standard_output);
    for (std::string line; std::getline(lines, line);) {
        // "  [ 1] .interp   PROGBITS ...": the name follows the bracketed index.
        auto close = line.find(']');
        if (line.find('[') == std::string::npos || close == std::string::npos) continue;
        std::istringstream fields(line.substr(close + 1));
        std::string name;
        if (fields >> name && name.starts_with('.')) names.insert(name);
    }
    return names;
}

TEST(Install, PlainInstallPutsStrippedProgramsIntoThePrefix) {
    if (!run_child({"readelf", {"--version"}, {}, std::chrono::seconds(10)}))
        GTEST_SKIP() << "readelf is not installed";
    pathlyra::test_support::TempDir prefix;
    auto installed = run_child({CMAKE_PROGRAM,
                                {"--install", PATHLYRA_BINARY_DIR, "--prefix", prefix.path().string()},
                                {},
                                std::chrono::minutes(5)});
    ASSERT_TRUE(installed) << installed.error();
    ASSERT_EQ(installed->exit_code, 0) << installed->standard_output << installed->standard_error;

    std::set<std::string> files;
    for (const auto& entry : fs::recursive_directory_iterator(prefix.path())) {
        if (!entry.is_regular_file()) continue;
        const std::string name = fs::relative(entry.path(), prefix.path()).string();
        files.insert(name);
        const auto sections = section_names(entry.path());
        ASSERT_TRUE(sections.contains(".text")) << name << " is not a program readelf reads";
        for (const auto& section : sections) {
            EXPECT_FALSE(section.starts_with(".debug") || section.starts_with(".zdebug") ||
                         section == ".symtab")
                << name << " keeps " << section;
        }
    }
    std::set<std::string> expected{"pathlyra-capture", "pathlyra-tracert"};
#ifdef PATHLYRA_INSTALLS_WINDOW
    expected.insert("pathlyra");
#endif
    EXPECT_EQ(files, expected);
}

}  // namespace
