// The AI settings commands over a real history store: tuning values stored, credentials in memory only.
#include "ai/ai_settings.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ai/install.hpp"
#include "ai/service_settings.hpp"
#include "core/json/json.hpp"
#include "store/history_db.hpp"
#include "store/settings.hpp"
#include "store/store_startup.hpp"
#include "support/command_harness.hpp"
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
        h_.states.add(store_);
        ai::install(h_.registry, command::Setup{&deployment_});
    }
    std::string ok(std::string_view name, std::string_view args = "{}") {
        auto answer = h_.call(name, args);
        EXPECT_TRUE(answer.has_value()) << name << ": " << answer.error();
        return answer ? answer->text : "";
    }
    std::string save(std::string_view settings) {
        auto answer = h_.call_with("ai_save_settings", json::Json{{"settings", std::string(settings)}});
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

    test_support::TempDir dir_;
    json::Json deployment_ = json::Json{{"aiGatewayHost", "ai.example.test"}};
    std::shared_ptr<store::DataStoreState> store_;
    test_support::CommandHarness h_;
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
    save("{\"apiUrl\":\" \\u3000http://gw.test/v1\\t\",\"apiKey\":\"\\u3000sk-1 \",\"model\":\" m \"}");
    json::Json settings = loaded();
    EXPECT_EQ(settings["apiUrl"], "http://gw.test/v1");
    EXPECT_EQ(settings["apiKey"], "sk-1");
    EXPECT_EQ(settings["model"], "m");

    save(R"({"apiKey":null,"model":"　"})");
    settings = loaded();
    EXPECT_EQ(settings["apiKey"], "sk-1") << "null leaves the key";
    EXPECT_EQ(settings["model"], "Qwen3-235B-A22B") << "a blank model is the default one";
    EXPECT_EQ(ok("ai_is_configured"), "true");

    save(R"({"apiKey":""})");
    EXPECT_EQ(loaded()["apiKey"], "");
    EXPECT_EQ(ok("ai_is_configured"), "false");

    save(R"({"apiUrl":" ","apiKey":"　"})");
    EXPECT_EQ(ok("ai_is_configured"), "false") << "white space only is not configured";
}

TEST_F(AiSettingsCommands, OtherValuesAreStoredAsTheyAreAndBrokenTextChangesNothing) {
    save(R"({"apiUrl":"http://gw.test","apiKey":"sk-1","maxTokens":77})");
    EXPECT_EQ(save(R"([{"apiKey":"sk-2"}])"), "null");
    EXPECT_EQ(loaded()["apiKey"], "sk-1");
    EXPECT_EQ(stored_row(), R"([{"apiKey":"sk-2"}])");
    EXPECT_EQ(loaded()["maxTokens"], 4096);

    save(R"({"maxTokens":77})");
    for (std::string_view broken : {"{", R"({"apiKey":"sk-3"} x)", ""}) {
        EXPECT_TRUE(save(broken).starts_with("error: ")) << broken;
        EXPECT_EQ(loaded()["apiKey"], "sk-1") << broken;
        EXPECT_EQ(stored_row(), R"({"maxTokens":77})") << broken;
    }
}

TEST_F(AiSettingsCommands, TheGatewayAddressComesFromTheSettings) {
    EXPECT_EQ(ok("ai_get_api_base_url"), R"("http://ai.example.test:8888/v1")");

    test_support::CommandHarness unset;
    ai::install(unset.registry, {});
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
