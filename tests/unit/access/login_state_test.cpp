/*
 * Checks how LoginState grants a login, keeps it across restarts and ends it. Time comes only from
 * a hand-moved clock, and a restart is acted out by building another LoginState over the same
 * folder, so that just the record on disk carries over. The early tests pass the operator to the
 * constructor; the ticket and withdrawal tests pass a settings file, which lets the operator
 * change under a live object. From verify() a login passes to status(), ticket() and holds(),
 * until a log-out, expiry, withdrawal or another operator's login ends it.
 */
#include "access/login_state.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>

#include "support/manual_clock.hpp"
#include "support/temp_dir.hpp"

namespace {

using namespace pathlyra;
using namespace pathlyra::access;
using test_support::file_mode;
using test_support::ManualClock;
using test_support::read_file;
using test_support::TempDir;
using test_support::write_file;
namespace fs = std::filesystem;

// The same instant is spelled out as loginAtMs in the forged records below. Were such a record
// accepted, its login would have age 0 and count as live, so a refusal there cannot be put down to
// expiry.
constexpr std::int64_t kNow = 1'780'000'000'000;

class LoginStateTest : public ::testing::Test {
  protected:
    // Each call builds a new object over the same folder and clock, so a second call within a test
    // acts as a restart. The entry is dereferenced unchecked, so the ID must be one that
    // make_operator accepts.
    std::unique_ptr<LoginState> state(std::string id = "A1024") {
        auto entry = make_operator(std::move(id), "pass word", 1000);
        return std::make_unique<LoginState>(std::optional<OperatorEntry>(*entry), folder_, clock_);
    }

