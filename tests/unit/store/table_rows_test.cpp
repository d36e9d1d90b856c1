// The stored tables' shared row readers over rows of a real history file: which stored values make a row
// unreadable under each way of taking it, and which are only absent.
#include "store/table_rows.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "store/row_reader.hpp"
#include "store_test_support.hpp"

namespace pathlyra::store::testing {
namespace {

class TableRows : public StoreTest {
  public:
    // Rows need no run of their own.
    void rows(const std::string& sql) { exec("PRAGMA foreign_keys = OFF; " + sql); }

    // The table's first row, selected by its column list and read by `read`.
    template <class Read>
    auto first_row(std::string_view columns, const std::string& table, Read read)
        -> Result<decltype(read(std::declval<RowReader&>()))> {
        // Declared before the statement so that it outlives it; locals are destroyed in reverse
        // order.
        auto connection = connect();
        // The column list and the reader in `read` have to belong together, as
        // kOpticalResultColumns does with read_optical_result.
        auto statement = prepared(connection, "SELECT " + std::string(columns) + " FROM " + table);
        if (!statement) return fail(statement.error());
        auto stepped = statement->step();
        // A failed step and an empty table both end as "no row", so a case whose insert left
        // nothing behind cannot count as readable.
        if (!stepped || *stepped != StepResult::Row) return fail("no row");
        RowReader r{*statement, {}};
        auto row = read(r);
        // `read` returns a plain row even when a column was unreadable; done() is what turns it
        // into a value or an error, so it has to come after the reading.
        return r.done(std::move(row));
    }
};

// An SQL expression, so it is pasted into a statement without quotes. The cast keeps the byte and
// makes the value text, and 0xFF never occurs in valid UTF-8.
constexpr const char* kNotUtf8 = "CAST(X'FF' AS TEXT)";

// The cases set the three rules side by side. For the optional columns, utf8 refuses the row,
// lenient leaves the value absent, and as_stored keeps the text's bytes. The status is needed, so
// a bad one refuses the row even under lenient.
TEST_F(TableRows, OpticalFiguresAndTextsAreAbsentOnlyWhenTakenLeniently) {
    struct Case {
        const char* what;
        // SQL fragments, not values: text brings its own quotes, and NULL is written as a word.
        std::string status, rx, code;
        RowRule rule;
        bool readable;
        // What the two columns must read as. The defaults serve both the refused rows, where they
        // are not looked at, and the values expected to be absent.
        std::optional<double> rx_read = std::nullopt;
        std::optional<std::string> code_read = std::nullopt;
    };
    // The number -18 is stored without a fraction and must still read as -18.0. 'x' cannot be
    // converted to a number, so SQLite keeps it as text. X'41' is a blob, which is not text even
    // though its byte is a plain letter.
    const Case cases[] = {
        {"a whole number is a figure", "'ok'", "-18", "NULL", RowRule::utf8, true, -18.0},
        {"text for a figure, checked", "'ok'", "'x'", "NULL", RowRule::utf8, false},
        {"text for a figure, lenient", "'ok'", "'x'", "NULL", RowRule::lenient, true},
        {"a code not UTF-8, checked", "'ok'", "-18.5", kNotUtf8, RowRule::utf8, false},
        {"a code not UTF-8, lenient", "'ok'", "-18.5", kNotUtf8, RowRule::lenient, true, -18.5},
        {"a code not UTF-8, as stored", "'ok'", "NULL", kNotUtf8, RowRule::as_stored, true, std::nullopt,
         "\xff"},
        {"a status not UTF-8, even lenient", kNotUtf8, "-18.5", "NULL", RowRule::lenient, false},
        {"a status that is no text, even lenient", "X'41'", "-18.5", "'E1'", RowRule::lenient, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The delete leaves this case's row alone in the table, which matters because first_row
        // takes whichever row comes first.
        rows(
            "DELETE FROM optical_results; INSERT INTO optical_results(ts_ms, status, optical_power_rx, "
            "error_code, raw_json) VALUES (5, " +
            c.status + ", " + c.rx + ", " + c.code + ", '{}')");
        auto row = first_row(kOpticalResultColumns, "optical_results", [&](RowReader& r) {
            return read_optical_result(r, c.rule, Columns<OpticalColumn>::all());
        });
        ASSERT_EQ(row.has_value(), c.readable) << (row ? "" : row.error());
        // A refused row has no fields to compare; the assertion above has already confirmed that
        // the refusal was expected.
        if (!row) continue;
        EXPECT_EQ(row->ts_ms, 5);
        EXPECT_EQ(row->optical_power_rx, c.rx_read);
        EXPECT_EQ(row->error_code, c.code_read);
    }
}

// Several cases read the same stored row under two rules, so the differing outcome comes from the
// rule and not from the data.
TEST_F(TableRows, EachTableRefusesAValueOfTheWrongTypeWhereOneIsNeeded) {
    struct Case {
        const char* what;
        std::string insert;
        // Returning Status drops the row's type, which lets readers of five different tables share
        // this field. The fixture is passed in because first_row belongs to it.
        std::function<Status(TableRows&)> read;
        bool readable;
    };
    // The rule is captured by value, since the returned function runs long after this call's
    // parameter is gone.
    auto latency = [](RowRule rule) {
        return [rule](TableRows& t) -> Status {
            auto row = t.first_row(kLatencySampleColumns, "latency_samples", [&](RowReader& r) {
                return read_latency_sample(r, rule, Columns<LatencyColumn>::all());
            });
            if (!row) return fail(row.error());
            // Only as_stored gets this far with the bad site. The packet loss case uses the same
            // rule, but its row is refused and returns above.
            if (rule == RowRule::as_stored) {
                EXPECT_EQ(row->target, "\xff");  // kept byte for byte
            }
            return {};
        };
    };
    // The expectations fit trace_row: 'x' for the hop count becomes absent under lenient, while
    // reached, stored as 1, is still read.
    auto fast_trace = [](RowRule rule) {
        return [rule](TableRows& t) -> Status {
            auto row = t.first_row(kFastTraceColumns, "route_trace_results", [&](RowReader& r) {
                return read_fast_trace(r, rule, Columns<FastTraceColumn>::all());
            });
            if (!row) return fail(row.error());
            EXPECT_EQ(row->total_hops, std::nullopt);
            EXPECT_TRUE(row->reached);
            return {};
        };
    };
    auto stream = [](RowRule rule) {
        return [rule](TableRows& t) -> Status {
            auto row = t.first_row(kStreamMetricColumns, "live_stream_metrics", [&](RowReader& r) {
                return read_stream_metric(r, rule, Columns<StreamColumn>::all());
            });
            if (!row) return fail(row.error());
            // The port follows the bad address in the insert, so this shows that one odd text does
            // not disturb its neighbours.
            EXPECT_EQ(row->port, 1935);
            return {};
        };
    };
    // This reader and the resource one take no RowRule, so each needs a single case for a wrong
    // type.
    auto speed = [](TableRows& t) -> Status {
        auto row = t.first_row(kSpeedResultColumns, "speed_results", [](RowReader& r) {
            return read_speed_result(r, Columns<SpeedColumn>::all());
        });
        return row ? Status{} : fail(row.error());
    };
    auto resource = [](TableRows& t) -> Status {
        auto row = t.first_row(kResourceSampleColumns, "resource_samples", [](RowReader& r) {
            return read_resource_sample(r, Columns<ResourceColumn>::all());
        });
        return row ? Status{} : fail(row.error());
    };
    const std::string latency_row =
        "INSERT INTO latency_samples(run_id, ts_ms, target, latency_ms) VALUES ('r', 1, " +
        std::string(kNotUtf8) + ", 3)";
    const std::string trace_row =
        "INSERT INTO route_trace_results(run_id, ts_ms, target, total_hops, reached) VALUES ('r', 1, 'a', 'x', 1)";
    // Snapshot 1 does not exist; the insert works because rows() switches foreign keys off.
    const std::string stream_row =
        "INSERT INTO live_stream_metrics(snapshot_id, ip, port, protocol, bitrate_kbps, stability_pct, "
        "duration_secs, total_packets, total_bytes) VALUES (1, " +
        std::string(kNotUtf8) + ", 1935, 'tcp', 1, 1, 1, 1, 1)";
    // In the last case memory_used_mb is 12.5 where a whole number is needed, and the row is
    // refused, not rounded to 12 or 13.
    const Case cases[] = {
        {"an address not UTF-8, as stored", stream_row, stream(RowRule::as_stored), true},
        {"an address not UTF-8, checked", stream_row, stream(RowRule::utf8), false},
        {"a site not UTF-8, as stored", latency_row, latency(RowRule::as_stored), true},
        {"a site not UTF-8, checked", latency_row, latency(RowRule::utf8), false},
        {"text for a loss",
         "INSERT INTO latency_samples(run_id, ts_ms, target, latency_ms, packet_loss_pct) VALUES ('r', 1, 'a', 3, "
         "'x')",
         latency(RowRule::as_stored), false},
        {"text for a hop count, checked", trace_row, fast_trace(RowRule::utf8), false},
        {"text for a hop count, lenient", trace_row, fast_trace(RowRule::lenient), true},
        {"text for a rate", "INSERT INTO speed_results(run_id, ts_ms, download_mbps) VALUES ('r', 1, 'fast')",
         speed, false},
        {"a fraction of a megabyte",
         "INSERT INTO resource_samples(run_id, ts_ms, cpu_overall_pct, memory_used_mb, memory_total_mb, "
         "disk_used_gb, disk_total_gb, net_rx_bps, net_tx_bps) VALUES ('r', 1, 5, 12.5, 100, 1, 2, 3, 4)",
         resource, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // All five tables are emptied, not just the case's own, so a row left by an earlier case
        // cannot be the one read.
        rows(
            "DELETE FROM live_stream_metrics; DELETE FROM latency_samples; DELETE FROM route_trace_results; "
            "DELETE FROM speed_results; DELETE FROM resource_samples; " +
            c.insert);
        auto read = c.read(*this);
        // Not fatal, so the remaining cases still run after a mismatch.
        EXPECT_EQ(read.has_value(), c.readable) << (read ? "" : read.error());
    }
}

}  // namespace
}  // namespace pathlyra::store::testing
