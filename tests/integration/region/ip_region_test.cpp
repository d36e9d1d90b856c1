// The IP region resolver against a geolocation service on loopback: fixed labels, one lookup per address,
// two lookups at a time, failures remembered with a back-off, and the cap.
#include "region/ip_region.hpp"

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <set>

#include "host/install.hpp"
#include "region/install.hpp"
#include "support/command_harness.hpp"
#include "support/http_server.hpp"
#include "support/manual_clock.hpp"

namespace {

using namespace pathlyra;
using namespace std::chrono_literals;

// A full success reply. The label expected from it, "中国·浙江·杭州 · Example Org · AS64500", shows org
// chosen over isp and only the number kept from as.
constexpr const char* kLocated =
    R"({"status":"success","country":"中国","regionName":"浙江","city":"杭州","isp":"Example ISP",)"
    R"("org":"Example Org","as":"AS64500 EXAMPLE-NET","extra":1})";

// The handler records a request and then parks until open_ is true, so a test can call hold()
// before its requests, look at the resolver while lookups are under way, and let them finish with
// release().
class IpRegion : public ::testing::Test {
  protected:
    void SetUp() override {
        service_.server.Get(
            R"(/json/(.*))", [this](const httplib::Request& request, httplib::Response& response) {
                std::unique_lock lock(mutex_);
                // One entry per request, in the form address?lang&fields|User-Agent: a test can
                // compare the whole request at once or cut the address off at the '?'.
                asked_.push_back(std::string(request.matches[1]) + "?" + request.get_param_value("lang") +
                                 "&" + request.get_param_value("fields") + "|" +
                                 request.get_header_value("User-Agent"));
                // Counted up before the wait and down after it, so parked requests count as in
                // flight and the peak shows how many the resolver sends at a time.
                ++in_flight_;
                most_in_flight_ = std::max(most_in_flight_, in_flight_);
                changed_.notify_all();
                // Waiting gives up the mutex, so a further request can be recorded and asked() can
                // answer while this one is parked.
                changed_.wait(lock, [&] { return open_; });
                --in_flight_;
                // An address without an entry gets kLocated with status 200. Testing with contains
                // first keeps operator[] from adding entries.
                auto reply = replies_.contains(request.matches[1]) ? replies_[request.matches[1]]
                                                                   : std::pair{200, std::string(kLocated)};
                // Released before the sleep, so that a late reply does not hold up other requests
                // or the test.
                lock.unlock();
                // Status 0 is a late answer and not a broken one: 1.5 s against the resolver's
                // limit of 1 s, then a normal 200.
                if (reply.first == 0) std::this_thread::sleep_for(1500ms);
                response.status = reply.first == 0 ? 200 : reply.first;
                response.set_content(reply.second, "application/json");
            });
        service_.start();
    }
    // A test that stops early after hold() would leave handlers parked, so they are let go before
    // the fixture's members are destroyed.
    void TearDown() override { release(); }

    // The resolver gets clock_ as its clock, so the tests end a back-off with advance() and not by
    // real waiting.
    region::IpRegionResolver resolver(std::size_t capacity = 4096) {
        return region::IpRegionResolver({.server = "127.0.0.1:" + std::to_string(service_.port),
                                         .request_limit = 1s,
                                         .capacity = capacity,
                                         .clock = &clock_});
    }
    // Waits until `ready` holds for the resolver's state, at most a few seconds.
    template <class Ready>
    bool eventually(Ready ready) {
        // 500 pauses of 10 ms make about 5 s. The condition is tried before the first pause, so
        // one that already holds costs no time.
        for (int i = 0; i < 500; ++i) {
            if (ready()) return true;
            std::this_thread::sleep_for(10ms);
        }
        return false;
    }
    void hold() { open_ = false; }
    void release() {
        // Changed under the mutex so that a handler which has just found open_ false cannot miss
        // the notification before it sleeps.
        std::lock_guard lock(mutex_);
        open_ = true;
        changed_.notify_all();
    }
    std::size_t asked() {
        std::lock_guard lock(mutex_);
        return asked_.size();
    }

