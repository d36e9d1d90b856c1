// The direction of the layers, read from the #include lines under src/: a layer includes its own files and
// those of the layers listed for it, never one above it, so the core stays free of what is built on top.
// The helper programs under tools/ and the test support under tests/support/ are read too: each helper
// reaches only the layers listed for it, and nothing in src/ reaches the test support.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <regex>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace {

namespace fs = std::filesystem;

struct Layer {
    std::string_view name;
    std::vector<std::string_view> may_include;
};

// The top folders of src/ and what each may include besides itself. Deliberately not transitive: every edge
// is spelled out, so a new one is a decision made here and in the link lines of CMakeLists.txt alike.
const std::vector<Layer> kLayers = {
    {"core", {}},
    {"platform", {"core"}},
    {"command", {"core"}},
    {"net", {"core"}},
    {"store", {"command", "core"}},
    {"report", {"command", "platform", "core"}},
    {"access", {"command", "core"}},
    {"region", {"command", "net", "core"}},
    {"latency", {"store", "command", "platform", "core"}},
    {"speed", {"store", "net", "command", "core"}},
    {"route", {"store", "region", "command", "platform", "core"}},
    {"live", {"store", "region", "command", "platform", "net", "core"}},
    {"host", {"store", "region", "command", "platform", "net", "core"}},
    {"ai",
     {"access", "latency", "speed", "route", "live", "host", "report", "region", "store", "net", "command",
      "platform", "core"}},
    {"repair", {"host", "command", "platform", "core"}},
    {"app",
     {"ai", "repair", "access", "latency", "speed", "route", "live", "host", "report", "region", "store",
      "net", "command", "platform", "core"}},
    {"shell",
     {"app", "ai", "repair", "access", "latency", "speed", "route", "live", "host", "report", "region",
      "store", "net", "command", "platform", "core"}},
};

// Only the platform layer may see its system implementations; everyone else goes through the neutral headers.
constexpr std::string_view kSystemImplementations = "platform/linux/";

// The SQLite wrapper, the history database's opener and the row reader: only the store includes them, so
// every statement lives in src/store/ behind a typed writer or reader.
const std::set<std::string, std::less<>> kStoreOnlyHeaders = {
    "store/sqlite.hpp",
    "store/history_db.hpp",
    "store/row_reader.hpp",
};

const Layer* find_layer(std::string_view name) {
    auto found = std::ranges::find(kLayers, name, &Layer::name);
    return found == kLayers.end() ? nullptr : &*found;
}

std::string first_segment(const fs::path& path) {
    return path.empty() ? "" : path.begin()->generic_string();
}

std::string may_include_text(const Layer& layer) {
    if (layer.may_include.empty()) return std::string(layer.name) + " may include: nothing else";
    std::string text = std::string(layer.name) + " may include: ";
    for (std::size_t i = 0; i < layer.may_include.size(); ++i) {
        if (i > 0) text += ", ";
        text += layer.may_include[i];
    }
    return text;
}

// The test helpers' folder under tests/, and the include prefix by which tests reach it.
constexpr std::string_view kTestSupport = "support";
constexpr std::string_view kTestSupportOnlyForTests =
    "only tests include tests/support/; the program never does";

// The headers that one layer keeps to itself, whoever includes them; `own` is the including layer, or
// none for a file outside src/.
std::optional<std::string> reserved_header_violation(std::string_view own, const std::string& target_text) {
    if (own != "platform" && target_text.starts_with(kSystemImplementations)) {
        return "only src/platform/ may include " + std::string(kSystemImplementations) +
               " headers; include the neutral platform header";
    }
    if (own != "store" && kStoreOnlyHeaders.contains(target_text)) {
        return "only src/store/ may include " + target_text +
               "; write and read the history through the store's typed writers and readers";
    }
    return std::nullopt;
}

// The file an include names, relative to src/: beside the including file when there is one, for the
// compiler looks there before the include path.
fs::path resolved_include(std::string_view file, std::string_view include,
                          const std::set<std::string>& sources) {
    fs::path target = (fs::path(file).parent_path() / include).lexically_normal();
    if (!sources.contains(target.generic_string())) target = fs::path(include).lexically_normal();
    return target;
}

