// Each writer's rows read back whole, column by column with their stored types. Every value of a call is
// distinct, so that two swapped bindings cannot pass.
#include <gtest/gtest.h>

#include <functional>
#include <map>

#include "store/route_writers.hpp"
#include "store/runs.hpp"
#include "store/sample_writers.hpp"
#include "store_test_support.hpp"
#include "support/sqlite_rows.hpp"

namespace pathlyra::store::testing {
namespace {

using test_support::StoredRow;

// Expected cells carry their type in their spelling: text in quotes, numbers and NULL bare. A
// number stored as text would read '1' and not match 1. Quotes inside the value are not escaped.
std::string text(const std::string& value) {
    return "'" + value + "'";
}
std::string number(std::int64_t value) {
    return std::to_string(value);
}

// The store's clock starts at kStartMs and no case moves it, so this is the time of whatever a
// writer stamps itself. It has to stand above kCases, which uses it while being initialised.
const std::string kNow = number(kStartMs);

// `write` returns void because gtest's ASSERT macros need that. `tables` maps a table's name to
// all the rows it must hold afterwards, in order.
struct WriterCase {
    std::string name;
    std::function<void(DataStoreState&)> write;
    std::map<std::string, std::vector<StoredRow>> tables;
};

// The first five values are quoted here, but started, ended, config and error are taken as they
// are. Callers pass a bare number or NULL for these, or wrap the value with text() themselves.
StoredRow run_row(const std::string& id, const std::string& module, const std::string& scene,
                  const std::string& trigger, const std::string& status, const std::string& started,
                  const std::string& ended, const std::string& config, const std::string& error) {
    return {{"id", text(id)},           {"module", text(module)}, {"scene", text(scene)},
            {"trigger", text(trigger)}, {"status", text(status)}, {"started_at_ms", started},
            {"ended_at_ms", ended},     {"config_json", config},  {"error_text", error}};
}

// Both starts lie before the clock's time, so a route writer that used the clock in place of the
// outcome's own times would fail the comparison.
const std::int64_t kTraceStart = kStartMs - 60'000;
const std::int64_t kProbeStart = kStartMs - 30'000;

// Each case starts with a new database, which is why row ids begin at 1 and the run ids end in _1.
// Fractions such as 95.25 and 1.125 are exact in binary, so they read back with the same digits.
const std::vector<WriterCase> kCases = {
    {"Speed",
     [](DataStoreState& state) {
         // The scene goes in as "Live" and is expected as 'live' in the run. The run is completed
         // at once, with the clock's time as both start and end.
         auto saved = save_speed_result(state, "Live", {95.25, 31.5, 12.75, 1.125});
         ASSERT_TRUE(saved.has_value()) << saved.error();
     },
     {{"collection_runs",
       {run_row("run_speed_" + kNow + "_1", "speed", "live", "module_poll", "completed", kNow, kNow, "NULL",
                "NULL")}},
      {"speed_results",
       {{{"id", "1"},
         {"run_id", text("run_speed_" + kNow + "_1")},
         {"ts_ms", kNow},
         {"target", "NULL"},
         {"download_mbps", "95.25"},
         {"upload_mbps", "31.5"},
         {"latency_ms", "12.75"},
         {"jitter_ms", "1.125"},
         {"raw_json",
          text(R"({"download_mbps":95.25,"upload_mbps":31.5,"latency_ms":12.75,"jitter_ms":1.125})")}}}}}},
    {"Latency",
     [](DataStoreState& state) {
         // One call makes one run for both sites. A loss of 100.0 gives the first row the status
         // 'error' and 0.5 gives the second 'ok', while the run itself is completed either way.
         // The site names and the values 10.5, 14.5, 18.5 and 22.5 have no column in the expected
         // rows.
         std::vector<records::LatencySiteResult> sites = {
             {"Site A", "a.test", 12.5, 10.5, 14.5, 1.25, 100.0, std::nullopt},
             {"Site B", "b.test", 20.5, 18.5, 22.5, 2.75, 0.5, 3.75}};
         auto saved = save_latency_samples(state, "normal", sites);
         ASSERT_TRUE(saved.has_value()) << saved.error();
     },
     {{"collection_runs",
       {run_row("run_latency_" + kNow + "_1", "latency", "normal", "module_poll", "completed", kNow, kNow,
                "NULL", "NULL")}},
      {"latency_samples",
       {{{"id", "1"},
         {"run_id", text("run_latency_" + kNow + "_1")},
         {"ts_ms", kNow},
         {"scene", text("normal")},
         {"target", text("a.test")},
         {"latency_ms", "12.5"},
         {"jitter_ms", "1.25"},
         {"packet_loss_pct", "100.0"},
         {"dns_ms", "NULL"},
         {"status", text("error")}},
        {{"id", "2"},
         {"run_id", text("run_latency_" + kNow + "_1")},
         {"ts_ms", kNow},
         {"scene", text("normal")},
         {"target", text("b.test")},
         {"latency_ms", "20.5"},
         {"jitter_ms", "2.75"},
         {"packet_loss_pct", "0.5"},
         {"dns_ms", "3.75"},
         {"status", text("ok")}}}}}},
    {"LiveSnapshot",
     [](DataStoreState& state) {
         // The run must exist before the snapshot, which is saved under its id. Saving does not
         // complete it: the status stays 'running', although ended_at_ms is already expected to
         // hold the clock's time.
         auto run = create_live_run(state, "live");
         ASSERT_TRUE(run.has_value()) << run.error();
         // The snapshot's time is 500 ms before the clock's, so the two cannot be mixed up. Its
         // total of 5000.5 is stored as given: the streams below add up to 2500.5 + 700.5 = 3201.
         LiveSnapshotRow snapshot{kStartMs - 500, 5000.5, 2, {}};
         snapshot.streams.push_back({"cdn.test", "10.0.0.1", 1935, "RTMP", 2500.5, 0.25, 0.75, 99.5, 20.125,
                                     3.5, 60.25, 1000, 2000000, true});
         // The counterpart of the first stream: each optional value is missing and must be stored
         // as NULL, not as 0, and is_upload is false, stored as 0.
         snapshot.streams.push_back({std::nullopt, "10.0.0.2", 443, "QUIC", 700.5, std::nullopt, std::nullopt,
                                     98.5, std::nullopt, std::nullopt, 30.75, 3000, 4000000, false});
         auto saved = save_live_snapshot(state, *run, snapshot);
         ASSERT_TRUE(saved.has_value()) << saved.error();
     },
     {{"collection_runs",
       {run_row("run_live_" + kNow + "_1", "live", "live", "user_start", "running", kNow, kNow, "NULL",
                "NULL")}},
      {"live_snapshots",
       {{{"id", "1"},
         {"run_id", text("run_live_" + kNow + "_1")},
         {"ts_ms", number(kStartMs - 500)},
         {"total_bitrate_kbps", "5000.5"},
         {"active_target_count", "2"},
         {"interface_name", "NULL"},
         {"targets_json", "NULL"}}}},
      {"live_stream_metrics",
       {{{"id", "1"},
         {"snapshot_id", "1"},
         {"domain", text("cdn.test")},
         {"ip", text("10.0.0.1")},
         {"port", "1935"},
         {"protocol", text("RTMP")},
         {"bitrate_kbps", "2500.5"},
         {"tcp_retrans_pct", "0.25"},
         {"udp_loss_pct", "0.75"},
         {"stability_pct", "99.5"},
         {"rtt_ms", "20.125"},
         {"jitter_ms", "3.5"},
         {"duration_secs", "60.25"},
         {"total_packets", "1000"},
         {"total_bytes", "2000000"},
         {"is_upload", "1"}},
        {{"id", "2"},
         {"snapshot_id", "1"},
         {"domain", "NULL"},
         {"ip", text("10.0.0.2")},
         {"port", "443"},
         {"protocol", text("QUIC")},
         {"bitrate_kbps", "700.5"},
         {"tcp_retrans_pct", "NULL"},
         {"udp_loss_pct", "NULL"},
         {"stability_pct", "98.5"},
         {"rtt_ms", "NULL"},
         {"jitter_ms", "NULL"},
         {"duration_secs", "30.75"},
         {"total_packets", "3000"},
         {"total_bytes", "4000000"},
         {"is_upload", "0"}}}}}},
    {"ResourceSample",
     [](DataStoreState& state) {
         auto run = create_resource_run(state, "normal");
         ASSERT_TRUE(run.has_value()) << run.error();
         // The two process lists hold different entries, so swapping cpu_top_json with
         // memory_top_json would show. The float 7.5f is exact in binary and appears as 7.5 in the
         // JSON.
         ResourceSampleRow sample{kStartMs - 700,
                                  12.5f,
                                  4096,
                                  16384,
                                  100.25,
                                  500.5,
                                  1'250'000,
                                  62'500,
                                  {{"chrome", 42, 7.5f, 512}},
                                  {{"obs", 7, 0.5f, 2048}},
                                  33,
                                  4};
         // The final true is what is_anomaly must hold as 1. The run is left 'running', as with
         // the live snapshot.
         auto saved = save_resource_sample(state, *run, sample, true);
         ASSERT_TRUE(saved.has_value()) << saved.error();
     },
     {{"collection_runs",
       {run_row("run_resource_" + kNow + "_1", "resource", "normal", "user_start", "running", kNow, kNow,
                "NULL", "NULL")}},
      {"resource_samples",
       {{{"id", "1"},
         {"run_id", text("run_resource_" + kNow + "_1")},
         {"ts_ms", number(kStartMs - 700)},
         {"cpu_overall_pct", "12.5"},
         {"memory_used_mb", "4096"},
         {"memory_total_mb", "16384"},
         {"disk_used_gb", "100.25"},
         {"disk_total_gb", "500.5"},
         {"net_rx_bps", "1250000"},
         {"net_tx_bps", "62500"},
         {"cpu_top_json", text(R"([{"name":"chrome","pid":42,"cpu_usage":7.5,"memory_mb":512}])")},
         {"memory_top_json", text(R"([{"name":"obs","pid":7,"cpu_usage":0.5,"memory_mb":2048}])")},
         {"gpu_utilization_pct", "33"},
         {"disk_active_pct", "4"},
         {"is_anomaly", "1"}}}}}},
    {"Optical",
     [](DataStoreState& state) {
         // This writer takes no run, so only its own table is listed. It returns the new row's id,
         // 1 in a new database, and stamps the row with the clock's time. The JSON text is stored
         // unchanged.
         OpticalMetrics metrics{-18.5, 2.25, 10.5, 11.75, 1000.5, 200.25, "E17", "line degraded"};
         auto saved = insert_optical_result(state, "203.0.113.5", "3/1", "ok", metrics, R"({"a":1})");
         ASSERT_TRUE(saved.has_value()) << saved.error();
         EXPECT_EQ(*saved, 1);
     },
     {{"optical_results",
       {{{"id", "1"},
         {"ts_ms", kNow},
         {"public_ip", text("203.0.113.5")},
         {"port", text("3/1")},
         {"status", text("ok")},
         {"optical_power_rx", "-18.5"},
         {"optical_power_tx", "2.25"},
         {"attenuation_up_db", "10.5"},
         {"attenuation_down_db", "11.75"},
         {"rate_down_mbps", "1000.5"},
         {"rate_up_mbps", "200.25"},
         {"error_code", text("E17")},
         {"error_message", text("line degraded")},
         {"raw_json", text(R"({"a":1})")}}}}}},
    {"RouteTrace",
     [](DataStoreState& state) {
         // The error text decides the run's status: it is 'error' although the target was reached.
         // The scene "LIVE" is expected in lower case. total_hops is 2, the number of hops, even
         // though their indexes are 3 and 4, and duration_ms is end minus start, 4500. A hop
         // without samples stores "[]", not NULL.
         RouteTraceOutcome trace{
             "LIVE",
             "t.test",
             kTraceStart,
             kTraceStart + 4'500,
             true,
             {{3, "192.168.1.1", {12.0, 11.5}, 11.75, 1, "ok"}, {4, "*", {}, 0.5, 3, "timeout"}},
             "tool exited"};
         auto saved = save_route_trace_result(state, trace);
         ASSERT_TRUE(saved.has_value()) << saved.error();
     },
     {{"collection_runs",
       {run_row("run_route_trace_fast_" + number(kTraceStart) + "_1", "route_trace_fast", "live",
                "user_start", "error", number(kTraceStart), number(kTraceStart + 4'500),
                text(R"({"mode":"fast","target":"t.test"})"), text("tool exited"))}},
      {"route_trace_results",
       {{{"run_id", text("run_route_trace_fast_" + number(kTraceStart) + "_1")},
         {"ts_ms", number(kTraceStart)},
         {"target", text("t.test")},
         {"total_hops", "2"},
         {"reached", "1"},
         {"duration_ms", "4500"},
         {"scene", text("live")}}}},
      {"route_trace_hops",
       {{{"run_id", text("run_route_trace_fast_" + number(kTraceStart) + "_1")},
         {"hop_idx", "3"},
         {"address", text("192.168.1.1")},
         {"rtt_avg_ms", "11.75"},
         {"rtt_samples_json", text("[12.0,11.5]")},
         {"timeout_count", "1"},
         {"status", text("ok")}},
        {{"run_id", text("run_route_trace_fast_" + number(kTraceStart) + "_1")},
         {"hop_idx", "4"},
         {"address", text("*")},
         {"rtt_avg_ms", "0.5"},
         {"rtt_samples_json", text("[]")},
         {"timeout_count", "3"},
         {"status", text("timeout")}}}}}},
    {"RouteProbe",
     [](DataStoreState& state) {
         // The reverse of the trace: the target was not reached, yet with nullopt at the end the
         // run is 'completed' and its error_text is NULL. Run id and ts_ms come from kProbeStart,
         // and the duration is 10500. The counts 8, 2, 7 and 1 all differ, so each must land in
         // its own column.
         RouteProbeOutcome probe{
             "normal", "p.test", "198.51.100.7", kProbeStart,   kProbeStart + 10'500, 8,
             2,        false,    R"([{"p":1}])", R"(["loss"])", {80.5, 60.25, 7, 1},  std::nullopt};
         auto saved = save_route_probe_result(state, probe);
         ASSERT_TRUE(saved.has_value()) << saved.error();
     },
     {{"collection_runs",
       {run_row("run_route_probe_" + number(kProbeStart) + "_1", "route_probe", "normal", "user_start",
                "completed", number(kProbeStart), number(kProbeStart + 10'500),
                text(R"({"mode":"precise","target":"p.test"})"), "NULL")}},
      {"route_probe_results",
       {{{"run_id", text("run_route_probe_" + number(kProbeStart) + "_1")},
         {"ts_ms", number(kProbeStart)},
         {"target", text("p.test")},
         {"dest_ip", text("198.51.100.7")},
         {"paths_count", "8"},
         {"unique_paths", "2"},
         {"avg_quality_score", "80.5"},
         {"min_quality_score", "60.25"},
         {"stable_paths", "7"},
         {"unstable_paths", "1"},
         {"reached", "0"},
         {"duration_ms", "10500"},
         {"scene", text("normal")},
         {"paths_json", text(R"([{"p":1}])")},
         {"anomalies_json", text(R"(["loss"])")}}}}}},
};

// Joining the fixture with the parameter interface gives each case its own SetUp, and so its own
// database.
class WriterRows : public StoreTest, public ::testing::WithParamInterface<WriterCase> {};

TEST_P(WriterRows, StoreEveryColumnOfTheirRows) {
    // A fatal failure inside `write` leaves only that function; the comparisons below still run
    // and add their own failures.
    GetParam().write(*state_);
    for (const auto& [table, rows] : GetParam().tables) {
        SCOPED_TRACE(table);
        // Whole rows are compared, so a surplus row or column fails just as a missing one does. A
        // new column in one of these tables therefore needs an expected value in kCases.
        EXPECT_EQ(test_support::stored_rows(state_->db_path, table), rows);
    }
}

// gtest builds the test names from these, so a case's name has to be unique and made of letters
// and digits, without spaces.
INSTANTIATE_TEST_SUITE_P(Writers, WriterRows, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace pathlyra::store::testing
