/*
 * Runs whole latency tests with a shell script in place of the ping tool, then checks three things
 * against each other: the results returned, the events sent on the bus and the rows in the history
 * database. The fixture opens a fresh store, collects every ping event and hands one shared run
 * state to each test run, which is what lets a stop or a newer run cancel one in progress. Sites
 * are measured one after another, so a script's replies are used up in site order.
 */
#include "latency/latency_run.hpp"

#include <gtest/gtest.h>

#include <future>

#include "store/history_fault.hpp"
#include "store/store_startup.hpp"
#include "support/sqlite_rows.hpp"
#include "support/temp_dir.hpp"

namespace {

using namespace pathlyra;
using namespace pathlyra::latency;
using namespace std::chrono_literals;
using records::LatencySite;

// A ping tool that answers the family probe (its 3-second wait) at once and every request with the next
// line of `replies`: a time in ms, or "lost". After the last line it keeps answering "lost".
class ScriptedPing {
  public:
    explicit ScriptedPing(const std::string& replies, const std::string& delay = "0") {
        test_support::write_file(dir / "replies", replies);
        std::string d = dir.path().string();
        // Each ping is a new process, so the script keeps its place in the replies in the file
        // `count`. The probe leaves before the delay and before that count goes up, so it uses no
        // reply: with "10\n20\n" the first request reads 10 and the second 20, whichever sites
        // they belong to. A blank line ends like "lost", with exit 1 and no time. Every call, the
        // probe's too, is logged first.
        tool.program = test_support::write_script(dir / "ping", R"(
echo "$*" >> ")" + d + R"(/calls"
case " $* " in *" -W 3.000 "*) echo 'time=1 ms'; exit 0;; esac
sleep )" + delay + R"(
n=$(cat ")" + d + R"(/count" 2>/dev/null || echo 0); n=$((n+1)); echo $n > ")" +
                                                                    d + R"(/count"
line=$(sed -n "${n}p" ")" + d + R"(/replies")
case "$line" in ""|lost) exit 1;; esac
echo "64 bytes from 10.0.0.1: icmp_seq=1 ttl=64 time=$line ms"
)");
    }
    std::string calls() const { return test_support::read_file(dir / "calls"); }

    test_support::TempDir dir;
    PingTool tool;
};

class LatencyTest : public ::testing::Test {
  protected:
    void SetUp() override {
        auto opened = store::init_data_store(data_dir.path());
        ASSERT_TRUE(opened) << opened.error();
        data_store = *opened;
        // Registered before any run, so no event is missed. The lock is needed because a test may
        // run the measurement on another thread while it reads the events.
        bus.listen(std::string(kLatencyPingEvent), [this](const json::Json& payload) {
            std::lock_guard lock(mutex);
            events.push_back(payload);
        });
    }
    Result<std::vector<records::LatencySiteResult>> run(const ScriptedPing& ping,
                                                        std::vector<LatencySite> sites, std::uint32_t count,
                                                        std::optional<std::string> scene = {}) {
        LatencyTestContext context{bus, *data_store, state, ping.tool, 5ms};
        // The timeout of 5 seconds makes requests carry "-W 5.000", which keeps them apart from
        // the probe's "-W 3.000" that the script looks for. With 3 here the script would take
        // every request for a probe and answer 1 ms.
        return perform_latency_test(context, {std::move(sites), count, 5, std::move(scene)});
    }
    // Returns a copy made under the lock, so a caller can go through it while a run is still
    // adding events.
    std::vector<json::Json> received() {
        std::lock_guard lock(mutex);
        return events;
    }
    std::vector<std::vector<std::string>> rows(const std::string& sql) {
        return test_support::sqlite_rows(data_store->db_path, sql);
    }

    test_support::TempDir data_dir;
    std::shared_ptr<store::DataStoreState> data_store;
    EventBus bus;
    latency::LatencyTestState state;
    std::mutex mutex;
    std::vector<json::Json> events;
};