// Why `file` may not include `include`, or nothing when it may. Paths are relative to src/; `sources` holds
// every file under src/, because the compiler looks beside the including file before the include path, and
// a relative include is judged by the layer it lands in.
std::optional<std::string> include_violation(std::string_view file, std::string_view include,
                                             const std::set<std::string>& sources) {
    const fs::path from(file);
    const std::string own = from.has_parent_path() ? first_segment(from) : std::string();
    const Layer* layer = find_layer(own);
    if (layer == nullptr) {
        if (own.empty()) return "a file at the root of src/ belongs to no layer";
        return own + " is not in the layer table; a new layer must be added to it";
    }

    const fs::path target = resolved_include(file, include, sources);
    const std::string target_text = target.generic_string();
    const std::string to = first_segment(target);

    if (auto why = reserved_header_violation(own, target_text)) return why;
    // The layer's own prefix counts even for a file that is not in src/, such as a header generated at build.
    if (to == own) return std::nullopt;
    if (to == kTestSupport) return std::string(kTestSupportOnlyForTests);
    if (find_layer(to) == nullptr) {
        return to + " is neither a layer nor a file beside the including file; " + may_include_text(*layer);
    }
    if (std::ranges::find(layer->may_include, to) == layer->may_include.end())
        return may_include_text(*layer);
    return std::nullopt;
}

// The helper programs, one folder each under tools/, and what each may include besides its own folder:
// "common" is tools/common/, the helpers' shared headers; every other name is a layer of src/. A helper
// never reaches the window shell, and only those that run the command table reach the app layer.
const std::vector<Layer> kTools = {
    {"common", {}},
    {"embed", {}},
    {"tracert", {"common"}},
    {"capture", {"common", "platform"}},
    {"contract", {"app", "command"}},
    {"testbridge", {"app", "command", "core"}},
};

// Every file of the three trees the includes land in, each relative to its own root.
struct SourceTrees {
    std::set<std::string> src;
    std::set<std::string> tools;
    std::set<std::string> tests;
};

// Where an include of a file under tools/ or tests/ lands: beside the file, else in the including tree
// (its root is on the include path), else in src/. `tree` holds that tree's files.
struct LandedInclude {
    bool in_own_tree = false;
    std::string path;  // relative to the root it landed in
};

LandedInclude landed_include(std::string_view file, std::string_view include,
                             const std::set<std::string>& tree) {
    const std::string beside = (fs::path(file).parent_path() / include).lexically_normal().generic_string();
    if (tree.contains(beside)) return {true, beside};
    const std::string rooted = fs::path(include).lexically_normal().generic_string();
    return {tree.contains(rooted), rooted};
}

// Why `file` (relative to tools/) may not include `include`, or nothing when it may.
std::optional<std::string> tool_include_violation(std::string_view file, std::string_view include,
                                                  const SourceTrees& trees) {
    const std::string own = first_segment(fs::path(file).parent_path());
    auto tool = std::ranges::find(kTools, own, &Layer::name);
    if (tool == kTools.end()) {
        if (own.empty()) return "a file at the root of tools/ belongs to no helper";
        return own + " is not in the helper table; a new helper must be added to it";
    }
    const LandedInclude landed = landed_include(file, include, trees.tools);
    const std::string to = first_segment(landed.path);
    if (landed.in_own_tree) {
        if (to == own || std::ranges::find(tool->may_include, to) != tool->may_include.end())
            return std::nullopt;
        return "tools/" + landed.path + " is another helper's; " + may_include_text(*tool);
    }
    if (auto why = reserved_header_violation({}, landed.path)) return why;
    if (to == "shell") return "a helper program never includes the window shell; " + may_include_text(*tool);
    if (to == kTestSupport) return std::string(kTestSupportOnlyForTests);
    if (find_layer(to) == nullptr)
        return to + " is neither a layer nor a helper's file; " + may_include_text(*tool);
    if (std::ranges::find(tool->may_include, to) == tool->may_include.end()) return may_include_text(*tool);
    return std::nullopt;
}

