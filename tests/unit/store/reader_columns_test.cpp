// The readers that share a table's column list, each over rows of a real history file in which one column
// holds a value of the wrong kind: the row costs a reader only when that reader takes the column.
#include <gtest/gtest.h>

#include <functional>
#include <set>
#include <string>
#include <vector>

#include "store/history_queries.hpp"
#include "store/result_readers.hpp"
#include "store/summary_window_reads.hpp"
#include "store_test_support.hpp"

namespace pathlyra::store::testing {
namespace {

constexpr std::int64_t kEnd = kStartMs + 10;
// SQLite keeps this as text even in a numeric column, because column affinity converts only text
// that looks like a number.
const std::string kText = "'abc'";  // text where a number belongs
// A blob literal: SQLite's text affinity leaves blobs as they are, so the wrong kind survives the
// insert.
const std::string kBlob = "X'41'";  // no text where text belongs
// A time half a millisecond past kStartMs. It is no whole number, so an integer column keeps it as
// REAL, yet it compares as inside the window, so the readers still meet the row.
const std::string kFraction = std::to_string(kStartMs) + ".5";

class ReaderColumns : public StoreTest {
  public:
    // Rows need no run of their own.
    void rows(const std::string& sql) { exec("PRAGMA foreign_keys = OFF; " + sql); }
};

// A count of the rows a reader took, or its failure.
using Rows = std::function<Result<std::size_t>(ReaderColumns&)>;

// One way of reading a table, with its name for failure messages. With one good and one wrong row
// stored, the expected result is 2 for a column outside `costly`, 1 for one inside it, and a
// failure when `ends_reading` is set as well.
struct Reader {
    const char* name;
    Rows rows;
    // The columns whose wrong value costs the reader its row.
    std::set<std::string> costly;
    // Whether such a row ends the whole reading instead of being left out.
    bool ends_reading = false;
};

// `good` and `wrong` are SQL literals pasted into the insert as they stand, so text needs its own
// quotes. The ts_ms column has an empty `good`, since insert() puts the row's time there.
struct Column {
    std::string name, good, wrong;
};

// `fixed_columns` must name at least one column, and `fixed_values` must match it in number:
// insert() puts a comma before each further column, so an empty start would give broken SQL.
struct Table {
    std::string name;
    std::string fixed_columns, fixed_values;  // columns no reader takes
    std::vector<Column> columns;
    std::vector<Reader> readers;
};

template <class List>
Result<std::size_t> size_of(const Result<List>& list) {
    if (!list) return fail(list.error());
    return list->size();
}

// Counts the rows a streaming reader hands to its sink. When the reading fails partway, the count
// so far is dropped and the failure is returned, so a partial reading cannot pass as a short one.
template <class Row, class Read>
Result<std::size_t> summary_rows(ReaderColumns& t, Read read) {
    auto connection = t.connect();
    std::size_t n = 0;
    auto done = read(connection, kStartMs, kEnd, RowSink<Row>([&](Row&&) { ++n; }));
    if (!done) return fail(done.error());
    return n;
}

// A summary reader that answers the window's rows as a list.
template <class Read>
Rows listed(Read read) {
    return [read](ReaderColumns& t) {
        auto connection = t.connect();
        return size_of(read(connection, kStartMs, kEnd));
    };
}

// Counts the entries under one key of the analysis window's JSON. The scene is 'normal', which is
// why the latency rows carry that scene among their fixed values. The key is kept as a bare
// pointer, so it must outlive the returned function, as a string literal does.
Rows window_rows(const char* key) {
    return [key](ReaderColumns& t) -> Result<std::size_t> {
        auto text = query_history_window(*t.state_, "normal", kStartMs, kEnd);
        if (!text) return fail(text.error());
        return (*json::parse(*text))[key].size();
    };
}

// The table of expectations. A number such as 12.5 or 1.5 is wrong for a whole-number column
// because SQLite cannot turn it into an integer without loss and keeps it as REAL. The limit of
// 100 stands far above the two rows, and the chart starts from kStartMs - 1 because it takes only
// rows strictly after the time given.
std::vector<Table> tables() {
    const std::set<std::string> latency_list = {"ts_ms", "target", "latency_ms", "packet_loss_pct",
                                                "jitter_ms"};
    // Only the metrics tool uses this list; the analysis window below goes without jitter_ms and
    // so keeps a row whose jitter is wrong.
    const std::set<std::string> speed_list = {"ts_ms", "download_mbps", "upload_mbps", "latency_ms",
                                              "jitter_ms"};
    const std::set<std::string> resource_list = {"ts_ms",           "cpu_overall_pct", "memory_used_mb",
                                                 "memory_total_mb", "disk_used_gb",    "disk_total_gb",
                                                 "net_rx_bps",      "net_tx_bps"};
    // The same list without the two disk columns: the analysis window and the chart must still
    // answer both rows when a disk figure is wrong.
    const std::set<std::string> resource_shown = {"ts_ms",           "cpu_overall_pct", "memory_used_mb",
                                                  "memory_total_mb", "net_rx_bps",      "net_tx_bps"};
    return {
        {"latency_samples",
         "run_id, scene",
         "'r', 'normal'",
         {{"ts_ms", "", kFraction},
          {"target", "'a.test'", kBlob},
          {"latency_ms", "20", kText},
          {"packet_loss_pct", "0", kText},
          {"jitter_ms", "1", kText},
          {"dns_ms", "3", kText},
          {"status", "'ok'", kBlob}},
         {{"summary",
           [](ReaderColumns& t) {
               return summary_rows<LatencyWindowRow>(t,
                                                     [](Connection& c, std::int64_t start, std::int64_t end,
                                                        const RowSink<LatencyWindowRow>& take) {
                                                         return read_latency_window(c, start, end, take);
                                                     });
           },
           {"target", "latency_ms", "packet_loss_pct", "jitter_ms", "dns_ms"}},
          {"metrics tool",
           [](ReaderColumns& t) { return size_of(query_latency_metrics(*t.state_, kStartMs, kEnd, 100)); },
           latency_list, true},
          {"analysis window", window_rows("latencySamples"), latency_list, true}}},
        {"speed_results",
         "run_id",
         "'r'",
         {{"ts_ms", "", kFraction},
          {"download_mbps", "100", kText},
          {"upload_mbps", "20", kText},
          {"latency_ms", "9", kText},
          {"jitter_ms", "1", kText}},
         {{"summary", listed(speed_window_rows), {"download_mbps", "upload_mbps"}},
          {"metrics tool",
           [](ReaderColumns& t) { return size_of(query_speed_metrics(*t.state_, kStartMs, kEnd, 100)); },
           speed_list, true},
          {"analysis window",
           window_rows("speedResults"),
           {"ts_ms", "download_mbps", "upload_mbps", "latency_ms"},
           true}}},
        {"resource_samples",
         "run_id",
         "'r'",
         {{"ts_ms", "", kFraction},
          {"cpu_overall_pct", "12", kText},
          {"memory_used_mb", "2048", "12.5"},
          {"memory_total_mb", "8192", "12.5"},
          {"disk_used_gb", "100", kText},
          {"disk_total_gb", "400", kText},
          {"net_rx_bps", "1000", "1.5"},
          {"net_tx_bps", "1000", "1.5"}},
         {{"summary",
           [](ReaderColumns& t) { return summary_rows<ResourceWindowRow>(t, read_resource_window); },
           {"cpu_overall_pct", "memory_used_mb", "memory_total_mb", "disk_used_gb", "disk_total_gb",
            "net_rx_bps", "net_tx_bps"}},
          {"metrics tool",
           [](ReaderColumns& t) { return size_of(query_resource_metrics(*t.state_, kStartMs, kEnd, 100)); },
           resource_list, true},
          {"analysis window", window_rows("resourceSamples"), resource_shown, true},
          {"chart", [](ReaderColumns& t) { return size_of(query_resource_chart(*t.state_, kStartMs - 1)); },
           resource_shown, true}}},
        {"optical_results",
         "raw_json",
         "'{}'",
         {{"ts_ms", "", kFraction},
          {"status", "'ok'", kBlob},
          {"optical_power_rx", "-18", kText},
          {"optical_power_tx", "2", kText},
          {"attenuation_up_db", "1", kText},
          {"attenuation_down_db", "1", kText},
          {"rate_down_mbps", "100", kText},
          {"rate_up_mbps", "20", kText},
          {"error_code", "NULL", kBlob},
          {"error_message", "NULL", kBlob}},
         {{"summary", listed(optical_window_rows), {"ts_ms", "status"}},
          {"optical history tool",
           [](ReaderColumns& t) { return size_of(query_optical_history(*t.state_, kStartMs, kEnd, 100)); },
           {"ts_ms", "status", "optical_power_rx", "optical_power_tx", "attenuation_up_db",
            "attenuation_down_db", "rate_down_mbps", "rate_up_mbps", "error_code", "error_message"}}}},
        {"route_trace_results",
         "run_id",
         "lower(hex(randomblob(8)))",
         {{"ts_ms", "", kFraction},
          {"target", "'a.test'", kBlob},
          {"total_hops", "5", "1.5"},
          {"reached", "1", "1.5"},
          {"duration_ms", "900", "1.5"}},
         {{"summary", listed(fast_trace_window_rows), {"ts_ms", "target", "reached"}},
          {"trace history tool",
           [](ReaderColumns& t) -> Result<std::size_t> {
               // Asks for the fast traces alone; the probe table below swaps the two flags and
               // counts `precise` instead. Each route row gets a random run_id, so the two rows of
               // a case belong to different runs.
               auto runs = query_trace_runs(*t.state_, kStartMs, kEnd, std::nullopt, true, false, 100);
               if (!runs) return fail(runs.error());
               return runs->fast.size();
           },
           {"ts_ms", "target", "total_hops", "reached", "duration_ms"}}}},
        {"route_probe_results",
         "run_id, paths_json",
         "lower(hex(randomblob(8))), '[]'",
         {{"ts_ms", "", kFraction},
          {"target", "'a.test'", kBlob},
          {"dest_ip", "'10.0.0.1'", kBlob},
          {"paths_count", "2", "1.5"},
          {"unique_paths", "2", "1.5"},
          {"avg_quality_score", "80", kText},
          {"min_quality_score", "70", kText},
          {"stable_paths", "2", "1.5"},
          {"unstable_paths", "0", "1.5"},
          {"reached", "1", "1.5"},
          {"duration_ms", "900", "1.5"}},
         {{"summary", listed(precise_trace_window_rows), {"ts_ms", "target", "reached", "unstable_paths"}},
          {"trace history tool",
           [](ReaderColumns& t) -> Result<std::size_t> {
               auto runs = query_trace_runs(*t.state_, kStartMs, kEnd, std::nullopt, false, true, 100);
               if (!runs) return fail(runs.error());
               return runs->precise.size();
           },
           {"ts_ms", "target", "dest_ip", "paths_count", "unique_paths", "avg_quality_score",
            "min_quality_score", "stable_paths", "unstable_paths", "reached"}}}},
    };
}

// A row of good values at the window's start, with the time given.
std::string insert(const Table& table, const std::string& ts, const std::string* wrong_column,
                   const std::string& wrong) {
    // The time passed in fills ts_ms, but the wrong value is applied after it. When ts_ms is the
    // column under test, the second row's kStartMs + 1 is therefore replaced by kFraction. A null
    // `wrong_column` gives a row of good values only.
    std::string names = table.fixed_columns, values = table.fixed_values;
    for (const Column& column : table.columns) {
        names += ", " + column.name;
        std::string value = column.name == "ts_ms" ? ts : column.good;
        if (wrong_column && column.name == *wrong_column) value = wrong;
        values += ", " + value;
    }
    return "INSERT INTO " + table.name + "(" + names + ") VALUES (" + values + ");";
}

TEST_F(ReaderColumns, AWrongValueCostsTheRowOnlyWhereTheReaderTakesItsColumn) {
    for (const Table& table : tables()) {
        for (const Column& column : table.columns) {
            // The delete comes first, so each column starts from exactly two rows: one good
            // throughout and one with a single wrong value. Any loss can then be traced to that
            // column.
            rows("DELETE FROM " + table.name + ";" + insert(table, std::to_string(kStartMs), nullptr, "") +
                 insert(table, std::to_string(kStartMs + 1), &column.name, column.wrong));
            for (const Reader& reader : table.readers) {
                SCOPED_TRACE(table.name + "." + column.name + " read by the " + reader.name);
                const bool costly = reader.costly.contains(column.name);
                auto taken = reader.rows(*this);
                if (costly && reader.ends_reading) {
                    // The row count is streamed only when the check fails, which means a value is
                    // there to read.
                    EXPECT_FALSE(taken.has_value()) << *taken << " rows";
                } else {
                    ASSERT_TRUE(taken.has_value()) << taken.error();
                    EXPECT_EQ(*taken, costly ? 1u : 2u);
                }
            }
        }
    }
}

}  // namespace
}  // namespace pathlyra::store::testing