TEST_F(LatencyTest, RunningFiguresJitterEventsAndStoredRows) {
    ScriptedPing ping("10\n20\n15\n10\nlost\n30\n");
    auto results = run(ping, {{"甲", "http://10.0.0.1:8080/p?q"}, {"乙", "10.0.0.2"}}, 3);
    ASSERT_TRUE(results) << results.error();

    auto seen = received();
    ASSERT_EQ(seen.size(), 9u);  // 3 testing + site_done, twice, then all_done
    // Jitter moves by a sixteenth of the gap between the newest change in time and the jitter so
    // far. For 10, 20, 15 it is 10/16 = 0.625, shown as 0.63, then 0.625 + (5 - 0.625)/16 = 0.898,
    // shown as 0.9. A lost request has rtt -1 and leaves average and jitter alone, so the second
    // site compares 30 with 10: 20/16 = 1.25. Here site_done repeats the last time, while all_done
    // has rtt 0 and the last site's figures.
    struct Expect {
        double rtt, avg, jitter, loss;
        const char* phase;
    } expected[] = {
        {10, 10, 0, 0, "testing"},        {20, 15, 0.63, 0, "testing"},
        {15, 15, 0.9, 0, "testing"},      {15, 15, 0.9, 0, "site_done"},
        {10, 10, 0, 0, "testing"},        {-1, 10, 0, 50, "testing"},
        {30, 20, 1.25, 33.33, "testing"}, {30, 20, 1.25, 33.33, "site_done"},
        {0, 20, 1.25, 33.33, "all_done"},
    };
    for (std::size_t i = 0; i < seen.size(); ++i) {
        EXPECT_EQ(seen[i]["rtt_ms"], expected[i].rtt) << i;
        EXPECT_EQ(seen[i]["avg_ms"], expected[i].avg) << i;
        EXPECT_EQ(seen[i]["jitter_ms"], expected[i].jitter) << i;
        EXPECT_EQ(seen[i]["packet_loss_pct"], expected[i].loss) << i;
        EXPECT_EQ(seen[i]["phase"], expected[i].phase) << i;
    }
    EXPECT_EQ(seen.back()["site_index"], 1);
    EXPECT_EQ(seen.back()["site_name"], "乙");

    ASSERT_EQ(results->size(), 2u);
    // Port, path and query are cut from the address. An IP address needs no lookup, so dns_ms is
    // null.
    EXPECT_EQ(json::to_text((*results)[0]),
              R"({"name":"甲","url":"10.0.0.1","avg_ms":15.0,"min_ms":10.0,)"
              R"("max_ms":20.0,"jitter_ms":0.9,"packet_loss_pct":0.0,"dns_ms":null})");
    // A run started without a scene is stored under "normal".
    EXPECT_EQ(rows("SELECT scene, target, latency_ms, packet_loss_pct, dns_ms, status FROM latency_samples "
                   "ORDER BY rowid"),
              (std::vector<std::vector<std::string>>{{"normal", "10.0.0.1", "15.0", "0.0", "NULL", "ok"},
                                                     {"normal", "10.0.0.2", "20.0", "33.33", "NULL", "ok"}}));
}

// A history file found damaged when the results are written: the figures are answered all the same, each
// site's with the line that tells the page why they were not kept.
TEST_F(LatencyTest, ResultsTheHistoryCannotKeepAreAnsweredWithWhy) {
    // Overwritten only after SetUp opened the store, so the damage is met during the run and not
    // at start.
    test_support::write_file(data_store->db_path, std::string(8192, 'x'));
    ScriptedPing ping("10\n20\n");
    auto results = run(ping, {{"甲", "10.0.0.1"}, {"乙", "10.0.0.2"}}, 1);
    ASSERT_TRUE(results) << results.error();
    ASSERT_EQ(results->size(), 2u);
    const std::string why = std::string(store::kUnsavedOpen) + std::string(store::kDamagedWords);
    EXPECT_EQ(json::to_text((*results)[1]),
              R"({"name":"乙","url":"10.0.0.2","avg_ms":20.0,"min_ms":20.0,)"
              R"("max_ms":20.0,"jitter_ms":0.0,"packet_loss_pct":0.0,"dns_ms":null,"not_saved":")" +
                  why + "\"}");
    EXPECT_EQ((*results)[0].not_saved, why);
}