// Why `file` (relative to tests/, under support/) may not include `include`, or nothing when it may: the
// test support builds on every layer of the core, but neither on the window shell, which only the shell's
// own tests reach, nor on the tests that use it.
std::optional<std::string> support_include_violation(std::string_view file, std::string_view include,
                                                     const SourceTrees& trees) {
    const LandedInclude landed = landed_include(file, include, trees.tests);
    const std::string to = first_segment(landed.path);
    if (landed.in_own_tree) {
        if (to == kTestSupport) return std::nullopt;
        return "tests/" + landed.path + " is a test, not support; the support never includes a test";
    }
    if (to == "shell") return "the test support never includes the window shell";
    if (find_layer(to) == nullptr) return to + " is neither a layer nor a file of tests/support/";
    return std::nullopt;
}

// --- reading the tree ---

struct QuotedInclude {
    std::string file;  // relative to the root of its tree
    int line = 0;
    std::string include;
};

bool is_scanned(const fs::path& path) {
    const auto ext = path.extension();
    return ext == ".hpp" || ext == ".cpp" || ext == ".in";
}

std::set<std::string> files_under(const fs::path& root) {
    std::set<std::string> files;
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
        if (entry.is_regular_file()) files.insert(entry.path().lexically_relative(root).generic_string());
    }
    return files;
}

