// The login and protection commands as the interface invokes them.
#include <gtest/gtest.h>

#include <string>

#include "access/install.hpp"
#include "access/login_state.hpp"
#include "core/json/json.hpp"
#include "support/command_harness.hpp"
#include "support/manual_clock.hpp"
#include "support/temp_dir.hpp"

namespace {

using namespace pathlyra;
using namespace pathlyra::access;
using command::CommandAnswer;
using command::JsonText;

constexpr std::int64_t kNow = 1'780'000'000'000;

// Each test gets its own operator entry, clock, config folder and command registry, so a login
// made in one test does not carry into the next.
class LoginCommands : public ::testing::Test {
  protected:
    LoginCommands() {
        auto entry = make_operator("A1024", "pass word", 1000);
        deployment_ = json::Json{{"operator", operator_to_setting(*entry)}};
        // Setup takes the addresses of deployment_ and clock_; both are declared before h_, so the
        // harness is destroyed while they still exist.
        install(h_.registry, command::Setup{&deployment_, &clock_, dir_ / "config"});
    }
    // A failed expectation does not end the test; the caller then gets an empty text. The message
    // is built only on failure, so error() is not called on an answer that holds a value.
    std::string ok(std::string_view name, std::string_view args = "{}") {
        CommandAnswer answer = h_.call(name, args);
        EXPECT_TRUE(answer.has_value()) << name << ": " << answer.error();
        return answer ? answer->text : "";
    }
    std::string error(std::string_view name, std::string_view args = "{}") {
        CommandAnswer answer = h_.call(name, args);
        EXPECT_FALSE(answer.has_value()) << name << " answered " << (answer ? answer->text : "");
        return answer ? "" : answer.error();
    }

    test_support::TempDir dir_;
    test_support::ManualClock clock_{kNow};
    json::Json deployment_;
    test_support::CommandHarness h_;
};

TEST_F(LoginCommands, VerifyAnswersTrueOrFalseAndTheStatusFollows) {
    EXPECT_EQ(ok("get_login_status"),
              R"({"loggedIn":false,"operatorId":null,"loginAtMs":null,"expiresAtMs":null,"remember":null})");
    // A wrong password is an answer, false, and not an error. The extra space also shows that the
    // password is not trimmed.
    EXPECT_EQ(ok("verify_login", R"({"username":"A1024","password":"pass word "})"), "false");
    EXPECT_EQ(ok("verify_login", R"({"username":"A1024","password":"pass word","remember":null})"), "true");
    // With a null remember the login ends 7,200,000 ms after kNow, which is two hours.
    EXPECT_EQ(
        ok("get_login_status"),
        R"({"loggedIn":true,"operatorId":"A1024","loginAtMs":1780000000000,"expiresAtMs":1780007200000,)"
        R"("remember":false})");
    EXPECT_EQ(ok("verify_login", R"({"username":"A1024","password":"pass word","remember":true})"), "true");
    // Remembering moves the end to 604,800,000 ms after kNow, seven days, though the clock has not
    // moved.
    EXPECT_EQ(
        ok("get_login_status"),
        R"({"loggedIn":true,"operatorId":"A1024","loginAtMs":1780000000000,"expiresAtMs":1780604800000,)"
        R"("remember":true})");
    // The renewal taken back, as the login page does when the key then fails.
    EXPECT_EQ(ok("withdraw_login"), "null");
    // Withdrawing brings back the earlier two-hour login instead of logging out.
    EXPECT_EQ(
        ok("get_login_status"),
        R"({"loggedIn":true,"operatorId":"A1024","loginAtMs":1780000000000,"expiresAtMs":1780007200000,)"
        R"("remember":false})");
    EXPECT_EQ(ok("log_out"), "null");
    EXPECT_EQ(ok("get_login_status"),
              R"({"loggedIn":false,"operatorId":null,"loginAtMs":null,"expiresAtMs":null,"remember":null})");

    // A missing key or a wrong type is an error, unlike a wrong password.
    EXPECT_EQ(error("verify_login", R"({"username":"A1024"})"),
              "command verify_login missing required key password");
    EXPECT_EQ(error("verify_login", R"({"username":"A1024","password":"p","remember":"yes"})"),
              "invalid args `remember` for command `verify_login`: invalid type: string \"yes\", expected a "
              "boolean");
}

TEST_F(LoginCommands, OpeningAProtectedValueNeedsAValidLogin) {
    // Sealing works without a login; only opening asks for one.
    std::string sealed = ok("protect_secret", R"({"value":"sk-temporary"})");
    auto text = json::parse(sealed);
    ASSERT_TRUE(text && text->is_string());
    // The parsed string goes back through json::dump, so it is escaped properly inside the new
    // arguments.
    std::string args = json::dump(json::Json{{"protectedValue", *text}});
    EXPECT_EQ(error("unprotect_secret", args), kNotLoggedInText);

    ok("verify_login", R"({"username":"A1024","password":"pass word"})");
    EXPECT_EQ(ok("unprotect_secret", args), R"("sk-temporary")");

    std::string tampered = text->get<std::string>();
    // An 'A' becomes 'B' and anything else becomes 'A', so the character always changes.
    tampered[tampered.size() / 2] = tampered[tampered.size() / 2] == 'A' ? 'B' : 'A';
    // The login is still valid here, so the refusal comes from the altered value.
    EXPECT_EQ(error("unprotect_secret", json::dump(json::Json{{"protectedValue", tampered}})),
              kUnreadableProtectedText);

    // The same arguments opened before the clock moved, so the passing of the lifetime is what
    // makes the next call fail.
    clock_.advance(kLoginLifetimeMs + 1);
    EXPECT_EQ(error("unprotect_secret", args), kNotLoggedInText);
}

}  // namespace
