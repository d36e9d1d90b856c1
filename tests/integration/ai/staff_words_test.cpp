// Every failure a page can show of the history, through the real commands of every subsystem, when the
// history folder is read-only or its disk is full: the text is the staff's words, never the database's or
// a library's English, but where the AI sessions pass the store's own text on unchanged.
#include "support/staff_words.hpp"

#include <gtest/gtest.h>

#include "access/operator_login.hpp"
#include "ai/service/ai_secrets_state.hpp"
#include "app/subsystems.hpp"
#include "chat_service.hpp"
#include "store/ai_sessions.hpp"
#include "store/history_fault.hpp"
#include "support/broken_history.hpp"
#include "support/command_harness.hpp"
#include "unit/store/store_test_support.hpp"

namespace pathlyra::ai {
namespace {

namespace fs = std::filesystem;
using store::testing::kStartMs;
using test_support::BrokenHistory;

constexpr const char* kSessionId = "0f8fad5b-d9cb-469f-a165-70867728950e";

// A session with one message, stored while the file still takes writes.
void store_a_session(const fs::path& folder) {
    test_support::ManualClock clock(kStartMs);
    store::DataStoreState state((folder / "pathlyra.db").string(), clock);
    ASSERT_TRUE(store::insert_ai_session(state, kSessionId, "none", "normal", std::nullopt, std::nullopt));
    store::AiMessageRow message{kSessionId, "user", "线路怎么样", {}, {}, {}, {}, 0};
    ASSERT_TRUE(store::insert_ai_message(state, message));
}

// How a command tells a failure of the history: in words of the staff (no foreign words), in exactly the
// measuring pages' words for the fault, or with the store's own text unchanged.
enum class Told { in_staff_words, as_the_measuring_pages, by_the_store };

struct CommandCase {
    const char* name;
    std::string arguments;
    bool writes;  // must fail on a history that takes no writes
    Told told = Told::in_staff_words;
};

// What the store itself answers for the command's store operation on `state`; none for a command of many
// operations, whose text is then one of the store's own (no character of ours).
std::optional<std::string> store_text(std::string_view command, store::DataStoreState& state) {
    if (command == "ai_create_session")
        return store::insert_ai_session(state, "6b1d7e2a-0c4f-4e0b-9a51-3f2d8c7b6a10", "none", "normal", {},
                                        {})
            .error();
    if (command == "ai_list_sessions") return store::list_ai_sessions(state, 20, 0).error();
    if (command == "ai_get_session") return store::load_ai_session(state, kSessionId).error();
    if (command != "ai_chat") return std::nullopt;
    auto loaded = store::load_ai_session(state, kSessionId);
    if (!loaded) return loaded.error();
    return store::insert_ai_message(state, {kSessionId, "user", "线路怎么样", {}, {}, {}, {}, 0}).error();
}

const std::string kWindow =
    R"(,"startMs":)" + std::to_string(kStartMs - 3'600'000) + R"(,"endMs":)" + std::to_string(kStartMs);

const CommandCase kCommands[] = {
    {"ai_create_session", R"({"request":{"probePolicy":"none","scene":"normal"}})", true, Told::by_the_store},
    {"ai_list_sessions", R"({"limit":20,"offset":0})", false, Told::by_the_store},
    {"ai_get_session", std::string(R"({"sessionId":")") + kSessionId + R"("})", false, Told::by_the_store},
    {"ai_save_settings", R"({"settings":"{\"model\":\"m1\",\"temperature\":0.5}"})", true,
     Told::as_the_measuring_pages},
    {"ai_chat", std::string(R"({"sessionId":")") + kSessionId + R"(","userMessage":"线路怎么样"})", true,
     Told::by_the_store},
    {"ai_update_plan", std::string(R"({"sessionId":")") + kSessionId + R"(","planJson":"{\"tasks\":[]}"})",
     false, Told::by_the_store},
    {"ai_build_summary", std::string(R"({"sessionId":")") + kSessionId + R"(")" + kWindow + "}", false,
     Told::by_the_store},
    {"ai_stop_diagnosis", "{}", false, Told::by_the_store},
    {"ai_generate_plan", std::string(R"({"sessionId":")") + kSessionId + R"("})", false, Told::by_the_store},
    {"ai_execute_diagnostics", std::string(R"({"sessionId":")") + kSessionId + R"("})", false,
     Told::by_the_store},
    {"ai_analyze", std::string(R"({"sessionId":")") + kSessionId + R"("})", false, Told::by_the_store},
    {"start_resource_run", R"({"scene":"normal"})", false},
    {"finish_resource_run", "{}", false},
    {"set_data_persistence_settings",
     R"({"settings":{"liveWriteIntervalSec":10,"resourceWriteIntervalSec":6}})", true},
    {"db_clear_module", R"({"module":"speed"})", true},
    {"db_clear_all", "{}", true},
    {"run_data_retention_cleanup", "{}", false},
    {"set_live_preset_overrides", R"({"overrides":{"customProcessNames":{"douyin":["obs"]}}})", true},
    {"set_route_probe_settings",
     R"({"settings":{"target":"","destPort":63879,"srcPortStart":33434,"srcPortCount":8,"maxHops":30,)"
     R"("probesPerHop":3,"fastTimeoutMs":800,"lossThresholdPct":20,"perHopLatencyThresholdMs":100,)"
     R"("latencyRefMs":100,"alpha":0.6,"beta":0.4}})",
     true},
    {"get_resource_chart_data", R"({"sinceMs":0})", false},
    {"get_live_history", R"({"limit":10})", false},
};

struct FaultCase {
    const char* name;
    std::expected<BrokenHistory, std::string> (*make)(const fs::path&, const test_support::BeforeTheFault&);
    std::string_view words;
};

const FaultCase kFaults[] = {
    {"read-only folder", test_support::in_a_read_only_folder, store::kReadOnlyWords},
    {"full disk", test_support::on_a_full_disk, store::kDiskFullWords},
};

// The finder itself: the raw texts that reached pages before are found, the program's own names are not.
TEST(StaffWords, TheFinderTellsForeignRunsFromTheProgramsOwnNames) {
    const std::pair<std::string, std::vector<std::string>> cases[] = {
        {"failed to set journal_mode: disk I/O error", {"failed to set journal_mode disk I/O error"}},
        {"保存失败：attempt to write a readonly database", {"attempt to write a readonly database"}},
        {"光口质态接口返回 HTTP 502（网关错误）：502 Bad Gateway nginx", {"Bad Gateway nginx"}},
        {"java.lang.NullPointerException\n\tat com.x.Y.z(Y.java:42)",
         {"java.lang.NullPointerException at com.x.Y.z Y.java"}},
        {"光口质态接口返回 HTTP 404（未找到）：" + std::string(store::kDiskFullWords), {}},
        {"未配置光口质态服务器，请在 pathlyra.json 中设置 opticalServer", {}},
        {"AI 未配置，请先到设置里填写 API 地址和 API Key。", {}},
        {"HTTP error", {"HTTP error"}},
    };
    for (const auto& [text, runs] : cases) EXPECT_EQ(test_support::foreign_word_runs(text), runs) << text;
}

TEST(StaffWords, HistoryFailuresOfEveryPageHoldNoForeignWords) {
    testing::ChatService chat;
    for (const auto& fault : kFaults) {
        SCOPED_TRACE(fault.name);
        test_support::TempDir temp;
        auto broken = fault.make(temp.path(), store_a_session);
        if (!broken)
            GTEST_SKIP() << "cannot make the fault here (needs the right to mount): " << broken.error();

        test_support::TempDir config;
        json::Json deployment = json::Json::object();
        deployment["operator"] = access::operator_to_setting(*access::make_operator("A1024", "pw", 1000));
        test_support::ManualClock clock(kStartMs + 1000);
        command::Setup setup{&deployment, &clock, config.path()};
        test_support::CommandHarness harness;
        auto state =
            std::make_shared<store::DataStoreState>((broken->folder / "pathlyra.db").string(), clock);
        harness.states.add(state);
        app::install_subsystems(harness.registry, setup);
        ASSERT_EQ(harness.call("verify_login", R"({"username":"A1024","password":"pw"})")->text, "true");
        {
            auto held = harness.states.find<AiSecretsState>()->credentials.lock();
            (*held)->api_base_url = chat.base_url();
            (*held)->api_key = "key";
        }
        for (const auto& c : kCommands) {
            auto answer = harness.call(c.name, c.arguments);
            if (c.writes) {
                EXPECT_FALSE(answer) << c.name << " wrote to a history that takes no writes";
            }
            if (answer) continue;
            // The page's own sign of a session that is not there.
            if (answer.error() == store::kNoRowsText) continue;
            if (c.told == Told::by_the_store) {
                if (auto text = store_text(c.name, *state)) {
                    EXPECT_EQ(answer.error(), *text) << c.name;
                } else {
                    EXPECT_TRUE(
                        std::ranges::none_of(answer.error(), [](unsigned char b) { return b >= 0x80; }))
                        << c.name << ": " << answer.error();
                }
                continue;
            }
            if (c.told == Told::as_the_measuring_pages) {
                EXPECT_EQ(answer.error(), fault.words) << c.name;
            }
            EXPECT_EQ(test_support::foreign_word_runs(answer.error()), std::vector<std::string>{})
                << c.name << ": " << answer.error();
        }
    }
}

}  // namespace
}  // namespace pathlyra::ai
