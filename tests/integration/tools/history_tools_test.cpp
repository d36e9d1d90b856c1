// The history tools on a real history file: windows, limits, unreadable rows and the answers' exact text.
#include "ai/tools/history_tools.hpp"

#include <gtest/gtest.h>

#include "core/event_bus.hpp"
#include "core/json/json.hpp"
#include "core/task_pool.hpp"
#include "unit/store/store_test_support.hpp"

namespace pathlyra::ai::tools {
namespace {

// Rows go into the history store through raw SQL, and tool calls go by name with JSON arguments
// through the same dispatch, so these tests cover argument parsing, the query and the shape of the
// answer together. The base fixture gives the store and exec; call turns each answer into text,
// which is often compared whole, so that a changed key, null or number format shows. Rows that
// belong to a run need that run inserted first. A derived fixture adds snapshots and their streams
// for the live history.
class HistoryTools : public store::testing::StoreTest {
  public:
    void SetUp() override {
        StoreTest::SetUp();
        registry_ = build_tool_registry();
    }
    // The id is pasted into the SQL between quotes, so it must not hold a quote itself. Tests
    // insert the run before the rows that carry its id as run_id.
    void run(const std::string& id) {
        exec("INSERT INTO collection_runs (id, module, scene, trigger, status, started_at_ms) VALUES ('" +
             id + "', 'm', 'normal', 't', 'done', 0)");
    }
    // Events, states and pool are new for each call, so only the store and the registry carry over
    // from one call to the next. The arguments must be valid JSON, since the parse result is
    // dereferenced unchecked.
    Result<std::string> call(std::string_view name, std::string_view args) {
        EventBus events;
        command::StateRegistry states;
        TaskPool pool{TaskPool::Limits{.workers = 1}};
        ToolContext context{command::Handle(events, states, pool), *state_, "s1", "normal"};
        auto result = dispatch_tool_call(registry_, name, *json::parse(args), context);
        // A tool's failure stays a failed Result here, so a test can tell it from an answer that
        // merely holds an "error" key.
        if (!result) return fail(result.error());
        return json::dump(*result);
    }
    ToolRegistry registry_;
};

TEST_F(HistoryTools, QueryMetricsReturnsTheOldestRowsOfTheWindow) {
    run("r");
    // The window 10 to 20 holds two of these rows and the limit of 1 keeps the one at 10. Its
    // memory_used_pct is not stored but worked out: 4096 of 16384 is 25.0. The other two rows have
    // a memory total of 0, which leaves that share without a divisor.
    exec(
        "INSERT INTO resource_samples (run_id, ts_ms, cpu_overall_pct, memory_used_mb, memory_total_mb, "
        "disk_used_gb, disk_total_gb, net_rx_bps, net_tx_bps) VALUES ('r', 10, 12.5, 4096, 16384, 1, 2, 3, "
        "4), "
        "('r', 20, 1, 5, 0, 1, 2, 3, 4), ('r', 30, 1, 5, 0, 1, 2, 3, 4)");
    // Jitter and latency are not given and the upload is NULL; all three must come back as null,
    // not as 0.
    exec(
        "INSERT INTO speed_results (run_id, ts_ms, download_mbps, upload_mbps) VALUES ('r', 5, 93.45, NULL)");
    struct Case {
        std::string args, answer;
    };
    // In turn: both bounds included and the limit applied; no bounds, which gives 0 up to the
    // largest signed 64-bit value; a type in the wrong case, answered with an error text inside a
    // successful answer; wrongly typed values, where the number 7 falls back to latency and the
    // fractional 1.7e12 to a start of 0; and a window that ends before it starts, which is empty
    // but echoes its bounds.
    const Case cases[] = {
        {R"({"metric_type":"resource","start_ms":10,"end_ms":20,"limit":1})",
         R"({"actual_granularity":"raw","data":[{"cpu_overall_pct":12.5,"disk_total_gb":2.0,"disk_used_gb":1.0,)"
         R"("memory_total_mb":16384,"memory_used_mb":4096,"memory_used_pct":25.0,"net_rx_bps":3,"net_tx_bps":4,)"
         R"("ts_ms":10}],"end_ms":20,"metric_type":"resource","returned_count":1,"start_ms":10,)"
         R"("table":"resource_samples"})"},
        {R"({"metric_type":"speed"})",
         R"({"actual_granularity":"raw","data":[{"download_mbps":93.45,"jitter_ms":null,"latency_ms":null,)"
         R"("ts_ms":5,"upload_mbps":null}],"end_ms":9223372036854775807,"metric_type":"speed",)"
         R"("returned_count":1,"start_ms":0,"table":"speed_results"})"},
        {R"({"metric_type":"Latency"})", R"({"data":[],"error":"unsupported metric_type"})"},
        {R"({"metric_type":7,"start_ms":1.7e12,"limit":-1})",
         R"({"actual_granularity":"raw","data":[],"end_ms":9223372036854775807,"metric_type":"latency",)"
         R"("returned_count":0,"start_ms":0,"table":"latency_samples"})"},
        {R"({"metric_type":"resource","start_ms":20,"end_ms":10})",
         R"({"actual_granularity":"raw","data":[],"end_ms":10,"metric_type":"resource","returned_count":0,)"
         R"("start_ms":20,"table":"resource_samples"})"},
    };
    for (const auto& c : cases) EXPECT_EQ(call("query_metrics", c.args), c.answer) << c.args;
    // A limit beyond the signed range is bound as its largest value.
    EXPECT_TRUE(call("query_metrics", R"({"metric_type":"resource","limit":18446744073709551615})"));
}

// Every row of the window reaches the model with its status, within the limit: a site that lost every
// request (status "error", also an earlier release's row of a site to which nothing was sent) and one to
// which no request was sent (status "unmeasured": a refused host, or an earlier build's name that did not
// resolve).
TEST_F(HistoryTools, QueryMetricsReturnsEveryLatencyRowWithItsStatus) {
    run("r");
    // Two targets share the times 10 and 20, so the expected order also fixes how ties come out:
    // in the order of insertion. The last row lies beyond the limit of 3 used below.
    exec(
        "INSERT INTO latency_samples (run_id, ts_ms, target, latency_ms, packet_loss_pct, jitter_ms, status) "
        "VALUES ('r', 10, 'nx.test', 0, 100, 0, 'unmeasured'), ('r', 10, 'good.test', 21.5, 0, 1.5, 'ok'), "
        "('r', 20, '10.9.9.9', 0, 100, 0, 'error'), ('r', 20, 'good.test', 23.5, 10, 2.5, NULL), "
        "('r', 30, 'nx.test', 0, 100, 0, 'unmeasured')");
    const std::string nx10 =
        R"({"jitter_ms":0.0,"latency_ms":0.0,"packet_loss_pct":100.0,"status":"unmeasured","target":"nx.test",)"
        R"("ts_ms":10})";
    const std::string good10 =
        R"({"jitter_ms":1.5,"latency_ms":21.5,"packet_loss_pct":0.0,"status":"ok","target":"good.test","ts_ms":10})";
    const std::string lost20 =
        R"({"jitter_ms":0.0,"latency_ms":0.0,"packet_loss_pct":100.0,"status":"error","target":"10.9.9.9",)"
        R"("ts_ms":20})";
    EXPECT_EQ(call("query_metrics", R"({"metric_type":"latency","limit":3})"),
              R"({"actual_granularity":"raw","data":[)" + nx10 + "," + good10 + "," + lost20 +
                  R"(],"end_ms":9223372036854775807,"metric_type":"latency","returned_count":3,"start_ms":0,)"
                  R"("table":"latency_samples"})");
    // Start and end are both 20 and still match, so both bounds are inclusive. A status stored as
    // NULL is passed on as null rather than replaced by a guess.
    EXPECT_EQ(
        call("query_metrics", R"({"metric_type":"latency","start_ms":20,"end_ms":20})"),
        R"({"actual_granularity":"raw","data":[)" + lost20 +
            R"(,{"jitter_ms":2.5,"latency_ms":23.5,"packet_loss_pct":10.0,"status":null,"target":"good.test",)"
            R"("ts_ms":20}],"end_ms":20,"metric_type":"latency","returned_count":2,"start_ms":20,)"
            R"("table":"latency_samples"})");
}

TEST_F(HistoryTools, TraceHistoryMergesBothKindsNewestFirstAndSkipsUnreadableRows) {
    for (int i = 1; i <= 5; ++i) run("f" + std::to_string(i)), run("p" + std::to_string(i));
    // The row at 300 has neither hops nor duration and is still readable: its nulls go into the
    // answer.
    exec(
        "INSERT INTO route_trace_results (run_id, ts_ms, target, total_hops, reached, duration_ms) VALUES "
        "('f1', 100, 'a.example', 7, 1, 900), ('f2', 300, 'a.example', NULL, 0, NULL), "
        "('f3', 200, 'b.example', 3, 1, 10)");
    // The first row lacks only its average score, which may be null. The second has no
    // paths_count, and that makes the whole row unreadable.
    exec(
        "INSERT INTO route_probe_results (run_id, ts_ms, target, dest_ip, paths_count, unique_paths, "
        "avg_quality_score, min_quality_score, stable_paths, unstable_paths, reached, paths_json) VALUES "
        "('p1', 300, 'a.example', '192.0.2.1', 4, 2, NULL, 61, 3, 1, 1, '[]'), "
        "('p2', 250, 'a.example', NULL, NULL, 2, 1, 1, 1, 1, 0, '[]')");
    // The target is trimmed before it filters and is echoed trimmed. Three readable rows match, at
    // 300, 300 and 100; the limit of 2 drops the oldest, and at equal times the fast trace comes
    // before the precise one.
    EXPECT_EQ(call("query_trace_history", R"({"target":"  a.example ","limit":2})"),
              R"({"data":[{"duration_ms":null,"mode":"fast","reached":false,"target":"a.example",)"
              R"("total_hops":null,"ts_ms":300},{"avg_quality_score":null,"dest_ip":"192.0.2.1",)"
              R"("min_quality_score":61.0,"mode":"precise","paths_count":4,"reached":true,"stable_paths":3,)"
              R"("target":"a.example","ts_ms":300,"unique_paths":2,"unstable_paths":1}],)"
              R"("end_ms":9223372036854775807,"mode":"all","returned_count":2,"start_ms":0,)"
              R"("table":"route_trace_results + route_probe_results","target_filter":"a.example"})");
    auto precise = json::Json::parse(*call("query_trace_history", R"({"mode":"precise"})"));
    EXPECT_EQ(precise["returned_count"], 1);  // the row without paths_count is left out
    // The blank target means no filter, so the count of 0 comes from the mode alone: it is matched
    // by exact case, and an unknown one is echoed with no rows instead of failing.
    auto other = json::Json::parse(*call("query_trace_history", R"({"mode":"FAST","target":"  "})"));
    EXPECT_EQ(other["returned_count"], 0);
    EXPECT_EQ(other["mode"], "FAST");
    EXPECT_TRUE(other["target_filter"].is_null());
}

TEST_F(HistoryTools, OpticalHistoryKeepsErrorsAndNulls) {
    // SQLite keeps 'x' as text in the time column, and it ranks text above integers. Were the row
    // not left out, it would come first in a newest-first answer.
    exec(
        "INSERT INTO optical_results (ts_ms, status, error_code, error_message, raw_json) VALUES "
        "(10, 'failed', 'E1', '查询失败', '{}'), ('x', 'ok', NULL, NULL, '{}')");
    exec(
        "INSERT INTO optical_results (ts_ms, status, optical_power_rx, raw_json) VALUES (5, 'ok', -18, "
        "'{}')");
    // A limit of 0 acts as 1: two rows are readable, at 10 and 5, and only the newer is returned.
    // The failed measurement keeps its code and message, and what it did not measure is null.
    EXPECT_EQ(
        call("query_optical_history", R"({"limit":0})"),
        R"({"data":[{"attenuation_down_db":null,"attenuation_up_db":null,"error_code":"E1",)"
        R"("error_message":"查询失败","optical_power_rx":null,"optical_power_tx":null,"rate_down_mbps":null,)"
        R"("rate_up_mbps":null,"status":"failed","ts_ms":10}],"end_ms":9223372036854775807,)"
        R"("returned_count":1,"start_ms":0,"table":"optical_results"})");
    auto all = json::Json::parse(*call("query_optical_history", "{}"));
    EXPECT_EQ(all["returned_count"], 2);  // the row whose time is text is left out
}

// Adds the two levels of live history: a snapshot, and the stream rows that point to it by
// snapshot_id. Tests must insert the run 'r' before the first snapshot.
class LiveHistory : public HistoryTools {
  public:
    // The stored totals are 0 on purpose, so a total other than 0 in an answer must have been
    // worked out from the stream rows.
    std::int64_t snapshot(std::int64_t ts) {
        exec(
            "INSERT INTO live_snapshots (run_id, ts_ms, total_bitrate_kbps, active_target_count) VALUES "
            "('r', " +
            std::to_string(ts) + ", 0, 0)");
        // The row just inserted has the highest id, which metric then needs as its snapshot.
        return integer("SELECT MAX(id) FROM live_snapshots");
    }
    // The domain is pasted in as an SQL expression, so the caller writes its own quotes and can
    // also pass NULL or a CAST. Address and protocol are fixed, which leaves domain and port to
    // tell streams apart.
    void metric(std::int64_t snapshot, const std::string& domain, int port, double kbps, int upload) {
        exec(
            "INSERT INTO live_stream_metrics (snapshot_id, domain, ip, port, protocol, bitrate_kbps, "
            "stability_pct, duration_secs, total_packets, total_bytes, is_upload) VALUES (" +
            std::to_string(snapshot) + ", " + domain + ", '198.51.100.7', " + std::to_string(port) +
            ", 'RTMP', " + std::to_string(kbps) + ", 99, 1, 1, 1, " + std::to_string(upload) + ")");
    }
};

TEST_F(LiveHistory, PushStreamsAreChosenOverTheWholeWindow) {
    run("r");
    auto first = snapshot(100);
    auto second = snapshot(200);
    // One stream (missing and empty domain together) averages 1500 kbps with one upload row; a download
    // of the same size is no push stream.
    metric(first, "NULL", 1935, 2500, 1);
    metric(second, "''", 1935, 500, 0);
    metric(second, "'cdn.example'", 443, 5000, 0);
    auto answer = json::Json::parse(*call("query_live_history", R"({"include_streams":true})"));
    EXPECT_EQ(answer["snapshots_count"], 2);
    // Newest first, so index 0 is the snapshot at 200. Its total is 500.0 with one active target:
    // the row of 500 counts although it is not marked as upload itself, because its stream was
    // chosen over both snapshots, while the download of 5000 is left out.
    EXPECT_EQ(json::dump(answer["snapshots"][0]),
              R"({"active_target_count":1,"id":)" + std::to_string(second) +
                  R"(,"run_id":"r","total_bitrate_kbps":500.0,"ts_ms":200})");
    ASSERT_EQ(answer["streams"].size(), 2u);
    std::set<std::string> domains;
    // Dumping the value keeps a null domain apart from an empty one. The two are grouped as one
    // stream, yet each row reports what was stored.
    for (const auto& stream : answer["streams"]) domains.insert(json::dump(stream["domain"]));
    EXPECT_EQ(domains, (std::set<std::string>{"null", "\"\""}));

    // The text "true" is not a boolean and does not switch the streams on; they are null then, not
    // an empty list. The start of 150 leaves only the snapshot at 200.
    auto no_streams =
        json::Json::parse(*call("query_live_history", R"({"include_streams":"true","start_ms":150})"));
    EXPECT_TRUE(no_streams["streams"].is_null());
    EXPECT_EQ(no_streams["snapshots_count"], 1);
}

// A domain stored from captured bytes that are not UTF-8 keeps its row, with U+FFFD where the bytes were.
TEST_F(LiveHistory, ADomainThatIsNotUtf8KeepsItsRowMended) {
    run("r");
    auto only = snapshot(100);
    // The cast stores the bytes as text without checking them. FF can occur nowhere in UTF-8, so
    // that one byte becomes U+FFFD while "cd" and ".example" around it survive.
    metric(only, "CAST(X'6364FF2E6578616D706C65' AS TEXT)", 1935, 2500, 1);
    // A sound row in the same snapshot shows that the broken one does not spoil its neighbours.
    metric(only, "'push.example'", 1936, 2500, 1);
    auto answer = json::Json::parse(*call("query_live_history", R"({"include_streams":true})"));
    ASSERT_EQ(answer["streams"].size(), 2u) << json::dump(answer);
    std::set<std::string> domains;
    for (const auto& stream : answer["streams"]) domains.insert(stream["domain"].get<std::string>());
    EXPECT_EQ(domains, (std::set<std::string>{"cd\xEF\xBF\xBD.example", "push.example"}));
}

TEST_F(LiveHistory, MoreSnapshotsThanParametersFailWithTheDatabasesText) {
    run("r");
    // This makes 32767 snapshots, one more than the 32766 parameters SQLite accepts by default.
    // The limit of 40000 below lies above that, so it does not cut the number down.
    exec(
        "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 32767) "
        "INSERT INTO live_snapshots (run_id, ts_ms, total_bitrate_kbps, active_target_count) SELECT 'r', i, "
        "0, 0 FROM n");
    // The database's message must reach the caller unchanged as a failure, not as an answer with
    // fewer streams.
    EXPECT_EQ(call("query_live_history", R"({"limit":40000,"include_streams":true})"),
              fail(std::string("variable number must be between ?1 and ?32766")));
    // The same snapshots without streams are answered, which ties the failure to the lookup of the
    // streams.
    EXPECT_TRUE(call("query_live_history", R"({"limit":40000})"));
}

}  // namespace
}  // namespace pathlyra::ai::tools
