/*
 * Calls the store and route commands by name with JSON text, as a caller of the registry would,
 * and checks the answer's text or its error. What a command changed is then read back through a
 * second command, the table or the state's cache. The fixture opens the store first and shares
 * that state with the command harness, so both sides look at the same data.
 */
#include <gtest/gtest.h>

#include "route/install.hpp"
#include "store/history_fault.hpp"
#include "store/install.hpp"
#include "store/settings.hpp"
#include "store_test_support.hpp"
#include "support/command_harness.hpp"

namespace pathlyra::store::testing {
namespace {

class StoreCommands : public StoreTest {
  public:
    // The base class has to run first, as it makes the state_ that is handed to the commands here.
    // Both installs are needed because the tests call commands of the store and of the route
    // probe.
    void SetUp() override {
        StoreTest::SetUp();
        commands_.states.add(state_);
        store::install(commands_.registry, {});
        route::install(commands_.registry, {});
    }
    // The default is an empty object, for commands that take no arguments. The answer holds either
    // a text or an error, so a test must know which before it reads one.
    command::CommandAnswer call(std::string_view name, std::string_view arguments = "{}") {
        return commands_.call(name, arguments);
    }

    test_support::CommandHarness commands_;
};

constexpr std::string_view kDefaults =
    R"({"target":"","destPort":63879,"srcPortStart":20161,"srcPortCount":8,"maxHops":30,"probesPerHop":3,)"
    R"("fastTimeoutMs":1200,"lossThresholdPct":50.0,"perHopLatencyThresholdMs":200.0,"latencyRefMs":500.0,)"
    R"("alpha":0.5,"beta":0.5})";

TEST_F(StoreCommands, ProbeSettingsRoundTripNormalisedThroughTheTable) {
    EXPECT_EQ(call("get_route_probe_settings")->text, kDefaults);
    // Two ways of normalising meet here. The ports 8889 and 1023 go back to their defaults, while
    // the other numbers move to the nearest limit: 21 to 20, 4294967295 to 64, 0 to 1, 99 to 100.
    // The target loses its outer blanks, and the unknown field is ignored. The given beta of 0.9
    // is not used: it becomes 1 - 0.7, which as a double prints as 0.30000000000000004.
    auto set =
        call("set_route_probe_settings",
             R"({"settings":{"target":" \thost.test ","destPort":8889,"srcPortStart":1023,"srcPortCount":21,)"
             R"("maxHops":4294967295,"probesPerHop":0,"fastTimeoutMs":99,"lossThresholdPct":-5,)"
             R"("perHopLatencyThresholdMs":0.5,"latencyRefMs":200000,"alpha":0.7,"beta":0.9,"extra":1}})");
    ASSERT_TRUE(set.has_value()) << set.error();
    const std::string normalised =
        R"({"target":"host.test","destPort":63879,"srcPortStart":20161,"srcPortCount":20,"maxHops":64,)"
        R"("probesPerHop":1,"fastTimeoutMs":100,"lossThresholdPct":0.0,"perHopLatencyThresholdMs":1.0,)"
        R"("latencyRefMs":100000.0,"alpha":0.7,"beta":0.30000000000000004})";
    EXPECT_EQ(set->text, normalised);
    EXPECT_EQ(call("get_route_probe_settings")->text, normalised);
    EXPECT_EQ(column("SELECT value_json FROM app_settings WHERE key = 'route_probe_settings'"),
              std::vector<std::string>{normalised});
}

TEST_F(StoreCommands, ProbeSettingsReaderRefusalsChangeNothing) {
    // The fault is a part of the expected message. An empty one is found in any text, so that case
    // checks only that the call is refused.
    struct Case {
        std::string settings, fault;
    };
    // An array is read by position and must have exactly 12 elements, so 11 and 13 are both
    // refused. 70000 does not fit a 16-bit port, and 30.5 stands in the place of maxHops, which
    // takes whole numbers. These are refused by the reader, before any clamping could bring them
    // into range.
    const std::vector<Case> cases = {
        {R"({"target":"","destPort":1,"srcPortStart":1,"srcPortCount":1,"maxHops":1,"probesPerHop":1,)"
         R"("fastTimeoutMs":1,"lossThresholdPct":1,"perHopLatencyThresholdMs":1,"latencyRefMs":1,"alpha":1})",
         "missing field `beta`"},
        {R"(["",1,1,1,1,1,1,1,1,1,1])",
         "invalid length 11, expected struct RouteProbeSettings with 12 elements"},
        {R"(["",70000,1,1,1,1,1,1,1,1,1,1])", "70000"},
        {R"(["",1,1,1,30.5,1,1,1,1,1,1,1])", "30.5"},
        {R"(["",1,1,1,1,1,1,1,1,1,1,1,1])", ""},
        {"null", "struct RouteProbeSettings"},
    };
    for (const auto& c : cases) {
        auto answer = call("set_route_probe_settings", R"({"settings":)" + c.settings + "}");
        ASSERT_FALSE(answer.has_value()) << c.settings;
        EXPECT_NE(answer.error().find(c.fault), std::string::npos) << answer.error();
    }
    // The same positional form with values that are already allowed passes unchanged, except beta:
    // the given 0 becomes 1.0 because alpha is 0.
    EXPECT_EQ(
        call("set_route_probe_settings", R"({"settings":["x",1,1024,20,64,10,10000,100,10000,100000,0,0]})")
            ->text,
        R"({"target":"x","destPort":1,"srcPortStart":1024,"srcPortCount":20,"maxHops":64,"probesPerHop":10,)"
        R"("fastTimeoutMs":10000,"lossThresholdPct":100.0,"perHopLatencyThresholdMs":10000.0,)"
        R"("latencyRefMs":100000.0,"alpha":0.0,"beta":1.0})");
}

// The commands that write the history answer a broken file in the staff's words, never the store's
// English; a module the clearing does not know is still named as it was.
TEST_F(StoreCommands, AHistoryTheyCannotWriteIsToldInTheStaffsWords) {
    EXPECT_EQ(call("db_clear_module", R"({"module":"nope"})").error(), "unknown module: nope");
    // Done after the call above, which needs no damage to fail. The file is overwritten beneath
    // the open state, so the commands meet the fault in use and not at start-up.
    test_support::write_file(state_->db_path, std::string(8192, 'x'));
    // The arguments are all valid, so a refusal can come only from the file and not from reading
    // the arguments.
    const std::pair<std::string_view, std::string_view> commands[] = {
        {"db_clear_all", "{}"},
        {"db_clear_module", R"({"module":"speed"})"},
        {"run_data_retention_cleanup", "{}"},
        {"set_data_persistence_settings",
         R"({"settings":{"liveWriteIntervalSec":5,"resourceWriteIntervalSec":5}})"},
        {"set_route_probe_settings", R"({"settings":["x",1,1024,20,64,10,10000,100,10000,100000,0,0]})"},
    };
    for (const auto& [name, arguments] : commands) {
        SCOPED_TRACE(name);
        auto answer = call(name, arguments);
        ASSERT_FALSE(answer.has_value());
        EXPECT_EQ(answer.error(), kDamagedWords);
    }
}

TEST_F(StoreCommands, PersistenceSettingsClearingAndRetention) {
    EXPECT_EQ(call("get_data_persistence_settings")->text,
              R"({"liveWriteIntervalSec":10,"resourceWriteIntervalSec":6})");
    EXPECT_EQ(call("set_data_persistence_settings",
                   R"({"settings":{"liveWriteIntervalSec":0,"resourceWriteIntervalSec":61}})")
                  ->text,
              R"({"liveWriteIntervalSec":1,"resourceWriteIntervalSec":60})");
    EXPECT_EQ(get_cached_persistence_settings(*state_), (DataPersistenceSettings{1, 60}));
    // A negative number is refused outright, while the 0 above was raised to 1: clamping applies
    // only to values the reader accepts.
    EXPECT_FALSE(call("set_data_persistence_settings",
                      R"({"settings":{"liveWriteIntervalSec":-1,"resourceWriteIntervalSec":6}})"));

    // A time of 1 ms lies far before the test clock's present, so the clean-up must remove this
    // row.
    exec("INSERT INTO optical_results(ts_ms, status, raw_json) VALUES (1, 'ok', '{}')");
    // Module names are matched letter for letter, so the capital makes this one unknown.
    EXPECT_EQ(call("db_clear_module", R"({"module":"Live"})").error(), "unknown module: Live");
    EXPECT_EQ(call("run_data_retention_cleanup")->text, "null");
    EXPECT_EQ(count("optical_results"), 0);
    EXPECT_EQ((*state_->write_tracker.lock())->last_retention_ms, kStartMs);  // the command leaves it
    // A command with nothing to report answers null, and clearing a module that has no rows is a
    // success too.
    EXPECT_EQ(call("db_clear_module", R"({"module":"ai"})")->text, "null");
    EXPECT_EQ(call("db_clear_all")->text, "null");
}

}  // namespace
}  // namespace pathlyra::store::testing