    test_support::LoopbackServer<> service_;
    test_support::ManualClock clock_{1'780'000'000'000};
    std::mutex mutex_;
    std::condition_variable changed_;
    bool open_ = true;
    int in_flight_ = 0;
    int most_in_flight_ = 0;
    std::vector<std::string> asked_;
    std::map<std::string, std::pair<int, std::string>> replies_;  // status 0: answer after the time limit
};

TEST_F(IpRegion, SpecialAddressesGetTheirLabelOnTheSecondRequestWithoutAsking) {
    auto regions = resolver();
    // The first request answers nothing even where the label is fixed; the second one gets it.
    EXPECT_EQ(regions.region_for("10.1.2.3"), std::nullopt);
    EXPECT_EQ(regions.region_for("10.1.2.3"), "本地局域网");
    // The two spellings differ only in case, and the second finds what the first one left.
    EXPECT_EQ(regions.region_for("ff02::1"), std::nullopt);
    EXPECT_EQ(regions.region_for("FF02::1"), "组播");
    // The leading space is not trimmed: the text counts as no address and nothing is asked.
    EXPECT_EQ(regions.region_for(" 203.0.113.7"), std::nullopt);
    EXPECT_EQ(regions.region_for("not an address"), std::nullopt);
    // Gives a stray lookup time to reach the service, so that the zero below means something.
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(asked(), 0u);
}

TEST_F(IpRegion, APublicAddressIsLookedUpOnceAndKept) {
    auto regions = resolver();
    // With the service held, the first lookup cannot finish between the two calls below.
    hold();
    EXPECT_EQ(regions.region_for("203.0.113.7"), std::nullopt);
    EXPECT_EQ(regions.region_for("203.0.113.7"), std::nullopt);  // under way: not asked again
    ASSERT_TRUE(eventually([&] { return asked() == 1; }));
    release();
    ASSERT_TRUE(eventually([&] { return regions.cached("203.0.113.7").has_value(); }));
    EXPECT_EQ(regions.region_for("203.0.113.7"), "中国·浙江·杭州 · Example Org · AS64500");
    EXPECT_EQ(asked_, std::vector<std::string>{"203.0.113.7?zh-CN&status,country,regionName,city,isp,org,as|"
                                               "Pathlyra/1.0 (ip-region)"});

    // IPv6 in its compressed lower-case form; an IPv4-mapped address is its own key.
    regions.region_for("2001:DB8:0::1");
    regions.region_for("::ffff:10.0.0.1");
    ASSERT_TRUE(eventually([&] { return regions.pending() == 0 && asked() == 3; }));
    // Two lookups may reach the service in either order, so the addresses are compared as a set.
    std::set<std::string> addresses = {asked_[1].substr(0, asked_[1].find('?')),
                                       asked_[2].substr(0, asked_[2].find('?'))};
    EXPECT_EQ(addresses, (std::set<std::string>{"2001:db8::1", "::ffff:10.0.0.1"}));
}

TEST_F(IpRegion, TwoLookupsAtATimeTheRestWaitInOrder) {
    auto regions = resolver();
    hold();
    for (int i = 1; i <= 5; ++i) regions.region_for("198.51.100." + std::to_string(i));
    ASSERT_TRUE(eventually([&] { return asked() == 2; }));
    // Time for a third request to arrive; without the pause a count of two might only mean that
    // the test looked early.
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(asked(), 2u);
    // Counts the two at the service together with the three that still wait.
    EXPECT_EQ(regions.pending(), 5u);
    release();
    ASSERT_TRUE(eventually([&] { return regions.pending() == 0; }));
    EXPECT_EQ(most_in_flight_, 2);
    // The first two asked are the first two queued.
    std::set<std::string> first = {asked_[0].substr(0, asked_[0].find('?')),
                                   asked_[1].substr(0, asked_[1].find('?'))};
    EXPECT_EQ(first, (std::set<std::string>{"198.51.100.1", "198.51.100.2"}));
}

TEST_F(IpRegion, FailuresLeaveNoTextAndAreNotAskedAgainUntilTheirBackOffEnds) {
    // Six ways to end without a label: a refusal in the body, an HTTP error, an answer after the
    // time limit, a success with only a null field, one with only blank fields, and a status word
    // in the wrong case.
    replies_ = {{"192.0.2.1", {200, R"({"status":"fail","message":"reserved range"})"}},
                {"192.0.2.2", {429, "slow down"}},
                {"192.0.2.3", {0, kLocated}},
                {"192.0.2.4", {200, R"({"status":"success","city":null})"}},
                {"192.0.2.5", {200, R"({"status":"success","country":" ","as":""})"}},
                {"192.0.2.6", {200, R"({"status":"Success","country":"X"})"}}};
    auto regions = resolver();
    for (int i = 1; i <= 6; ++i) regions.region_for("192.0.2." + std::to_string(i));
    // Failed lookups leave pending() too, so this waits for all six, the late one included.
    ASSERT_TRUE(eventually([&] { return regions.pending() == 0; }));
    for (int i = 1; i <= 6; ++i) EXPECT_EQ(regions.cached("192.0.2." + std::to_string(i)), std::nullopt) << i;
    EXPECT_EQ(asked(), 6u);

    // Asked every 2 s by an open page: nothing goes out until the back-off has passed.
    for (int i = 0; i < 10; ++i) {
        clock_.advance(2000);
        regions.region_for("192.0.2.2");
    }
    EXPECT_EQ(asked(), 6u);
    // The ten steps above made 20 s since the failure; these 10 s make it 30 s, and the next
    // request goes out.
    clock_.advance(10'000);
    regions.region_for("192.0.2.2");
    ASSERT_TRUE(eventually([&] { return asked() == 7u && regions.pending() == 0; }));
    // A second failure waits twice as long.
    clock_.advance(31'000);
    // 31 s after the second failure would be past the first back-off of at most 30 s, but not past
    // the doubled one.
    regions.region_for("192.0.2.2");
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(asked(), 7u);
    // Now 61 s have passed since the second failure. With its entry erased, the address gets the
    // located reply.
    clock_.advance(30'000);
    replies_.erase("192.0.2.2");
    regions.region_for("192.0.2.2");
    ASSERT_TRUE(eventually([&] { return regions.cached("192.0.2.2").has_value(); }));
}

TEST_F(IpRegion, TheCapCountsLookupsUnderWayAndLabelsStillComeIn) {
    auto regions = resolver(3);
    hold();
    regions.region_for("198.51.100.1");
    regions.region_for("198.51.100.2");
    regions.region_for("198.51.100.3");
    regions.region_for("198.51.100.4");  // full: three are under way
    release();
    ASSERT_TRUE(eventually([&] { return regions.pending() == 0; }));
    EXPECT_EQ(asked(), 3u);
    // The three finished results still fill the cap of 3, so the fourth address is not even
    // queued.
    regions.region_for("198.51.100.4");
    EXPECT_EQ(regions.pending(), 0u);
    // A fixed label needs no lookup and is given although the cap is reached.
    regions.region_for("127.0.0.1");
    EXPECT_EQ(regions.region_for("127.0.0.1"), "本地回环");
}

TEST_F(IpRegion, TheCommandUsesTheConfiguredService) {
    json::Json settings = {{"ipRegionServer", "127.0.0.1:" + std::to_string(service_.port)}};
    test_support::CommandHarness harness;
    region::install(harness.registry, {&settings});
    // The command does not wait for the lookup: it answers JSON null at first, and the caller asks
    // again until the text changes.
    EXPECT_EQ(harness.call("get_ip_region", R"({"ip":"203.0.113.9"})")->text, "null");
    ASSERT_TRUE(
        eventually([&] { return harness.call("get_ip_region", R"({"ip":"203.0.113.9"})")->text != "null"; }));
    // The text is JSON, so the label carries its quotes.
    EXPECT_EQ(harness.call("get_ip_region", R"({"ip":"203.0.113.9"})")->text,
              "\"中国·浙江·杭州 · Example Org · AS64500\"");
}

}  // namespace