    TempDir dir_;
    // Built from dir_, so it must stay declared after it: members are initialised in declaration
    // order.
    fs::path folder_ = dir_ / "config/pathlyra";
    ManualClock clock_{kNow};
};

TEST_F(LoginStateTest, ALoginLastsItsLifetimeFromTheMomentItWasMade) {
    struct Case {
        bool remember;
        std::int64_t age_ms;
        bool valid;
    };
    // The lifetime's last millisecond is included: without "remember", age 7,200,000 (two hours)
    // is valid and 7,200,001 is not; with it the limit is 604,800,000 (seven days). Age 7,200,001
    // appears with both flags to show that the flag alone decides.
    const Case cases[] = {
        {false, 0, true},        {false, 7'200'000, true},  {false, 7'200'001, false},
        {true, 7'200'001, true}, {true, 604'800'000, true}, {true, 604'800'001, false},
        {false, -1, false},  // stamped after now: the clock was set back
        {true, -1, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "remember " << c.remember << ", age " << c.age_ms);
        // The previous case left the clock moved or its login on disk. Going back to kNow before
        // verify() stamps this login with kNow, which the expected times below rely on.
        clock_.set(kNow);
        auto login = state();
        ASSERT_EQ(login->verify("A1024", "pass word", c.remember), Result<bool>(true));
        clock_.set(kNow + c.age_ms);
        LoginStatus status = login->status();
        EXPECT_EQ(status.loggedIn, c.valid);
        if (c.valid) {
            EXPECT_EQ(status, (LoginStatus{true, "A1024", kNow, kNow + (c.remember ? 604'800'000 : 7'200'000),
                                           c.remember}));
        } else {
            EXPECT_EQ(status, LoginStatus{});
            EXPECT_FALSE(fs::exists(login->record_file())) << "an ended login leaves no record";
            // Back at kNow the age would be 0 again, inside the lifetime. The login must stay
            // ended because seeing it expired discarded it, not merely because the clock says so
            // at the time of asking.
            clock_.set(kNow);
            EXPECT_FALSE(login->status().loggedIn) << "an ended login does not come back";
        }
    }
}

TEST_F(LoginStateTest, WrongPairsChangeNothingAndARightOneReplacesTheLogin) {
    auto login = state();
    EXPECT_EQ(login->verify("A1024", "wrong", true), Result<bool>(false));
    EXPECT_FALSE(login->status().loggedIn);
    EXPECT_FALSE(fs::exists(login->record_file()));

    ASSERT_EQ(login->verify("A1024", "pass word", false), Result<bool>(true));
    clock_.advance(1000);
    // The trailing space makes this a wrong ID. The attempt asks for "remember" while the held
    // login has it off, so a failed attempt that wrote anything would show in the next check.
    EXPECT_EQ(login->verify("A1024 ", "pass word", true), Result<bool>(false));
    EXPECT_EQ(login->status().remember, false) << "a failed attempt leaves the held login as it was";
    ASSERT_EQ(login->verify("A1024", "pass word", true), Result<bool>(true));
    // Both times count from the second login: made at kNow + 1000 and lasting seven days from
    // there, with nothing left of the first login's two hours.
    EXPECT_EQ(login->status(), (LoginStatus{true, "A1024", kNow + 1000, kNow + 1000 + 604'800'000, true}));
}

TEST_F(LoginStateTest, WithoutAUsableOperatorEveryLoginIsRefusedSayingWhy) {
    // An empty optional means that no operator is configured, while the error given further down
    // means that one is configured but unreadable. Each has its own refusal text, and the
    // underlying "bad hash" is not what the user is told.
    LoginState none(std::optional<OperatorEntry>(), folder_, clock_);
    EXPECT_EQ(none.verify("A1024", "pass word", false), Result<bool>(fail(std::string(kNoOperatorText))));
    LoginState unusable(fail("bad hash"), folder_, clock_);
    EXPECT_EQ(unusable.verify("A1024", "pass word", false),
              Result<bool>(fail(std::string(kOperatorSettingInvalidText))));
    EXPECT_FALSE(none.status().loggedIn);
}

TEST_F(LoginStateTest, TheLoginOutlivesARestartProtectedAtRest) {
    // The temporary LoginState is gone at the end of this statement, so whatever the later objects
    // know of the login comes from the record file.
    ASSERT_EQ(state()->verify("A1024", "pass word", false), Result<bool>(true));
    std::string record = read_file(folder_ / std::string(kLoginRecordFileName));
    EXPECT_EQ(record.find("A1024"), std::string::npos) << "the record is not readable in clear";
    EXPECT_EQ(file_mode(folder_ / std::string(kLoginRecordFileName)), 0600);

    clock_.advance(3'600'000);
    auto restarted = state();
    // One hour into the login, its expiry is still kNow + 7,200,000: a restart restores the
    // original times and does not extend them.
    EXPECT_EQ(restarted->status(), (LoginStatus{true, "A1024", kNow, kNow + 7'200'000, false}));

    // Another operator configured since: the old login does not count for the new one.
    EXPECT_FALSE(state("B2048")->status().loggedIn);
    // Asking again as A1024, whose login would still be within its lifetime, tells a record that
    // was deleted from one that was only ignored for B2048.
    EXPECT_FALSE(state()->status().loggedIn) << "its record was removed";
}

TEST_F(LoginStateTest, AForgedRecordIsNoLogin) {
    auto login = state();
    ASSERT_EQ(login->verify("A1024", "pass word", true), Result<bool>(true));
    fs::path record = login->record_file();
    // A record sealed with the right key but for another use, as the protect command would make it.
    auto sealed_elsewhere = login->secrets().protect(
        R"({"operatorId":"A1024","loginAtMs":1780000000000,"remember":true})", Purpose::secret);
    ASSERT_TRUE(sealed_elsewhere.has_value());
    // Three forgeries: the right content unsealed, the right content sealed for another purpose,
    // and an empty file.
    for (std::string forged :
         {std::string(R"({"operatorId":"A1024","loginAtMs":1780000000000,"remember":true})"),
          *sealed_elsewhere, std::string("")}) {
        write_file(record, forged);
        // A new LoginState has only the file to go by, whereas the login object above still holds
        // a genuine login in memory. The refused file is also deleted, which is why every round
        // writes it again.
        EXPECT_FALSE(state()->status().loggedIn) << forged;
        EXPECT_FALSE(fs::exists(record));
    }
}

TEST_F(LoginStateTest, EndingTheLoginRemovesItsRecord) {
    auto login = state();
    ASSERT_EQ(login->verify("A1024", "pass word", true), Result<bool>(true));
    login->end();
    EXPECT_FALSE(login->status().loggedIn);
    EXPECT_FALSE(fs::exists(login->record_file()));
    EXPECT_FALSE(state()->status().loggedIn);
    login->end();  // nothing held: nothing to do
}

// A ticket holds to one login: every way a login ends (a log-out, its expiry, another operator's login)
// refuses it and requests its end, and the next login's ticket is a new one.
TEST_F(LoginStateTest, ATicketHoldsToTheLoginItWasTakenUnder) {
    enum class End { log_out, expiry, other_operator };
    for (End end : {End::log_out, End::expiry, End::other_operator}) {
        SCOPED_TRACE(static_cast<int>(end));
        clock_.set(kNow);
        fs::path settings = dir_ / ("settings-" + std::to_string(static_cast<int>(end)) + ".json");
        ASSERT_TRUE(write_operator_to_settings_file(settings, *make_operator("A1024", "pass word", 1000)));
        // The constructor gets no operator, yet the logins below succeed: with a settings path,
        // verify() goes by what the file holds at that moment. This is how B2048 can log in later
        // on the same object.
        LoginState login(std::optional<OperatorEntry>(), folder_, clock_, settings);
        EXPECT_FALSE(login.ticket()) << "no ticket without a login";
        ASSERT_EQ(login.verify("A1024", "pass word", false), Result<bool>(true));
        auto ticket = login.ticket();
        ASSERT_TRUE(ticket);
        EXPECT_TRUE(login.holds(ticket->serial));
        EXPECT_FALSE(ticket->ended.stop_requested());
        switch (end) {
            case End::log_out:
                login.end();
                break;
            case End::expiry:
                // One millisecond past the limit, since a login exactly kLoginLifetimeMs old still
                // counts.
                clock_.advance(kLoginLifetimeMs + 1);
                break;
            case End::other_operator:
                ASSERT_TRUE(
                    write_operator_to_settings_file(settings, *make_operator("B2048", "pass word", 1000)));
                ASSERT_EQ(login.verify("B2048", "pass word", false), Result<bool>(true));
                break;
        }
        // In the expiry case only the clock has moved, and this is the first call on the object
        // since. The ticket's stop request is checked after it.
        EXPECT_FALSE(login.holds(ticket->serial));
        EXPECT_TRUE(ticket->ended.stop_requested());
        if (end == End::other_operator) {
            auto next = login.ticket();
            ASSERT_TRUE(next);
            EXPECT_NE(next->serial, ticket->serial);
            EXPECT_TRUE(login.holds(next->serial));
            EXPECT_FALSE(next->ended.stop_requested());
        }
        // The rounds share folder_, so a record left behind could be loaded by the next round's
        // LoginState, which must start without a ticket.
        login.end();
    }
}

// The operator logging in again while the login holds replaces its time and "remember", on disk too, and
// ends nothing: the ticket holds on and the secrets' listeners hear of no end. After a log-out, the same
// operator's login is a new one.
TEST_F(LoginStateTest, TheSameOperatorLoggingInAgainRenewsTheLoginAndEndsNothing) {
    auto login = state();
    int ends = 0;
    login->on_end([&ends] { ++ends; });
    ASSERT_EQ(login->verify("A1024", "pass word", false), Result<bool>(true));
    auto ticket = login->ticket();
    ASSERT_TRUE(ticket);

    clock_.advance(1000);
    ASSERT_EQ(login->verify("A1024", "pass word", true), Result<bool>(true));
    EXPECT_TRUE(login->holds(ticket->serial));
    EXPECT_FALSE(ticket->ended.stop_requested());
    EXPECT_EQ(ends, 0);
    // The renewal moves the login time to kNow + 1000 and takes the new "remember", so the expiry
    // is seven days after that and not after the first login.
    LoginStatus renewed{true, "A1024", kNow + 1000, kNow + 1000 + kRememberedLoginLifetimeMs, true};
    EXPECT_EQ(login->status(), renewed);
    EXPECT_EQ(state()->status(), renewed) << "the renewed login is the one kept for a restart";

    // Past the first login's lifetime, the renewed one holds.
    clock_.advance(kLoginLifetimeMs + 1);
    // The clock stands at kNow + 7,201,001, past the first login's end at kNow + 7,200,000. The
    // old serial still holds because the renewal kept the login's identity and changed just its
    // times.
    EXPECT_TRUE(login->holds(ticket->serial));

    login->end();
    EXPECT_EQ(ends, 1);
    ASSERT_EQ(login->verify("A1024", "pass word", false), Result<bool>(true));
    EXPECT_FALSE(login->holds(ticket->serial)) << "a login after a log-out is a new one";
    EXPECT_NE(login->ticket()->serial, ticket->serial);
}

// A login attempt that failed after its pair was let in is taken back: a renewal gives the login its
// former time and "remember" back, on disk too, and ends nothing; a login the attempt began ends, and so
// does one begun in place of another operator's, which stays ended. Taking back twice does no more.
TEST_F(LoginStateTest, WithdrawingTakesBackWhatTheLastLoginDid) {
    enum class Before { none, same_operator, expired, other_operator };
    struct Case {
        Before before;
        bool first_stands;  // the login held before the attempt holds on, as it was
    };
    const Case cases[] = {{Before::none, false},
                          {Before::same_operator, true},
                          {Before::expired, false},
                          {Before::other_operator, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.before));
        clock_.set(kNow);
        fs::path settings = dir_ / ("withdraw-" + std::to_string(static_cast<int>(c.before)) + ".json");
        ASSERT_TRUE(write_operator_to_settings_file(settings, *make_operator("A1024", "pass word", 1000)));
        auto login = std::make_unique<LoginState>(std::optional<OperatorEntry>(), folder_, clock_, settings);
        int ends = 0;
        login->on_end([&ends] { ++ends; });
        std::optional<LoginTicket> first;
        LoginStatus first_status;
        if (c.before != Before::none) {
            ASSERT_EQ(login->verify("A1024", "pass word", false), Result<bool>(true));
            first = login->ticket();
            first_status = login->status();
        }
        // The expired case moves past the two-hour limit, so the attempt meets a dead login. The
        // others move one second, which keeps a first login alive and gives the attempt a
        // different time, so a restored status can be told from the renewed one.
        clock_.advance(c.before == Before::expired ? kLoginLifetimeMs + 1 : 1000);
        std::string id = "A1024";
        if (c.before == Before::other_operator) {
            id = "B2048";
            ASSERT_TRUE(write_operator_to_settings_file(settings, *make_operator(id, "pass word", 1000)));
        }
        ASSERT_EQ(login->verify(id, "pass word", true), Result<bool>(true));
        // Taken after the attempt, because replacing an expired or another operator's login may
        // already have reported an end. The later ends_before + 1 thus counts the attempt's own
        // login alone, and shows that the second withdraw() reports nothing more.
        int ends_before = ends;
        login->withdraw();
        login->withdraw();

        if (c.first_stands) {
            EXPECT_EQ(login->status(), first_status);
            EXPECT_EQ(state()->status(), first_status) << "the former login is the one kept for a restart";
            EXPECT_TRUE(login->holds(first->serial));
            EXPECT_FALSE(first->ended.stop_requested());
            EXPECT_EQ(ends, 0);
        } else {
            EXPECT_EQ(login->status(), LoginStatus{});
            EXPECT_FALSE(fs::exists(login->record_file()));
            EXPECT_EQ(ends, ends_before + 1) << "the attempt's own login ended";
            // Empty when no login came before the attempt; otherwise the earlier login has ended,
            // and withdrawing must not revive it.
            if (first) {
                EXPECT_TRUE(first->ended.stop_requested());
            }
        }
    }
}

}  // namespace