std::vector<QuotedInclude> quoted_includes(const fs::path& root, const std::set<std::string>& files) {
    static const std::regex kInclude(R"(^\s*#\s*include\s*"([^"]+)\")");
    std::vector<QuotedInclude> includes;
    for (const std::string& file : files) {
        if (!is_scanned(file)) continue;
        std::ifstream in(root / file);
        int number = 0;
        for (std::string line; std::getline(in, line);) {
            ++number;
            std::smatch match;
            if (std::regex_search(line, match, kInclude)) includes.push_back({file, number, match[1].str()});
        }
    }
    return includes;
}

// One line per include that `why_not` refuses, each named by `prefix` and its file.
template <class WhyNot>
std::string violation_lines(std::string_view prefix, const std::vector<QuotedInclude>& includes,
                            WhyNot why_not) {
    std::string violations;
    for (const QuotedInclude& inc : includes) {
        if (auto why = why_not(inc.file, inc.include)) {
            violations += std::string(prefix) + inc.file + ":" + std::to_string(inc.line) + " includes " +
                          inc.include + " (" + *why + ")\n";
        }
    }
    return violations;
}

TEST(IncludeDirection, EveryQuotedIncludeUnderSrcKeepsTheDirectionOfTheLayers) {
    const fs::path root = fs::path(PATHLYRA_SOURCE_DIR) / "src";
    ASSERT_TRUE(fs::is_directory(root)) << root;
    const std::set<std::string> files = files_under(root);
    const std::vector<QuotedInclude> includes = quoted_includes(root, files);
    // A wrong root or a broken pattern would otherwise pass with nothing read.
    ASSERT_FALSE(includes.empty()) << "no quoted include read under " << root;

    const std::string violations = violation_lines(
        "src/", includes,
        [&](const auto& file, const auto& include) { return include_violation(file, include, files); });
    EXPECT_TRUE(violations.empty()) << "includes against the direction of the layers:\n" << violations;
}

TEST(IncludeDirection, HelpersAndTestSupportIncludeOnlyWhatIsListedForThem) {
    const fs::path root(PATHLYRA_SOURCE_DIR);
    const SourceTrees trees{files_under(root / "src"), files_under(root / "tools"),
                            files_under(root / "tests")};
    std::set<std::string> support;
    std::ranges::copy_if(trees.tests, std::inserter(support, support.end()), [](const std::string& file) {
        return file.starts_with(std::string(kTestSupport) + "/");
    });
    const std::vector<QuotedInclude> tool_includes = quoted_includes(root / "tools", trees.tools);
    const std::vector<QuotedInclude> support_includes = quoted_includes(root / "tests", support);
    ASSERT_FALSE(tool_includes.empty()) << "no quoted include read under " << root / "tools";
    ASSERT_FALSE(support_includes.empty()) << "no quoted include read under " << root / "tests/support";

    const std::string violations =
        violation_lines("tools/", tool_includes,
                        [&](const auto& file, const auto& include) {
                            return tool_include_violation(file, include, trees);
                        }) +
        violation_lines("tests/", support_includes, [&](const auto& file, const auto& include) {
            return support_include_violation(file, include, trees);
        });
    EXPECT_TRUE(violations.empty()) << "includes the helpers and the test support may not make:\n"
                                    << violations;
}

struct IncludeCase {
    std::string_view file;
    std::string_view include;
    bool allowed;
    std::string_view reason_has = {};
};

// Each case allowed or refused as it says, a refusal with the reason's words.
template <std::size_t N, class WhyNot>
void check_cases(std::string_view prefix, const IncludeCase (&cases)[N], WhyNot why_not) {
    for (const IncludeCase& c : cases) {
        SCOPED_TRACE(std::string(prefix) + std::string(c.file) + " includes " + std::string(c.include));
        const std::optional<std::string> why = why_not(c.file, c.include);
        EXPECT_EQ(!why.has_value(), c.allowed) << why.value_or("");
        if (why) {
            EXPECT_NE(why->find(c.reason_has), std::string::npos) << *why;
        }
    }
}

TEST(IncludeDirection, RuleCatchesEachKindOfWrongInclude) {
    const std::set<std::string> sources = {
        "core/json/value.hpp",  "core/result.hpp",
        "route/trace.hpp",      "platform/linux/child_process.hpp",
        "store/sqlite.hpp",     "store/route/columns.hpp",
        "store/history_db.hpp",
    };
    const IncludeCase cases[] = {
        // allowed: own folder, a layer listed below, relative paths that stay in the layer, generated headers
        {"store/runs.cpp", "store/sqlite.hpp", true},
        {"core/json/reader.cpp", "value.hpp", true},
        {"core/json/reader.cpp", "../result.hpp", true},
        {"store/runs.cpp", "route/columns.hpp", true},  // found beside the file before the include path
        {"latency/ping_runner.cpp", "store/settings.hpp", true},
        {"latency/ping_runner.cpp", "platform/child_process.hpp", true},
        {"platform/linux/child_process.cpp", "platform/linux/child_process.hpp", true},
        {"shell/web_window.cpp", "shell/page_hooks_script.hpp", true},
        {"shell/web_window.cpp", "ai/install.hpp", true},
        // upward, sideways, and not inherited through a layer in between
        {"store/runs.cpp", "route/trace.hpp", false, "store may include: command, core"},
        {"store/runs.cpp", "net/http_client.hpp", false, "store may include: command, core"},
        {"core/json/value.hpp", "command/registry.hpp", false, "core may include: nothing else"},
        {"speed/speed_run.cpp", "platform/child_process.hpp", false, "speed may include:"},
        {"ai/chat.cpp", "app/startup.hpp", false, "ai may include:"},
        {"app/startup.cpp", "shell/web_window.hpp", false, "app may include:"},
        // an upward include dressed as a relative path
        {"store/runs.cpp", "../route/trace.hpp", false, "store may include:"},
        {"store/runs.cpp", "core/../route/trace.hpp", false, "store may include:"},
        // system implementations, even from a layer that may include the platform
        {"latency/ping_runner.cpp", "platform/linux/child_process.hpp", false, "platform/linux/"},
        {"app/startup.cpp", "platform/linux/child_process.hpp", false, "platform/linux/"},
        {"route/probe.cpp", "../platform/linux/child_process.hpp", false, "platform/linux/"},
        // the database headers: the store's own, and nobody else's, the AI half included
        {"store/runs.cpp", "sqlite.hpp", true},
        {"store/result_readers.cpp", "store/row_reader.hpp", true},
        {"ai/tools/history_tools.cpp", "store/history_db.hpp", false, "only src/store/"},
        {"ai/summary/summary_builder.cpp", "store/sqlite.hpp", false, "only src/store/"},
        {"ai/tools/history_tools.cpp", "store/sample_writers.hpp", true},
        {"speed/speed_run.cpp", "store/history_db.hpp", false,
         "only src/store/ may include store/history_db.hpp"},
        {"speed/speed_run.cpp", "store/sample_writers.hpp", true},
        {"ai/tools/measurement_tools.cpp", "store/row_reader.hpp", false, "only src/store/"},
        {"ai/tools/history_tools.hpp", "store/sqlite.hpp", false, "only src/store/"},
        {"latency/ping_runner.cpp", "../store/sqlite.hpp", false, "only src/store/"},
        {"app/startup.cpp", "store/history_db.hpp", false, "only src/store/"},
        // names that are no layer: a typo, a library, a relative file that does not exist, a new folder
        {"store/runs.cpp", "stroe/sqlite.hpp", false, "stroe is neither a layer"},
        {"core/json/value.hpp", "nlohmann/json.hpp", false, "nlohmann is neither a layer"},
        {"store/runs.cpp", "missing.hpp", false, "missing.hpp is neither a layer"},
        {"testbridge/server.cpp", "core/result.hpp", false, "testbridge is not in the layer table"},
        {"main.cpp", "core/result.hpp", false, "root of src/"},
    };
    check_cases("", cases, [&](const auto& file, const auto& include) {
        return include_violation(file, include, sources);
    });
}

TEST(IncludeDirection, HelperAndSupportRulesCatchEachKindOfWrongInclude) {
    const SourceTrees trees{
        .src = {"core/result.hpp", "app/startup.hpp", "shell/web_window.hpp", "store/history_db.hpp"},
        .tools = {"common/helper_process.hpp", "tracert/options.hpp", "tracert/main.cpp", "capture/main.cpp",
                  "testbridge/bridge_server.hpp", "testbridge/main.cpp"},
        .tests = {"support/temp_dir.hpp", "support/netns.hpp", "unit/store/store_test_support.hpp"},
    };
    const IncludeCase tool_cases[] = {
        // its own folder, the helpers' shared headers, the layers listed for it
        {"tracert/main.cpp", "options.hpp", true},
        {"tracert/main.cpp", "common/helper_process.hpp", true},
        {"capture/main.cpp", "platform/packet_records.hpp", true},
        {"testbridge/main.cpp", "bridge_server.hpp", true},
        {"testbridge/main.cpp", "app/startup.hpp", true},
        {"contract/main.cpp", "command/typescript.hpp", true},
        // the window shell, an unlisted layer, another helper's folder, the test support
        {"testbridge/main.cpp", "shell/web_window.hpp", false, "never includes the window shell"},
        {"capture/main.cpp", "shell/web_window.hpp", false, "never includes the window shell"},
        {"tracert/main.cpp", "core/result.hpp", false, "tracert may include: common"},
        {"capture/main.cpp", "app/startup.hpp", false, "capture may include: common, platform"},
        {"capture/main.cpp", "tracert/options.hpp", false, "another helper's"},
        {"capture/main.cpp", "../tracert/options.hpp", false, "another helper's"},
        {"testbridge/main.cpp", "support/temp_dir.hpp", false, "only tests include tests/support/"},
        // the headers one layer keeps to itself
        {"capture/main.cpp", "platform/linux/packet_frames.hpp", false, "platform/linux/"},
        {"testbridge/main.cpp", "store/history_db.hpp", false, "only src/store/"},
        // no helper, no layer
        {"tracert/main.cpp", "missing.hpp", false, "missing.hpp is neither a layer nor a helper's file"},
        {"probe/main.cpp", "core/result.hpp", false, "probe is not in the helper table"},
        {"main.cpp", "core/result.hpp", false, "root of tools/"},
    };
    check_cases("tools/", tool_cases, [&](const auto& file, const auto& include) {
        return tool_include_violation(file, include, trees);
    });

    const IncludeCase support_cases[] = {
        {"support/netns.hpp", "support/temp_dir.hpp", true},
        {"support/netns.hpp", "temp_dir.hpp", true},
        {"support/netns.hpp", "app/startup.hpp", true},
        {"support/netns.hpp", "store/history_db.hpp", true},  // fixtures may write the history's rows
        {"support/netns.hpp", "shell/web_window.hpp", false, "never includes the window shell"},
        {"support/netns.hpp", "unit/store/store_test_support.hpp", false,
         "the support never includes a test"},
        {"support/netns.hpp", "../unit/store/store_test_support.hpp", false, "never includes a test"},
        {"support/netns.hpp", "gtest.hpp", false, "gtest.hpp is neither a layer"},
    };
    check_cases("tests/", support_cases, [&](const auto& file, const auto& include) {
        return support_include_violation(file, include, trees);
    });

    // The program never reaches the test support, whichever layer asks.
    EXPECT_EQ(include_violation("app/startup.cpp", "support/temp_dir.hpp", trees.src),
              std::string(kTestSupportOnlyForTests));
    EXPECT_EQ(include_violation("core/result.hpp", "support/temp_dir.hpp", trees.src),
              std::string(kTestSupportOnlyForTests));
}

}  // namespace
