// The fix-action commands as the program wires them: they change the network, so they answer only a live
// login, like every AI command.
#include <gtest/gtest.h>

#include "access/login_state.hpp"
#include "access/operator_login.hpp"
#include "app/subsystems.hpp"
#include "core/json/json.hpp"
#include "support/command_harness.hpp"
#include "support/temp_dir.hpp"

namespace pathlyra {
namespace {

TEST(FixCommands, RefuseWithoutALiveLogin) {
    test_support::TempDir dir;
    json::Json deployment{
        {"operator", access::operator_to_setting(*access::make_operator("A1024", "pw", 1000))}};
    test_support::CommandHarness h;
    app::install_subsystems(h.registry, command::Setup{&deployment, &system_clock(), dir.path() / "config"});

    // A dry run changes nothing, so it is safe to let through once the login is live.
    const std::pair<std::string_view, std::string_view> commands[] = {
        {"list_fix_actions", "{}"}, {"apply_fix_action", R"({"actionId":"reset_winsock","dryRun":true})"}};
    auto expect_refused = [&](std::string_view when) {
        for (const auto& [name, args] : commands) {
            auto answer = h.call(name, args);
            ASSERT_FALSE(answer) << name << " " << when;
            EXPECT_EQ(answer.error(), access::kNotLoggedInText) << name << " " << when;
        }
    };
    expect_refused("before any login");

    auto login = h.call("verify_login", R"({"username":"A1024","password":"pw"})");
    ASSERT_TRUE(login && login->text == "true") << (login ? login->text : login.error());
    auto listed = h.call("list_fix_actions", "{}");
    ASSERT_TRUE(listed) << listed.error();
    EXPECT_EQ(json::parse(listed->text)->size(), 6u);
    auto rehearsed = h.call("apply_fix_action", R"({"actionId":"reset_winsock","dryRun":true})");
    ASSERT_TRUE(rehearsed) << rehearsed.error();

    ASSERT_TRUE(h.call("log_out"));
    expect_refused("after the log-out");
}

}  // namespace
}  // namespace pathlyra
