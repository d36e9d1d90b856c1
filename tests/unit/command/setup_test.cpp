// What the install code reads from the deployment: trimmed texts and where a helper tool is.
#include <gtest/gtest.h>

#include "command/registry.hpp"
#include "core/json/text_reader.hpp"

namespace pathlyra::command {
namespace {

TEST(DeploymentSetup, TextSettingsAreTrimmedTextsOrEmpty) {
    auto deployment = json::parse(R"({"a": "  x y \t", "n": 5, "blank": "   "})");
    ASSERT_TRUE(deployment);
    command::Setup setup;
    setup.deployment = &*deployment;
    EXPECT_EQ(setup.text_setting("a"), "x y");
    EXPECT_EQ(setup.text_setting("n"), "");
    EXPECT_EQ(setup.text_setting("blank"), "");
    EXPECT_EQ(setup.text_setting("missing"), "");
    EXPECT_EQ(command::Setup{}.text_setting("a"), "");
}

TEST(DeploymentSetup, ToolPathPrefersTheSettingThenTheToolFolder) {
    auto deployment = json::parse(R"({"helper": " /opt/h ", "blank": " ", "number": 1})");
    ASSERT_TRUE(deployment);
    struct Case {
        const char* folder;
        const char* setting;
        const char* expected;
    } cases[] = {
        {"/usr/lib/pathlyra", "helper", "/opt/h"},
        {"/usr/lib/pathlyra", "blank", "/usr/lib/pathlyra/tool"},
        {"/usr/lib/pathlyra", "number", "/usr/lib/pathlyra/tool"},
        {"/usr/lib/pathlyra", "", "/usr/lib/pathlyra/tool"},
        {"", "missing", "tool"},
        {"", "helper", "/opt/h"},
    };
    for (const auto& c : cases) {
        command::Setup setup;
        setup.deployment = &*deployment;
        setup.tool_folder = c.folder;
        EXPECT_EQ(setup.tool_path("tool", c.setting), std::filesystem::path(c.expected))
            << c.folder << " " << c.setting;
    }
}

}  // namespace
}  // namespace pathlyra::command
