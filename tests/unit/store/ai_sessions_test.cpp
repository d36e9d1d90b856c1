/*
 * Runs the AI session store against a SQLite database and reads back what each write left there.
 * Sessions are inserted first, since messages refer to them, then move through statuses until they
 * complete or fail. Timestamps come from a clock the tests move by hand, so times and sort order
 * are exact. Most checks go through the JSON form of the loaded rows, which also pins the key
 * names. Tests reuse the same ids, so each one relies on starting with an empty store.
 */
#include "store/ai_sessions.hpp"

#include <gtest/gtest.h>

#include "core/json/json.hpp"
#include "store_test_support.hpp"

namespace pathlyra::store::testing {
namespace {

using AiSessions = StoreTest;

// The values are matched to the row's fields by position, so a change in the field order must be
// repeated here. The optional fields between content and the final 0 stay null.
AiMessageRow message(std::string session, std::string role, std::string content) {
    return {std::move(session), std::move(role), std::move(content), std::nullopt,
            std::nullopt,       std::nullopt,    std::nullopt,       0};
}

TEST_F(AiSessions, NewSessionLoadsWithDefaultsAndCompletes) {
    ASSERT_TRUE(insert_ai_session(*state_, "s1", "smart", "live", kStartMs - 3'600'000, std::nullopt));
    auto loaded = load_ai_session(*state_, "s1");
    ASSERT_TRUE(loaded.has_value()) << loaded.error();
    // Comparing the whole text pins every default at once: a new session starts as "summarizing"
    // with 0 tokens, and unset fields appear as null instead of being left out.
    EXPECT_EQ(
        json::dump(json::to_value(*loaded)),
        "{\"messages\":[],\"session\":{\"completedAt\":null,\"createdAt\":" + std::to_string(kStartMs) +
            ",\"errorMessage\":null,\"id\":\"s1\",\"planJson\":null,\"probePolicy\":\"smart\",\"reportJson\":"
            "null,"
            "\"scene\":\"live\",\"status\":\"summarizing\",\"summaryJson\":null,\"timeRangeEndMs\":null,"
            "\"timeRangeStartMs\":" +
            std::to_string(kStartMs - 3'600'000) + ",\"totalTokensUsed\":0}}");
    // Moves the clock so that the completion time cannot be mistaken for the creation time.
    clock_.advance(500);
    ASSERT_TRUE(complete_ai_session(*state_, "s1", R"({"summary":"ok"})", 321));
    auto session = json::to_value(*load_ai_session(*state_, "s1"))["session"];
    EXPECT_EQ(session["status"], "completed");
    EXPECT_EQ(session["completedAt"], kStartMs + 500);
    EXPECT_EQ(session["totalTokensUsed"], 321);
    EXPECT_EQ(session["reportJson"], R"({"summary":"ok"})");
    // Loading an unknown id is an error, not an empty session.
    EXPECT_EQ(load_ai_session(*state_, "nope").error(), "Query returned no rows");
    // A second insert with the same id is refused and does not overwrite the first. Only "UNIQUE"
    // is searched for, as the rest of the message is the database's own wording.
    EXPECT_NE(
        insert_ai_session(*state_, "s1", "none", "normal", std::nullopt, std::nullopt).error().find("UNIQUE"),
        std::string::npos);
}

TEST_F(AiSessions, MessagesOfOneMillisecondKeepTheirStoredOrder) {
    ASSERT_TRUE(insert_ai_session(*state_, "s", "smart", "normal", std::nullopt, std::nullopt));
    // The clock then stands still, so b, c and d all share the time kStartMs + 10 and only their
    // insertion order can separate them.
    clock_.advance(10);
    ASSERT_TRUE(insert_ai_message(*state_, message("s", "user", "b")));
    ASSERT_TRUE(insert_ai_message(*state_, message("s", "assistant", "c")));
    // An earlier timestamp stored later still sorts first; equal timestamps keep insertion order.
    exec(
        "INSERT INTO ai_messages(session_id, role, content, tokens_used, created_at) VALUES ('s', 'tool', "
        "'a', 0, " +
        std::to_string(kStartMs) + ")");
    ASSERT_TRUE(insert_ai_message(*state_, message("s", "user", "d")));
    auto messages = json::to_value(*load_ai_session(*state_, "s"))["messages"];
    std::vector<std::string> order;
    for (const auto& m : messages) order.push_back(m["content"]);
    // The rows were stored as b, c, a, d. Sorting by time alone would put a first but leave the
    // order of the other three open.
    EXPECT_EQ(order, (std::vector<std::string>{"a", "b", "c", "d"}));
    EXPECT_TRUE(messages[1]["toolCallsJson"].is_null());
    // SQLite enforces foreign keys only on connections that switch them on, so this also shows
    // that the store does.
    EXPECT_EQ(insert_ai_message(*state_, message("missing", "user", "x")).error(),
              "FOREIGN KEY constraint failed");
}

TEST_F(AiSessions, UnreadableMessageFailsTheWholeLoad) {
    ASSERT_TRUE(insert_ai_session(*state_, "s", "smart", "normal", std::nullopt, std::nullopt));
    // Plain SQL is used to get text into a number column: SQLite keeps a text it cannot convert as
    // it is, so the mistake surfaces only on reading.
    exec(
        "INSERT INTO ai_messages(session_id, role, tokens_used, created_at) VALUES ('s', 'user', 'many', 1)");
    auto loaded = load_ai_session(*state_, "s");
    ASSERT_FALSE(loaded.has_value());
    // The error must name the column, so that the bad value can be found. The message is not
    // skipped and no partial session is returned.
    EXPECT_NE(loaded.error().find("tokens_used"), std::string::npos) << loaded.error();
}

TEST_F(AiSessions, AMessageWithoutATokenCountLoadsWithNull) {
    ASSERT_TRUE(insert_ai_session(*state_, "s", "smart", "normal", std::nullopt, std::nullopt));
    AiMessageRow row;
    row.session_id = "s";
    row.role = "assistant";
    row.tokens_used = std::nullopt;
    ASSERT_TRUE(insert_ai_message(*state_, row));
    auto loaded = load_ai_session(*state_, "s");
    ASSERT_TRUE(loaded) << loaded.error();
    // A missing count must come back empty and not as 0, which would claim that no tokens were
    // used.
    EXPECT_FALSE(loaded->messages[0].tokensUsed.has_value());
}

// The first final state wins. Later status changes and completions still report success but change
// nothing, so a caller learns the real state only by loading the session.
TEST_F(AiSessions, AFailedSessionStaysFailed) {
    ASSERT_TRUE(insert_ai_session(*state_, "s", "smart", "normal", std::nullopt, std::nullopt));
    ASSERT_TRUE(fail_ai_session(*state_, "s", "已停止"));
    ASSERT_TRUE(set_ai_session_status(*state_, "s", "planning"));
    ASSERT_TRUE(complete_ai_session(*state_, "s", "{}", 5));
    auto session = json::to_value(*load_ai_session(*state_, "s"))["session"];
    EXPECT_EQ(session["status"], "failed");
    EXPECT_EQ(session["errorMessage"], "已停止");
    // The late completion must not leave its report behind either.
    EXPECT_TRUE(session["reportJson"].is_null());
    // A finished session is not failed afterwards.
    ASSERT_TRUE(insert_ai_session(*state_, "done", "smart", "normal", std::nullopt, std::nullopt));
    ASSERT_TRUE(complete_ai_session(*state_, "done", "{}", 5));
    ASSERT_TRUE(fail_ai_session(*state_, "done", "已停止"));
    EXPECT_EQ(json::to_value(*load_ai_session(*state_, "done"))["session"]["status"], "completed");
}

TEST_F(AiSessions, ListIsNewestFirstPagedAndDigestsTheReport) {
    struct Stored {
        std::string id;
        std::optional<std::string> report;
    };
    const Stored stored[] = {{"plain", std::nullopt},
                             {"not-json", "{oops"},
                             {"scored", R"({"summary":"线路正常","overallScore":80})"},
                             {"wrong-types", R"({"summary":3,"overallScore":"80"})"},
                             {"array", "[1]"}};
    for (const auto& s : stored) {
        // Gives each session its own creation time; with equal times, newest first would not
        // settle the order.
        clock_.advance(1);
        ASSERT_TRUE(insert_ai_session(*state_, s.id, "smart", "normal", std::nullopt, std::nullopt));
        if (s.report) {
            // The field update stores the text without checking that it is JSON, which is how
            // "{oops" gets in.
            ASSERT_TRUE(update_ai_session_field(*state_, s.id, "report_json", *s.report));
        }
    }
    auto listed = list_ai_sessions(*state_, 20, 0);
    ASSERT_TRUE(listed.has_value()) << listed.error();
    const json::Json list = json::to_value(*listed);
    std::vector<std::string> ids;
    for (const auto& entry : list) ids.push_back(entry["id"]);
    EXPECT_EQ(ids, (std::vector<std::string>{"array", "wrong-types", "scored", "not-json", "plain"}));
    // The report holds the whole number 80, but the score is a floating-point value and is written
    // as 80.0.
    EXPECT_EQ(json::dump(list[2]["reportScore"]), "80.0");
    EXPECT_EQ(list[2]["reportSummary"], "线路正常");
    // Missing, malformed or wrongly typed reports leave both digest fields null. One bad report
    // must not make the whole list fail.
    for (int i : {0, 1, 3, 4}) {
        EXPECT_TRUE(list[i]["reportSummary"].is_null() && list[i]["reportScore"].is_null()) << ids[i];
    }
    // A limit of 2 after skipping 1 passes over "array" and gives "wrong-types" and "scored".
    EXPECT_EQ(list_ai_sessions(*state_, 2, 1)->size(), 2u);
    EXPECT_EQ((*list_ai_sessions(*state_, 2, 1))[0].id, "wrong-types");
    // A limit of 0 means no rows, not all rows; an offset equal to the five stored sessions is
    // past the end and gives an empty list, not an error.
    EXPECT_TRUE(list_ai_sessions(*state_, 0, 0)->empty());
    EXPECT_TRUE(list_ai_sessions(*state_, 20, 5)->empty());
}

// A status or policy the program never writes (a damaged or foreign file) fails the read and names the
// column, in the session and in the list alike.
TEST_F(AiSessions, UndeclaredStatusOrPolicyFailsTheRead) {
    ASSERT_TRUE(insert_ai_session(*state_, "s", "smart", "normal", std::nullopt, std::nullopt));
    // Writing accepts any status text; it is checked only when the row is read. One such row is
    // enough to fail the whole list.
    ASSERT_TRUE(set_ai_session_status(*state_, "s", "any text"));
    EXPECT_EQ(load_ai_session(*state_, "s").error(), "unknown SessionStatus 'any text' in column 2");
    EXPECT_EQ(list_ai_sessions(*state_, 20, 0).error(), "unknown SessionStatus 'any text' in column 2");
    // Policy names are matched with their letter case, so "Smart" is not "smart". The bad row "s"
    // is still stored but does not affect loading "p" alone.
    ASSERT_TRUE(insert_ai_session(*state_, "p", "Smart", "normal", std::nullopt, std::nullopt));
    EXPECT_EQ(load_ai_session(*state_, "p").error(), "unknown ProbePolicy 'Smart' in column 1");
}

// Only five column names reach the statement text; anything else is refused before the database opens.
TEST_F(AiSessions, FieldUpdateAcceptsOnlyTheFiveColumns) {
    ASSERT_TRUE(insert_ai_session(*state_, "s", "smart", "normal", std::nullopt, std::nullopt));
    // The third name would set a second column if it were pasted into the statement. Upper case is
    // refused too, although SQLite itself ignores case in column names.
    for (std::string bad : {"status", "PLAN_JSON", "plan_json = 'x', status", "id", ""}) {
        EXPECT_EQ(update_ai_session_field(*state_, "s", bad, "x").error(),
                  "update_ai_session_field: unknown field '" + bad + "'");
    }
    EXPECT_EQ(json::to_value(*load_ai_session(*state_, "s"))["session"]["status"], "summarizing");
    // The value is passed as text for every column, yet the token count reads back as a number.
    // JSON columns come back as the stored text, not as nested objects.
    ASSERT_TRUE(update_ai_session_field(*state_, "s", "total_tokens_used", "1234"));
    ASSERT_TRUE(update_ai_session_field(*state_, "s", "summary_json", R"({"a":1})"));
    ASSERT_TRUE(set_ai_session_status(*state_, "s", "analyzing"));
    auto session = json::to_value(*load_ai_session(*state_, "s"))["session"];
    EXPECT_EQ(session["totalTokensUsed"], 1234);
    EXPECT_EQ(session["summaryJson"], R"({"a":1})");
    EXPECT_EQ(session["status"], "analyzing");
    // An update that matches no row is no error in SQL, so these writes succeed for an unknown
    // session, while loading one fails.
    EXPECT_TRUE(update_ai_session_field(*state_, "missing", "plan_json", "x").has_value());
    EXPECT_TRUE(complete_ai_session(*state_, "missing", "{}", 1).has_value());
}

}  // namespace
}  // namespace pathlyra::store::testing