// A host the ping tool could read as an option is never pinged, and its result and its last event say why;
// the other sites run as usual, and its row is stored apart from a site that lost every request.
TEST_F(LatencyTest, ARefusedHostSaysWhyAndIsNeverPinged) {
    ScriptedPing ping("7\n");
    // The single reply goes to the first site's first request; its second runs past the end of the
    // script and is lost, hence 50 percent. The scene is given in capitals and stored in small
    // letters.
    auto results = run(ping, {{"ok", "10.0.0.3"}, {"bad", "-f"}}, 2, "LIVE");
    ASSERT_TRUE(results) << results.error();
    EXPECT_EQ((*results)[0].packet_loss_pct, 50);
    EXPECT_EQ((*results)[0].error, std::nullopt);
    EXPECT_EQ(json::to_text((*results)[1]),
              R"({"name":"bad","url":"-f","avg_ms":0.0,"min_ms":0.0,"max_ms":0.0,"jitter_ms":0.0,)"
              R"("packet_loss_pct":100.0,"dns_ms":null,"error":"主机地址无效：地址为空或以“-”开头"})");
    EXPECT_EQ(ping.calls().find("-f"), std::string::npos);
    EXPECT_NE(ping.calls().find("-- 10.0.0.3"), std::string::npos);
    auto seen = received();
    ASSERT_EQ(seen.size(), 5u);  // two pings and the end of the first site, the second's end, all done
    EXPECT_FALSE(seen[2].contains("error"));
    // A refused site skips the testing phase and sends just its site_done, with rtt -1, full loss
    // and the error. The error key is absent, not null, for a site that was measured.
    EXPECT_EQ(seen[3], (json::Json{{"site_name", "bad"},
                                   {"rtt_ms", -1.0},
                                   {"avg_ms", 0.0},
                                   {"min_ms", 0.0},
                                   {"max_ms", 0.0},
                                   {"jitter_ms", 0.0},
                                   {"packet_loss_pct", 100.0},
                                   {"site_index", 1},
                                   {"phase", "site_done"},
                                   {"error", "主机地址无效：地址为空或以“-”开头"}}));
    EXPECT_EQ(rows("SELECT scene, status FROM latency_samples ORDER BY rowid"),
              (std::vector<std::vector<std::string>>{{"live", "ok"}, {"live", "unmeasured"}}));
}

// A name the resolver has no address for is pinged like any other site: no lookup time, every request
// sent and its events sent, and a row that says what the requests found.
TEST_F(LatencyTest, ANameThatDoesNotResolveIsPingedWithoutALookupTime) {
    // "bad!name" is refused by the resolver without asking a server; the scripted tool answers once.
    ScriptedPing ping("7\n8\nlost\n9\nlost\nlost\nlost\n");
    // Two requests a site share out the replies as 7 and 8, then lost and 9, then lost twice. The
    // middle site therefore averages 9 over its one reply, and a single reply gives no jitter.
    auto results = run(ping, {{"ok", "10.0.0.3"}, {"answers", "bad!name"}, {"silent", "nx!name"}}, 2);
    ASSERT_TRUE(results) << results.error();
    ASSERT_EQ(results->size(), 3u);
    EXPECT_EQ(json::to_text((*results)[1]),
              R"({"name":"answers","url":"bad!name","avg_ms":9.0,"min_ms":9.0,"max_ms":9.0,"jitter_ms":0.0,)"
              R"("packet_loss_pct":50.0,"dns_ms":null})");
    EXPECT_EQ(json::to_text((*results)[2]),
              R"({"name":"silent","url":"nx!name","avg_ms":0.0,"min_ms":0.0,"max_ms":0.0,"jitter_ms":0.0,)"
              R"("packet_loss_pct":100.0,"dns_ms":null})");
    const std::string calls = ping.calls();
    // A probe's call would end in the same text, so exactly two matches mean one call for each
    // request and no probe for a name that did not resolve.
    for (const char* host : {"-- bad!name\n", "-- nx!name\n"}) {
        std::size_t sent = 0;
        for (auto at = calls.find(host); at != std::string::npos; at = calls.find(host, at + 1)) ++sent;
        EXPECT_EQ(sent, 2u) << host << calls;
    }
    std::vector<std::string> phases;
    // The closing all_done carries the index of the last site, so it is picked up here as well.
    for (const auto& event : received())
        if (event["site_index"] == 2) phases.push_back(event["phase"].get<std::string>());
    EXPECT_EQ(phases, (std::vector<std::string>{"testing", "testing", "site_done", "all_done"}));
    // Losing half the requests is still "ok"; only the site that lost all of them is an "error".
    EXPECT_EQ(rows("SELECT target, packet_loss_pct, dns_ms, status FROM latency_samples ORDER BY rowid"),
              (std::vector<std::vector<std::string>>{{"10.0.0.3", "0.0", "NULL", "ok"},
                                                     {"bad!name", "50.0", "NULL", "ok"},
                                                     {"nx!name", "100.0", "NULL", "error"}}));
}

TEST_F(LatencyTest, BracketedIpv6HostPingedWithoutBracketsKeptInResult) {
    ScriptedPing ping("3\n");
    auto results = run(ping, {{"v6", "[2001:db8::7]:443"}}, 1);
    ASSERT_TRUE(results) << results.error();
    EXPECT_EQ((*results)[0].url, "[2001:db8::7]");
    EXPECT_EQ((*results)[0].avg_ms, 3);
    // The tool gets the bare address, without brackets or port, and -6 because the address itself
    // settles the family.
    EXPECT_NE(ping.calls().find("-6 -n -c 1 -W 5.000 -- 2001:db8::7"), std::string::npos);
}

