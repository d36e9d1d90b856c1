// The AI settings commands over a real history store: model and tuning values stored, address and key in
// memory only.
#include "ai/service/ai_settings.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "access/install.hpp"
#include "access/operator_login.hpp"
#include "ai/install.hpp"
#include "ai/service/service_settings.hpp"
#include "core/json/json.hpp"
#include "repair/install.hpp"
#include "store/history_db.hpp"
#include "store/history_fault.hpp"
#include "store/settings.hpp"
#include "store/store_startup.hpp"
#include "support/broken_history.hpp"
#include "support/command_harness.hpp"
#include "support/manual_clock.hpp"
#include "support/temp_dir.hpp"

namespace {

using namespace pathlyra;

constexpr std::string_view kDefaults =
    R"({"apiKey":"","apiUrl":"","maxChatMessages":20,"maxTokens":4096,"maxToolRounds":5,)"
    R"("model":"Qwen3-235B-A22B","temperature":0.699999988079071})";

class AiSettingsCommands : public ::testing::Test {
  protected:
    AiSettingsCommands() {
        auto store = store::init_data_store(dir_ / "data");
        EXPECT_TRUE(store.has_value());
        store_ = *store;
        deployment_["operator"] = access::operator_to_setting(*access::make_operator("A1024", "pw", 1000));
        launch();
    }
    // The program started (again) over the same history store: what the core held in memory is gone.
    void launch() {
        h_ = std::make_unique<test_support::CommandHarness>();
        h_->states.add(store_);
        command::Setup setup{&deployment_, &clock_, dir_ / "config"};
        ai::install(h_->registry, setup);
        repair::install(h_->registry, setup);
        access::install(h_->registry, setup);
        log_in();
    }
    void log_in() { EXPECT_EQ(ok("verify_login", R"({"username":"A1024","password":"pw"})"), "true"); }
    std::string ok(std::string_view name, std::string_view args = "{}") {
        auto answer = h_->call(name, args);
        EXPECT_TRUE(answer.has_value()) << name << ": " << answer.error();
        return answer ? answer->text : "";
    }
    std::string save(std::string_view settings) {
        auto answer = h_->call_with("ai_save_settings", json::Json{{"settings", std::string(settings)}});
        return answer ? answer->text : "error: " + answer.error();
    }
    void store_row(const std::string& value_json) {
        auto connection = store::open_history_db(store_->db_path);
        ASSERT_TRUE(connection.has_value());
        ASSERT_TRUE(connection->run(
            "INSERT OR REPLACE INTO app_settings (key, value_json) VALUES ('ai_settings', ?1)", value_json));
    }
    std::string stored_row() {
        auto row = store::load_ai_settings_row(*store_);
        return row ? json::dump(*row) : "error: " + row.error();
    }
    json::Json loaded() { return *json::parse(ok("ai_load_settings")); }
    std::string held_key() {
        return ai::snapshot_credentials(*h_->states.find<ai::AiSecretsState>()).api_key;
    }

    test_support::TempDir dir_;
    test_support::ManualClock clock_{1'780'000'000'000};
    json::Json deployment_ = json::Json{{"aiGatewayHost", "ai.example.test"}};
    std::shared_ptr<store::DataStoreState> store_;
    std::unique_ptr<test_support::CommandHarness> h_;
};

TEST_F(AiSettingsCommands, BeforeAnySaveTheDefaultsAndNoCredentials) {
    EXPECT_EQ(ok("ai_load_settings"), kDefaults);
    EXPECT_EQ(ok("ai_is_configured"), "false");
    EXPECT_EQ(stored_row(), "{}");
}

// What a load makes of each stored row: a value that does not read gives every tuning default.
TEST_F(AiSettingsCommands, StoredRowsOverlayTheDefaultsAsAWhole) {
    struct Case {
        std::string stored;
        std::uint32_t max_tokens;
        double temperature;
    };
    const double kDefaultTemperature = 0.699999988079071;
    const std::vector<Case> cases = {
        {R"({"maxTokens":8192})", 8192, kDefaultTemperature},
        {R"({"maxTokens":0})", 0, kDefaultTemperature},
        {R"({"temperature":1})", 4096, 1.0},
        {R"({"temperature":0.2,"unknown":[1]})", 4096, 0.20000000298023224},
        {R"({"temperature":"0.5","maxTokens":8192})", 4096, kDefaultTemperature},
        {R"({"maxTokens":4096.0})", 4096, kDefaultTemperature},
        {R"({"maxTokens":8192,"maxToolRounds":-1})", 4096, kDefaultTemperature},
        {R"({"maxTokens":4294967296})", 4096, kDefaultTemperature},
        {R"({"maxTokens":8192,"maxChatMessages":null})", 4096, kDefaultTemperature},
        {R"({"maxTokens":8192,"apiKey":5})", 4096, kDefaultTemperature},
        {R"({"maxTokens":8192,"model":5})", 4096, kDefaultTemperature},
        {R"([{"maxTokens":8192}])", 4096, kDefaultTemperature},
        {R"("text")", 4096, kDefaultTemperature},
        {R"({"maxTokens":8192)", 4096, kDefaultTemperature},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.stored);
        store_row(c.stored);
        json::Json settings = loaded();
        EXPECT_EQ(settings["maxTokens"], c.max_tokens);
        EXPECT_EQ(settings["temperature"].get<double>(), c.temperature);
        EXPECT_EQ(settings["maxToolRounds"], 5);
    }
}