TEST_F(LatencyTest, NameLookupTimeForNamesOnly) {
    ScriptedPing ping("1\n1\n");
    auto results = run(ping, {{"name", "localhost"}, {"address", "127.0.0.1"}}, 1);
    ASSERT_TRUE(results) << results.error();
    EXPECT_TRUE((*results)[0].dns_ms.has_value());
    EXPECT_FALSE((*results)[1].dns_ms.has_value());
}

TEST_F(LatencyTest, StopDuringSecondSiteCancelsWithoutStoring) {
    // Blank lines count as lost requests, so no site here has a reply. The delay makes every
    // request take at least 50 ms.
    ScriptedPing ping(std::string(200, '\n'), "0.05");
    std::atomic<bool> stopped{false};
    bus.listen(std::string(kLatencyPingEvent), [&](const json::Json& payload) {
        // The exchange lets only the first event of the second site call stop, however many
        // follow.
        if (payload["site_index"] == 1 && !stopped.exchange(true)) state.runs.stop();
    });
    auto results = run(ping, {{"a", "10.0.0.1"}, {"b", "10.0.0.2"}, {"c", "10.0.0.3"}}, 3);
    ASSERT_FALSE(results);
    EXPECT_EQ(results.error(), "latency test cancelled");
    for (const auto& event : received()) {
        EXPECT_NE(event["phase"], "all_done");
        if (event["site_index"] == 1) {
            EXPECT_EQ(event["phase"], "testing");
        }
    }
    // The first site had finished, yet nothing of it is kept: a cancelled run leaves no row
    // behind.
    EXPECT_TRUE(rows("SELECT * FROM collection_runs WHERE module = 'latency'").empty());
}

TEST_F(LatencyTest, HugeRequestCountReservesNothingUnboundedAndStillStops) {
    // With no replies every request is lost, and the count is too large for the run to end by
    // itself within the test.
    ScriptedPing ping("");
    auto running = std::async(std::launch::async, [&] { return run(ping, {{"a", "10.0.0.1"}}, UINT32_MAX); });
    // The newer run must come after the first has begun, or the first would never end.
    for (int i = 0; i < 1000 && received().empty(); ++i) std::this_thread::sleep_for(10ms);
    ASSERT_FALSE(received().empty());
    latency::LatencyTestState& shared = state;
    // Built on the same run state as the first run; starting a test on it cancels the one already
    // going, while the newer one completes.
    LatencyTestContext newer{bus, *data_store, shared, ping.tool, 5ms};
    auto second = perform_latency_test(newer, {{{"b", "10.0.0.2"}}, 1, 5, {}});
    auto first = running.get();
    ASSERT_FALSE(first);
    EXPECT_EQ(first.error(), "latency test cancelled");
    ASSERT_TRUE(second) << second.error();
    EXPECT_EQ((*second)[0].name, "b");
}

TEST_F(LatencyTest, NoSitesGiveAnEmptyListWithoutEvents) {
    ScriptedPing ping("1\n");
    auto results = run(ping, {}, 1);
    // An empty list is a success, not an error, and not even the probe is started.
    ASSERT_TRUE(results);
    EXPECT_TRUE(results->empty());
    EXPECT_TRUE(received().empty());
    EXPECT_EQ(ping.calls(), "");
}

// One start measures at most 100 sites; more are refused before anything is pinged, stored or sent.
TEST_F(LatencyTest, MoreSitesThanOneTestTakesAreRefusedBeforeTheRun) {
    ScriptedPing ping(std::string(100, '\n'));
    std::vector<LatencySite> sites;
    for (int i = 0; i < 101; ++i) sites.push_back({"s" + std::to_string(i), "10.0.0.1"});
    auto refused = run(ping, sites, 1);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "一次时延检测最多 100 个站点，请在设置页减少启用的站点后重试");
    EXPECT_TRUE(received().empty());
    EXPECT_EQ(ping.calls(), "");
    EXPECT_TRUE(rows("SELECT * FROM collection_runs WHERE module = 'latency'").empty());

    // With one site taken away the list holds exactly 100, which is still accepted. All their
    // requests are lost, and each site has its result all the same.
    sites.pop_back();
    auto measured = run(ping, sites, 1);
    ASSERT_TRUE(measured) << measured.error();
    EXPECT_EQ(measured->size(), 100u);
}

}  // namespace