// A history that cannot be read is a failure in the staff's words, never the defaults, which the settings
// page would then save over what is stored. (No row at all is no failure: the defaults above.)
TEST_F(AiSettingsCommands, AStoreThatCannotBeReadFailsInsteadOfAnsweringDefaults) {
    struct Case {
        const char* name;
        std::function<std::expected<test_support::BrokenHistory, std::string>(
            const std::filesystem::path&, const test_support::BeforeTheFault&)>
            make;
        std::string_view words;
    };
    const Case cases[] = {
        {"deleted file", test_support::with_the_file_deleted, store::kLostWords},
        {"full disk", test_support::on_a_full_disk, store::kDiskFullWords},
        // Named as the read it stopped, not as a write.
        {"read-only folder", test_support::in_a_read_only_folder, store::kReadOnlyUnreadableWords},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test_support::TempDir temp;
        auto broken = c.make(temp.path(), {});
        if (!broken)
            GTEST_SKIP() << "cannot make the fault here (needs the right to mount): " << broken.error();
        store_ = std::make_shared<store::DataStoreState>(broken->db_path());
        launch();
        EXPECT_EQ(save(R"({"apiUrl":"http://gw.test/v1","apiKey":"sk-held","model":"m"})"), "null");
        auto answer = h_->call("ai_load_settings");
        ASSERT_FALSE(answer.has_value()) << answer->text;
        EXPECT_EQ(answer.error(), c.words);
        // The address and key the core holds are untouched by the failed read.
        EXPECT_EQ(held_key(), "sk-held");
    }
}

TEST_F(AiSettingsCommands, ACredentialHandOverKeepsTheTunedValues) {
    EXPECT_EQ(save(R"({"temperature":0.2,"maxTokens":1000,"maxToolRounds":3,"maxChatMessages":9})"), "null");
    EXPECT_EQ(
        save(R"({"apiUrl":"http://gw.example.test:8888/v1","apiKey":"sk-temp","model":"Qwen3-235B-A22B"})"),
        "null");
    EXPECT_EQ(
        ok("ai_load_settings"),
        R"({"apiKey":"sk-temp","apiUrl":"http://gw.example.test:8888/v1","maxChatMessages":9,"maxTokens":1000,)"
        R"("maxToolRounds":3,"model":"Qwen3-235B-A22B","temperature":0.20000000298023224})");
    EXPECT_EQ(ok("ai_is_configured"), "true");
    EXPECT_EQ(stored_row(), R"({"maxChatMessages":9,"maxTokens":1000,"maxToolRounds":3,"temperature":0.2})");

    // A save that carries anything else is the settings page's: it replaces the row as a whole.
    EXPECT_EQ(save(R"({"apiKey":"sk-temp","maxTokens":2000})"), "null");
    EXPECT_EQ(stored_row(), R"({"maxTokens":2000})");
    EXPECT_EQ(loaded()["temperature"].get<double>(), 0.699999988079071);
}

TEST_F(AiSettingsCommands, CredentialsAreTrimmedClearedOrKept) {
    save("{\"apiUrl\":\" \\u3000http://gw.test/v1\\t\",\"apiKey\":\"\\u3000sk-1 \"}");
    json::Json settings = loaded();
    EXPECT_EQ(settings["apiUrl"], "http://gw.test/v1");
    EXPECT_EQ(settings["apiKey"], "sk-1");

    save(R"({"apiKey":null})");
    EXPECT_EQ(loaded()["apiKey"], "sk-1") << "null leaves the key";
    EXPECT_EQ(ok("ai_is_configured"), "true");

    save(R"({"apiKey":""})");
    EXPECT_EQ(loaded()["apiKey"], "");
    EXPECT_EQ(ok("ai_is_configured"), "false");

    save(R"({"apiUrl":" ","apiKey":"　"})");
    EXPECT_EQ(ok("ai_is_configured"), "false") << "white space only is not configured";
}

// The model chosen on the settings page is the model of every later request: a key handed over at a
// launch, a login or a refresh names the built-in model and changes the address and key only; a save
// without a model as text keeps the saved one, a blank one goes back to the built-in model.
TEST_F(AiSettingsCommands, TheSavedModelOutlivesHandOversAndLaunches) {
    const std::string page_save = R"({"apiUrl":"","apiKey":"","model":" 自研-7b\u3000","temperature":0.2,)"
                                  R"("maxTokens":2048,"maxToolRounds":3,"maxChatMessages":9})";
    ASSERT_EQ(save(page_save), "null");
    EXPECT_EQ(
        stored_row(),
        R"({"maxChatMessages":9,"maxTokens":2048,"maxToolRounds":3,"model":"自研-7b","temperature":0.2})");
    struct Case {
        std::string step, settings, model;
    };
    const std::vector<Case> cases = {
        {"hand-over naming the built-in model",
         R"({"apiUrl":"http://gw.test/v1","apiKey":"sk-2","model":"Qwen3-235B-A22B"})", "自研-7b"},
        {"hand-over without a model", R"({"apiUrl":"http://gw.test/v1","apiKey":"sk-3"})", "自研-7b"},
        {"relaunch", "", "自研-7b"},
        {"hand-over after the relaunch",
         R"({"apiUrl":"http://gw.test/v1","apiKey":"sk-4","model":"Qwen3-235B-A22B"})", "自研-7b"},
        {"save without a model", R"({"apiKey":"sk-4","maxTokens":1024})", "自研-7b"},
        {"save with a model that is no text", R"({"apiKey":"sk-4","model":7,"maxTokens":1024})", "自研-7b"},
        {"save with another model", R"({"apiKey":"sk-4","model":"m2","maxTokens":1024})", "m2"},
        {"save with a blank model", R"({"apiKey":"sk-4","model":" ","maxTokens":1024})", "Qwen3-235B-A22B"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.step);
        if (c.settings.empty()) {
            launch();
        } else {
            ASSERT_EQ(save(c.settings), "null");
        }
        EXPECT_EQ(loaded()["model"], c.model);
    }
    // The address and key of the hand-overs were taken all the same, and the tuning stayed until replaced.
    json::Json settings = loaded();
    EXPECT_EQ(settings["apiKey"], "sk-4");
    EXPECT_EQ(settings["maxTokens"], 1024);
    EXPECT_EQ(stored_row(), R"({"maxTokens":1024})");
}

// Whatever a later load could not read is refused when saved, so the page never shows "saved" for values
// that the next load silently resets; a refused save changes neither the credentials nor the row.
TEST_F(AiSettingsCommands, ASaveTheLoadCouldNotReadIsRefusedAndChangesNothing) {
    ASSERT_EQ(save(R"({"apiUrl":"http://gw.test","apiKey":"sk-1","maxTokens":77})"), "null");
    struct Case {
        std::string settings, error;
    };
    const std::string count = "必须是 0 到 4294967295 之间的整数";
    const std::vector<Case> cases = {
        {R"([{"apiKey":"sk-2"}])", "AI 设置必须是 JSON 对象"},
        {"null", "AI 设置必须是 JSON 对象"},
        {R"("text")", "AI 设置必须是 JSON 对象"},
        {R"({"apiKey":"sk-2","maxToken":8192})", "AI 设置中有无法识别的项“maxToken”"},
        {R"({"apiKey":"sk-2","最大令牌数量最大令牌数量最大令牌数量":1})",
         "AI 设置中有无法识别的项“最大令牌数量最大令牌…”"},
        {R"({"apiKey":"sk-2","temperature":"0.5"})", "AI 设置项“temperature”必须是数字"},
        {R"({"apiKey":"sk-2","temperature":null})", "AI 设置项“temperature”必须是数字"},
        {R"({"apiKey":"sk-2","maxTokens":4096.5})", "AI 设置项“maxTokens”" + count},
        {R"({"apiKey":"sk-2","maxTokens":4096.0})", "AI 设置项“maxTokens”" + count},
        {R"({"apiKey":"sk-2","maxToolRounds":-1})", "AI 设置项“maxToolRounds”" + count},
        {R"({"apiKey":"sk-2","maxChatMessages":4294967296})", "AI 设置项“maxChatMessages”" + count},
        {R"({"apiKey":"sk-2","maxChatMessages":null})", "AI 设置项“maxChatMessages”" + count},
        {R"({"apiKey":"sk-2","maxTokens":[8192]})", "AI 设置项“maxTokens”" + count},
        {R"({"apiKey":"sk-2","maxTokens":1,"temperature":)" + std::string(70'000, '1') + "}",
         "AI 设置过大：超过 65536 字节"},
        {"{", ""},
        {R"({"apiKey":"sk-2"} x)", ""},
        {"", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.settings.substr(0, 80));
        std::string answer = save(c.settings);
        if (c.error.empty()) {
            EXPECT_TRUE(answer.starts_with("error: ")) << answer;
        } else {
            EXPECT_EQ(answer, "error: " + c.error);
        }
        EXPECT_EQ(loaded()["apiKey"], "sk-1");
        EXPECT_EQ(stored_row(), R"({"maxTokens":77})");
    }
    // What the load reads is taken, credentials of any kind included (a non-text credential is no change).
    EXPECT_EQ(save(R"({"apiKey":5,"model":null,"temperature":1,"maxTokens":0,"maxToolRounds":4294967295})"),
              "null");
    EXPECT_EQ(loaded()["apiKey"], "sk-1");
    EXPECT_EQ(stored_row(), R"({"maxTokens":0,"maxToolRounds":4294967295,"temperature":1})");
}

// The key belongs to the login it was handed over in: a log-out or an expiry forgets it, and the settings
// commands answer only a live login.
TEST_F(AiSettingsCommands, TheKeyIsForgottenWhenTheLoginEnds) {
    const std::string hand_over = R"({"apiUrl":"http://gw.test/v1","apiKey":"sk-live","model":"m"})";
    const std::string not_logged_in = "error: " + std::string(access::kNotLoggedInText);
    for (std::string_view ending : {"log_out", "expiry"}) {
        SCOPED_TRACE(ending);
        ASSERT_EQ(save(hand_over), "null");
        ASSERT_EQ(loaded()["apiKey"], "sk-live");
        if (ending == "log_out") {
            ok("log_out");
            EXPECT_EQ(held_key(), "") << "forgotten at once, not at the next AI command";
        } else {
            clock_.advance(access::kLoginLifetimeMs + 1);
        }
        for (std::string_view command : {"ai_load_settings", "ai_test_connection"}) {
            auto answer = h_->call(command);
            EXPECT_EQ(answer ? answer->text : "error: " + answer.error(), not_logged_in) << command;
        }
        EXPECT_EQ(save(R"({"apiKey":"sk-stray","maxTokens":9})"), not_logged_in);
        EXPECT_EQ(stored_row(), "{}");
        EXPECT_EQ(held_key(), "");

        log_in();
        json::Json settings = loaded();
        EXPECT_EQ(settings["apiKey"], "") << "a new login starts without the old key";
        EXPECT_EQ(settings["apiUrl"], "http://gw.test/v1") << "the address is no secret";
    }
}

// Every AI command and both fix actions check the login themselves, before anything else: a login past its
// lifetime (an AI page left open, no status asked since) or ended by a log-out is refused, the key with it.
TEST_F(AiSettingsCommands, EveryAiCommandAndTheFixActionsNeedALiveLogin) {
    const std::string hand_over = R"({"apiUrl":"http://gw.test/v1","apiKey":"sk-live","model":"m"})";
    std::vector<std::string> gated = {"list_fix_actions", "apply_fix_action"};
    for (const auto* entry : h_->registry.commands())
        if (entry->name.starts_with("ai_") && entry->name != "ai_stop_diagnosis")
            gated.push_back(entry->name);
    for (std::string_view name :
         {"ai_chat", "ai_generate_plan", "ai_create_session", "ai_build_summary", "ai_list_sessions",
          "ai_update_plan", "ai_get_session", "ai_execute_diagnostics", "ai_analyze", "ai_test_connection",
          "ai_fetch_temp_token"})
        EXPECT_NE(std::ranges::find(gated, name), gated.end()) << name << " is not installed";
    ASSERT_NE(h_->registry.find("list_fix_actions"), nullptr);
    ASSERT_NE(h_->registry.find("apply_fix_action"), nullptr);

    for (const std::string& name : gated) {
        SCOPED_TRACE(name);
        // With a live login the command is let through (the missing arguments answer, if any).
        auto live = h_->call(name);
        EXPECT_TRUE(live || live.error() != access::kNotLoggedInText);
        for (std::string_view ending : {"expiry", "log_out"}) {
            SCOPED_TRACE(ending);
            ASSERT_EQ(save(hand_over), "null");
            if (ending == "expiry")
                clock_.advance(access::kLoginLifetimeMs + 1);
            else
                ok("log_out");
            auto answer = h_->call(name);
            ASSERT_FALSE(answer);
            EXPECT_EQ(answer.error(), access::kNotLoggedInText);
            EXPECT_EQ(held_key(), "") << "the key outlived the login";
            log_in();
        }
    }
    // A login at the very end of its lifetime still counts; the commands of the login itself are not held.
    ASSERT_EQ(save(hand_over), "null");
    clock_.advance(access::kLoginLifetimeMs);
    EXPECT_EQ(ok("ai_is_configured"), "true");
    clock_.advance(1);
    EXPECT_EQ(ok("get_login_status"), R"({"loggedIn":false,"operatorId":null,"loginAtMs":null,)"
                                      R"("expiresAtMs":null,"remember":null})");
}

// What a login started can be stopped after its end, so a stop is never held at the login's door.
TEST_F(AiSettingsCommands, AStopNeedsNoLogin) {
    for (std::string_view name : {"ai_stop_diagnosis", "stop_latency_test", "stop_route_trace",
                                  "stop_speed_test", "stop_route_probe", "stop_live_capture"})
        EXPECT_FALSE(ai::needs_login(name)) << name;
    EXPECT_TRUE(ai::needs_login("ai_chat"));
    ok("log_out");
    EXPECT_EQ(ok("ai_stop_diagnosis"), "null");
}

TEST_F(AiSettingsCommands, TheGatewayAddressComesFromTheSettings) {
    EXPECT_EQ(ok("ai_get_api_base_url"), R"("http://ai.example.test:8888/v1")");

    test_support::CommandHarness unset;
    json::Json operator_only{{"operator", deployment_["operator"]}};
    command::Setup setup{&operator_only, &clock_, dir_ / "unset"};
    ai::install(unset.registry, setup);
    access::install(unset.registry, setup);
    ASSERT_TRUE(unset.call("verify_login", R"({"username":"A1024","password":"pw"})"));
    auto answer = unset.call("ai_get_api_base_url");
    ASSERT_FALSE(answer.has_value());
    EXPECT_EQ(answer.error(), "\"aiGatewayHost\" is not set in pathlyra.json");
}

TEST(ServiceSettings, HostSettingsTakeAnOptionalPort) {
    struct Case {
        json::Json value;
        std::string address;  // empty: refused
    };
    const std::vector<Case> cases = {
        {"tokens.example.test", "http://tokens.example.test:18080"},
        {"10.0.0.8:9000", "http://10.0.0.8:9000"},
        {"[::1]", "http://[::1]:18080"},
        {"[::1]:7", "http://[::1]:7"},
        {"host:0", ""},
        {"host:65536", ""},
        {"host:", ""},
        {"http://host", ""},
        {"host/path", ""},
        {"user@host", ""},
        {"::1", ""},
        {"", ""},
        {18080, ""},
    };
    for (const auto& c : cases) {
        auto address = ai::http_address_from_host_setting(&c.value, "tokenServiceHost", 18080);
        EXPECT_EQ(address.value_or(""), c.address) << c.value.dump();
        if (!address) {
            EXPECT_NE(address.error().find("\"tokenServiceHost\""), std::string::npos);
        }
    }
    EXPECT_EQ(ai::http_address_from_host_setting(nullptr, "tokenServiceHost", 18080).error(),
              "\"tokenServiceHost\" is not set in pathlyra.json");
}

}  // namespace
