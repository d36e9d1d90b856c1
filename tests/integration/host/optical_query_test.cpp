// The optical-quality query against a TLS server of the test's own on the service's port 8899 of a private
// loopback, trusted through the anchor setting: attempts, texts, stored rows, redirects and secrets.
#include "host/optical_query.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <deque>
#include <memory>
#include <mutex>

#include "core/json/json.hpp"
#include "core/log.hpp"
#include "host/install.hpp"
#include "net/http_client.hpp"
#include "store/history_fault.hpp"
#include "support/command_harness.hpp"
#include "support/http_server.hpp"
#include "support/netns.hpp"
#include "support/test_ca.hpp"
#include "unit/store/store_test_support.hpp"

namespace pathlyra::store::testing {
namespace {

using namespace std::chrono_literals;

// The masking helper in ARefusedStatusCarriesItsBody replaces exactly ten characters, the length
// of this word; change both together.
constexpr const char* kAuthorization = "secretword";
constexpr const char* kPath = "/business/qualityResult/getDovuQualityResultByAccNbr";

// Tests fill this by position as status, body, location, so the member order matters to them.
struct Reply {
    int status = 200;
    std::string body;
    std::string location = {};
    bool cut = false;  // promises a longer body and hangs up after a few bytes
};

// One request as the server received it. The handler in with_service fills it by position, so a
// member added or moved here must be added or moved there.
struct Seen {
    std::string body;
    std::string authorization;  // "(none)" when absent
    std::string host;
    std::string content_type;
    std::string accept;
    std::string connection;
    std::string path;
};

// Holds what the service and the query share: settings_ aims the query at the loopback server,
// replies steer that server, and seen_ and the optical_results table keep what happened. A test
// may edit settings_ between two calls of with_service, as each call installs the commands afresh.
class OpticalQuery : public StoreTest {
  protected:
    void SetUp() override {
        // This override hides the base's set-up, so the store is only prepared if it is called
        // here.
        StoreTest::SetUp();
        std::string error;
        // The authority is built here and not in a constructor so that its error text can fail the
        // test.
        ca_.emplace(ca_dir_, error);
        ASSERT_EQ(error, "");
        settings_ = {{"opticalServer", "127.0.0.1"},
                     {"opticalAuthorization", kAuthorization},
                     {"opticalTrustAnchor", ca_->ca()}};
    }

    // Serves `replies` in order (the last one again when they run out) and runs `work` beside the server,
    // in a private namespace; false when namespaces cannot be made here. Each of `elsewhere` (host, port)
    // is one more server there that only counts what reaches it.
    bool with_service(std::vector<Reply> replies,
                      const std::function<void(test_support::CommandHarness&)>& work,
                      const std::vector<std::pair<std::string, int>>& elsewhere = {}) {
        std::string why_not;
        bool ran = test_support::run_in_private_netns(
            [&] {
                // Held by pointer so that a server stays at its address while the vector grows.
                // Being declared first, these servers outlive the main one and the harness.
                std::vector<std::unique_ptr<test_support::LoopbackServer<httplib::SSLServer>>> others;
                for (const auto& [host, port] : elsewhere) {
                    others.push_back(std::make_unique<test_support::LoopbackServer<httplib::SSLServer>>(
                        ca_->certificate().c_str(), ca_->key().c_str()));
                    // The pattern takes any path, and the reply is a full success: a query that
                    // wrongly came here would return data where the test expects an error, besides
                    // being counted.
                    others.back()->server.Post(
                        ".*", [&](const httplib::Request&, httplib::Response& response) {
                            ++elsewhere_seen_;
                            response.set_content(R"({"code":200,"data":{"b":2}})", "application/json");
                        });
                    others.back()->start(host, port);
                    // An assertion inside this lambda only leaves the lambda, so on a failure work
                    // does not run but the test body goes on.
                    ASSERT_EQ(others.back()->port, port);
                }
                test_support::LoopbackServer<httplib::SSLServer> server(ca_->certificate().c_str(),
                                                                        ca_->key().c_str());
                auto handler = [&](const httplib::Request& request, httplib::Response& response) {
                    // Requests are handled on the server's threads, and the lock also keeps
                    // recording a request and choosing its reply one step.
                    std::lock_guard lock(mutex_);
                    seen_.push_back(
                        {request.body,
                         request.has_header("Authorization") ? request.get_header_value("Authorization")
                                                             : "(none)",
                         request.get_header_value("Host"), request.get_header_value("Content-Type"),
                         request.get_header_value("Accept"), request.get_header_value("Connection"),
                         request.path});
                    // The number of requests recorded so far picks the reply. With three replies,
                    // the third request finds a size of 3 and takes index 2, and a fourth would
                    // take index 2 again. The list must not be empty, and a test that reuses the
                    // fixture with several replies has to clear seen_ to start from the first.
                    Reply reply = replies[std::min(seen_.size() - 1, replies.size() - 1)];
                    response.status = reply.status;
                    if (!reply.location.empty()) response.set_header("Location", reply.location);
                    // The reply announces 1000 bytes, but the provider writes 8 at offset 0 and
                    // returns false when asked for more, which makes the server drop the
                    // connection in mid-body.
                    if (reply.cut)
                        return response.set_content_provider(
                            1000, "application/json", [](size_t offset, size_t, httplib::DataSink& sink) {
                                return offset == 0 && sink.write(R"({"code":)", 8);
                            });
                    response.set_content(reply.body, "application/json");
                };
                server.server.Post(kPath, handler);
                // The redirect target shares the handler, so following a redirect uses up the next
                // reply and is recorded under its own path.
                server.server.Post("/moved", handler);
                server.start("127.0.0.1", 8899);
                // The settings name only a host, so the query can reach this server only on the
                // service's fixed port.
                ASSERT_EQ(server.port, 8899);
                test_support::CommandHarness harness;
                // The commands write to the fixture's own store, which is why rows() can read the
                // results after the harness is gone.
                harness.states.add(state_);
                host::install(harness.registry, {&settings_});
                work(harness);
            },
            why_not);
        // Kept for SKIP_WITHOUT_NAMESPACES, which prints it as the reason.
        if (!ran) skipped_ = why_not;
        return ran;
    }
    command::CommandAnswer query(test_support::CommandHarness& harness, const std::string& arguments) {
        return harness.call("get_optical_quality_result", arguments);
    }
    // Gives one line for each row, oldest first, as address|port|status|error|raw body. Joining
    // with a NULL would make the whole line NULL in SQL, hence the COALESCE around the columns
    // that tests expect to be empty.
    std::vector<std::string> rows() {
        return column(
            "SELECT COALESCE(public_ip,'NULL') || '|' || COALESCE(port,'NULL') || '|' || status || '|' || "
            "COALESCE(error_message,'NULL') || '|' || raw_json FROM optical_results ORDER BY id");
    }

    test_support::TempDir ca_dir_;
    std::optional<test_support::TestCa> ca_;
    json::Json settings_;
    std::mutex mutex_;
    std::vector<Seen> seen_;
    std::atomic<int> elsewhere_seen_{0};
    std::string skipped_;
};

// GTEST_SKIP returns from the function it stands in, so this belongs in the test body and not in a
// lambda. The braces in a with_service call may hold commas because they sit inside that call's
// own parentheses, which keeps them one macro argument.
#define SKIP_WITHOUT_NAMESPACES(ran) \
    if (!(ran)) GTEST_SKIP() << skipped_

TEST_F(OpticalQuery, SuccessSendsTheRequestAsTheServiceExpectsAndStoresTheMetrics) {
    // The members are out of order on purpose, to tell the sorted answer from the stored body. One
    // power is text with a unit and the other a plain number, so both forms of a metric are
    // covered.
    const std::string body =
        R"({"msg":"ok","code":200,"data":{"txpower":"2.31dBm","rxpower":-18.5,"b":[1,{"z":1,"a":2}],"accNbr":"x"}})";
    SKIP_WITHOUT_NAMESPACES(with_service({{200, body}}, [&](auto& harness) {
        // The escape is decoded by the JSON parser into an ideographic space, so trimming has to
        // remove more than ASCII blanks.
        auto answer = query(harness, R"({"publicIp":" 203.0.113.5\u3000","port":" 8080 "})");
        ASSERT_TRUE(answer) << answer.error();
        // The data comes back whole, members in ascending order at every level.
        EXPECT_EQ(answer->text,
                  R"({"accNbr":"x","b":[1,{"a":2,"z":1}],"rxpower":-18.5,"txpower":"2.31dBm"})");
    }));
    ASSERT_EQ(seen_.size(), 1u);
    EXPECT_EQ(seen_[0].path, kPath);
    EXPECT_EQ(seen_[0].body, R"({"publicIp":"203.0.113.5","port":"8080"})");
    EXPECT_EQ(seen_[0].authorization, kAuthorization);
    // The port is part of the Host header because 8899 is not the default for HTTPS.
    EXPECT_EQ(seen_[0].host, "127.0.0.1:8899");
    EXPECT_EQ(seen_[0].content_type, "application/json");
    EXPECT_EQ(seen_[0].accept, "*/*");
    EXPECT_EQ(seen_[0].connection, "keep-alive");
    // The row keeps the body exactly as it came, with msg before code and data unsorted.
    EXPECT_EQ(rows(), std::vector<std::string>{"203.0.113.5|8080|ok|NULL|" + body});
    // The unit is stripped on the way into the column: "2.31dBm" is stored as 2.31.
    EXPECT_EQ(column("SELECT optical_power_rx || ' ' || optical_power_tx FROM optical_results"),
              std::vector<std::string>{"-18.5 2.31"});
}

// Data the history cannot keep is answered whole, with one member more that tells the page why.
TEST_F(OpticalQuery, DataTheHistoryCannotKeepIsAnsweredWithWhy) {
    // Makes the insert fail while the request itself succeeds, so only the saving goes wrong.
    fail_inserts("optical_results", "refused");
    const std::string body = R"({"msg":"ok","code":200,"data":{"rxpower":-18.5}})";
    SKIP_WITHOUT_NAMESPACES(with_service({{200, body}}, [&](auto& harness) {
        auto answer = query(harness, R"({"publicIp":"203.0.113.5"})");
        ASSERT_TRUE(answer) << answer.error();
        // The extra member takes its place in the ascending order, notSaved before rxpower.
        EXPECT_EQ(answer->text, R"({"notSaved":")" + std::string(store::kUnsavedOpen) +
                                    std::string(store::kOtherWords) + R"(","rxpower":-18.5})");
    }));
    EXPECT_EQ(count("optical_results"), 0);
}

// Each 403 drops one thing: first the port, then the authorisation. The port stays blank in the
// third request and does not come back.
TEST_F(OpticalQuery, RetriesWithoutThePortThenWithoutTheAuthorisation) {
    const std::string ok = R"({"code":200,"data":{}})";
    SKIP_WITHOUT_NAMESPACES(with_service({{403, "a"}, {403, "b"}, {200, ok}}, [&](auto& harness) {
        EXPECT_EQ(query(harness, R"({"publicIp":"203.0.113.5","port":"8080"})")->text, "{}");
    }));
    ASSERT_EQ(seen_.size(), 3u);
    EXPECT_EQ(seen_[0].body, R"({"publicIp":"203.0.113.5","port":"8080"})");
    EXPECT_EQ(seen_[1].body, R"({"publicIp":"203.0.113.5","port":""})");
    EXPECT_EQ(seen_[1].authorization, kAuthorization);
    EXPECT_EQ(seen_[2].body, R"({"publicIp":"203.0.113.5","port":""})");
    EXPECT_EQ(seen_[2].authorization, "(none)");
    // Three requests leave a single row, and it carries the port the caller gave, although the
    // request that succeeded sent none.
    EXPECT_EQ(rows(), std::vector<std::string>{"203.0.113.5|8080|ok|NULL|" + ok});
    // Empty data is still a success; the metrics are simply NULL.
    EXPECT_EQ(count("optical_results", "optical_power_rx IS NULL AND rate_up_mbps IS NULL"), 1);
}

// With no port to drop, that step would only repeat the first request, so the second one already
// goes without the authorisation.
TEST_F(OpticalQuery, WithoutAPortAnUnauthorisedAnswerIsTriedOnceMore) {
    SKIP_WITHOUT_NAMESPACES(with_service({{401, "no"}, {404, "nope"}}, [&](auto& harness) {
        EXPECT_EQ(query(harness, R"({"publicIp":"203.0.113.5","port":null})").error(),
                  "光口质态接口返回 HTTP 404 Not Found：nope");
    }));
    ASSERT_EQ(seen_.size(), 2u);
    EXPECT_EQ(seen_[1].authorization, "(none)");
    // The last reply decides both the error text and the stored body; the first one's "no" leaves
    // no trace.
    EXPECT_EQ(rows(), std::vector<std::string>{
                          "203.0.113.5|NULL|failed|光口质态接口返回 HTTP 404 Not Found：nope|nope"});
}

TEST_F(OpticalQuery, AnswersThatFailAndTheRowsTheyLeave) {
    const std::string trace = "账号不存在\n\tat com.example.Query.run(Query.java:42)";
    const std::string long_message(3000, 'x');
    struct Case {
        Reply reply;
        std::string error;
    };
    // The code must be the number 200: the string "200" counts as unreadable. A missing msg gets a
    // stock text, while an empty or blank one is passed on untouched, as are line breaks and 3000
    // characters. Null data and absent data end alike, and a status without a registered phrase
    // gets a placeholder.
    const Case cases[] = {
        {{200, ""}, "解析光口质态接口响应失败：响应内容不是可识别的质态数据"},
        {{200, R"({"code":"200","data":{}})"}, "解析光口质态接口响应失败：响应内容不是可识别的质态数据"},
        {{200, R"({"code":500})"}, "光口质态接口返回失败：接口返回失败"},
        // The service's message as it gave it: an empty one leaves the text ending in its colon.
        {{200, R"({"code":500,"msg":""})"}, "光口质态接口返回失败："},
        {{200, R"({"code":500,"msg":" \n "})"}, "光口质态接口返回失败： \n "},
        {{200, R"({"code":7,"msg":"账号不存在"})"}, "光口质态接口返回失败：账号不存在"},
        {{200, R"({"code":7,"msg":)" + json::dump(json::Json(trace)) + "}"},
         "光口质态接口返回失败：" + trace},
        {{200, R"({"code":7,"msg":")" + long_message + R"("})"}, "光口质态接口返回失败：" + long_message},
        {{200, R"({"code":200,"data":null})"}, "未能查询到此IP的光口质态信息"},
        {{200, R"({"code":200})"}, "未能查询到此IP的光口质态信息"},
        {{599, "{}"}, "光口质态接口返回 HTTP 599 <unknown status code>：{}"},
        {{418, "{}"}, "光口质态接口返回 HTTP 418 I'm a teapot：{}"},
    };
    // A run without any query, only to find out whether namespaces work. The loop below ignores
    // what with_service returns and relies on this.
    SKIP_WITHOUT_NAMESPACES(with_service({{200, "{}"}}, [&](auto&) {}));
    for (const Case& c : cases) {
        // Each case expects exactly one row, so those of the case before must go.
        exec("DELETE FROM optical_results");
        seen_.clear();
        with_service({c.reply}, [&](auto& harness) {
            auto answer = query(harness, R"({"publicIp":"203.0.113.5"})");
            ASSERT_FALSE(answer) << c.reply.body;
            EXPECT_EQ(answer.error(), c.error);
        });
        // The failed row keeps the reply's body as well, so for the empty reply the line ends in
        // its last bar.
        EXPECT_EQ(rows(),
                  std::vector<std::string>{"203.0.113.5|NULL|failed|" + c.error + "|" + c.reply.body});
    }
}

// A refused status is told by its number and reason phrase, then the body as it came, whatever it holds
// (a proxy's page, a stack trace, nothing), never with our authorisation in it. The row keeps the same text
// beside the body; the log keeps the text's beginning.
TEST_F(OpticalQuery, ARefusedStatusCarriesItsBody) {
    // The authorisation sits behind 2000 filler characters, so masking has to cover the whole page
    // and not just its beginning.
    const std::string nginx = "<html><head><title>502 Bad Gateway</title></head><body><!-- " +
                              std::string(2000, 'p') + " --><p>" + kAuthorization +
                              " &amp; more</p><center>nginx</center></body></html>";
    const std::string stack =
        "java.lang.NullPointerException: Cannot invoke \"String.length()\" because \"s\" is null\n"
        "\tat com.example.quality.QualityController.query(QualityController.java:88)\n";
    // Works on a copy and masks the first occurrence only. The text must contain the word, since
    // replace throws when find comes back with nothing.
    auto masked = [](std::string text) { return text.replace(text.find(kAuthorization), 10, "***"); };
    struct Case {
        const char* what;
        Reply reply;
        std::string error;
    };
    // The lone byte FF is not valid UTF-8 and comes back as the replacement character, the three
    // bytes EF BF BD.
    const Case cases[] = {
        {"JSON with msg",
         {500, R"({"code":500,"msg":"查询超时"})"},
         R"(光口质态接口返回 HTTP 500 Internal Server Error：{"code":500,"msg":"查询超时"})"},
        {"HTML 502 page with our secret",
         {502, nginx},
         "光口质态接口返回 HTTP 502 Bad Gateway：" + masked(nginx)},
        {"Java stack trace", {500, stack}, "光口质态接口返回 HTTP 500 Internal Server Error：" + stack},
        {"empty 404", {404, ""}, "光口质态接口返回 HTTP 404 Not Found："},
        {"invalid UTF-8",
         {503, "\xFF busy"},
         "光口质态接口返回 HTTP 503 Service Unavailable：\xEF\xBF\xBD busy"},
    };
    SKIP_WITHOUT_NAMESPACES(with_service({{200, "{}"}}, [&](auto&) {}));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        exec("DELETE FROM optical_results");
        test_support::TempDir logs;
        ASSERT_TRUE(log::open_log(logs.path()));
        with_service({c.reply}, [&](auto& harness) {
            auto answer = query(harness, R"({"publicIp":"203.0.113.5"})");
            ASSERT_FALSE(answer);
            EXPECT_EQ(answer.error(), c.error);
        });
        // Closed before the file is read below, and before its directory is removed at the end of
        // the round.
        log::close_log();
        auto stored = rows();
        ASSERT_EQ(stored.size(), 1u);
        // Only the part up to the error text is compared; the stored body after it is checked just
        // for the absence of the authorisation.
        EXPECT_TRUE(stored[0].starts_with("203.0.113.5|NULL|failed|" + c.error + "|")) << stored[0];
        EXPECT_EQ(stored[0].find(kAuthorization), std::string::npos) << stored[0];
        const std::string logged = test_support::read_file(logs.path() / log::kLogFileName);
        EXPECT_EQ(logged.find(kAuthorization), std::string::npos) << logged;
        // Cuts the expected text at its full-width colon, leaving for instance the status line up
        // to "Internal Server Error", because the log holds only the beginning of a long text.
        EXPECT_NE(logged.find(c.error.substr(0, c.error.find("："))), std::string::npos) << logged;
    }

    // A body past the reply limit is never read whole: the query fails without a row.
    exec("DELETE FROM optical_results");
    // 3 << 20 is 3,145,728 bytes, sent with status 200, so it is the size and not the status that
    // fails the query.
    with_service({{200, std::string(3 << 20, ' ')}}, [&](auto& harness) {
        auto answer = query(harness, R"({"publicIp":"203.0.113.5"})");
        ASSERT_FALSE(answer);
        EXPECT_EQ(answer.error(), "读取光口质态接口响应失败：响应过大");
    });
    EXPECT_TRUE(rows().empty());
}

TEST_F(OpticalQuery, AStringDataIsASuccess) {
    // The answer is JSON text, so a string comes back with its quotes.
    SKIP_WITHOUT_NAMESPACES(with_service({{200, R"({"code":200,"data":"plain"})"}}, [&](auto& harness) {
        EXPECT_EQ(query(harness, R"({"publicIp":"203.0.113.5"})")->text, "\"plain\"");
    }));
    EXPECT_EQ(count("optical_results", "status = 'ok'"), 1);
}

TEST_F(OpticalQuery, NothingIsSentForAMissingAddressAndAnyOtherGoesAsGiven) {
    SKIP_WITHOUT_NAMESPACES(with_service({{200, R"({"code":200,"data":{}})"}}, [&](auto& harness) {
        // Spaces, nothing, and an ideographic space with a tab all count as missing once trimmed.
        for (const char* address : {"   ", "", "\u3000\t"}) {
            json::Json arguments = {{"publicIp", address}};
            EXPECT_EQ(harness.call_with("get_optical_quality_result", arguments).error(),
                      "缺少私网 IP，无法查询光口质态数据")
                << address;
        }
        // Checked here, inside the work, because the query further down does send a request and
        // store a row.
        EXPECT_TRUE(seen_.empty());
        EXPECT_EQ(count("optical_results"), 0);
        // What the service makes of an address is its own matter.
        EXPECT_EQ(query(harness, R"({"publicIp":" 2001:db8::1 "})")->text, "{}");
    }));
    ASSERT_EQ(seen_.size(), 1u);
    EXPECT_EQ(seen_[0].body, R"({"publicIp":"2001:db8::1","port":""})");
}

TEST_F(OpticalQuery, RequestFailuresEndTheQueryWithoutARow) {
    // The server's certificate without the anchor: verification stays on and refuses it.
    settings_.erase("opticalTrustAnchor");
    SKIP_WITHOUT_NAMESPACES(with_service({{200, "{}"}}, [&](auto& harness) {
        auto refused = query(harness, R"({"publicIp":"203.0.113.5"})");
        ASSERT_FALSE(refused);
        EXPECT_EQ(refused.error(), "光口质态接口请求失败：" + std::string(net::kTlsFailedText));
    }));
    // The handshake fails before any HTTP is sent, so the handler records nothing.
    EXPECT_TRUE(seen_.empty());

    settings_["opticalServer"] = "127.0.0.2";  // nothing listens there
    settings_["opticalTrustAnchor"] = ca_->ca();
    with_service({{200, "{}"}}, [&](auto& harness) {
        EXPECT_EQ(query(harness, R"({"publicIp":"203.0.113.5"})").error(),
                  "光口质态接口请求失败：" + std::string(net::kUnreachableText));
    });
    EXPECT_EQ(count("optical_results"), 0);

    settings_["opticalServer"] = "127.0.0.1";
    // The status line arrives and only the body breaks off, so the error speaks of reading the
    // reply and not of the request.
    with_service({{.cut = true}}, [&](auto& harness) {
        EXPECT_EQ(query(harness, R"({"publicIp":"203.0.113.5"})").error(),
                  "读取光口质态接口响应失败：" + std::string(net::kBodyCutText));
    });
    EXPECT_EQ(count("optical_results"), 0);

    // Without a server the query already fails while creating its client, and the message names
    // the setting to fill in.
    settings_.erase("opticalServer");
    with_service({{200, "{}"}}, [&](auto& harness) {
        EXPECT_EQ(
            query(harness, R"({"publicIp":"203.0.113.5"})").error(),
            "创建光口质态接口客户端失败：未配置光口质态服务器，请在 pathlyra.json 中设置 opticalServer");
    });
    settings_["opticalServer"] = "127.0.0.1";
    // An anchor file that does not exist also fails at creation, instead of falling back to a
    // client without the anchor.
    settings_["opticalTrustAnchor"] = (ca_dir_ / "missing.pem").string();
    with_service({{200, "{}"}}, [&](auto& harness) {
        EXPECT_EQ(query(harness, R"({"publicIp":"203.0.113.5"})").error(),
                  "创建光口质态接口客户端失败：" + std::string(net::kBadClientSettingsText));
    });
    EXPECT_EQ(count("optical_results"), 0);
}

TEST_F(OpticalQuery, RedirectsOnlyToHttpsOnTheSameHostAndPort) {
    const std::string ok = R"({"code":200,"data":{"a":1}})";
    SKIP_WITHOUT_NAMESPACES(
        with_service({{307, "", "https://127.0.0.1:8899/moved"}, {200, ok}}, [&](auto& harness) {
            EXPECT_EQ(query(harness, R"({"publicIp":"203.0.113.5"})")->text, R"({"a":1})");
        }));
    ASSERT_EQ(seen_.size(), 2u);
    EXPECT_EQ(seen_[1].path, "/moved");
    // The followed redirect stored a row, which would spoil the count of zero at the end.
    exec("DELETE FROM optical_results");

    // Another host (another name for this one too), another port or another scheme is never asked, with or
    // without the authorisation; the query fails without a row.
    const std::vector<std::pair<std::string, int>> elsewhere = {{"127.0.0.2", 8899}, {"127.0.0.1", 8898}};
    // The target is judged by its text: localhost leads to the same machine but is a different
    // host name. A location starting with // inherits https and so fails on its host, while plain
    // http and the remaining schemes each have their own message.
    const std::pair<std::string, std::string_view> redirects[] = {
        {"https://127.0.0.2:8899/moved", net::kRedirectElsewhereText},
        {"https://localhost:8899/moved", net::kRedirectElsewhereText},
        {"https://127.0.0.1:8898/moved", net::kRedirectElsewhereText},
        {"//127.0.0.2:8899/moved", net::kRedirectElsewhereText},
        {"http://127.0.0.1:8899/moved", net::kSchemeRedirectText},
        {"ftp://127.0.0.1:8899/moved", net::kOtherSchemeRedirectText},
        {"file:///moved", net::kOtherSchemeRedirectText},
    };
    for (const auto& [location, cause] : redirects) {
        seen_.clear();
        with_service(
            {{302, "", location}},
            [&](auto& harness) {
                // A port is given, so the retry without it would be possible; the single recorded
                // request shows that a refused redirect does not start it.
                auto refused = query(harness, R"({"publicIp":"203.0.113.5","port":"1"})");
                ASSERT_FALSE(refused) << location;
                EXPECT_EQ(refused.error(), "光口质态接口请求失败：" + std::string(cause)) << location;
            },
            elsewhere);
        EXPECT_EQ(seen_.size(), 1u) << location << ": the first refusal ends the query";
    }
    EXPECT_EQ(elsewhere_seen_.load(), 0) << "a redirect's target was asked";
    EXPECT_EQ(count("optical_results"), 0);
}

TEST_F(OpticalQuery, TheAuthorisationNeverReachesTheLog) {
    test_support::TempDir logs;
    ASSERT_TRUE(log::open_log(logs.path()));
    // The result is held back instead of going straight into the skip macro, which would return
    // from the test with the log still open.
    bool ran = with_service(
        {{403, kAuthorization}, {500, std::string("echo ") + kAuthorization}},
        [&](auto& harness) { EXPECT_FALSE(query(harness, R"({"publicIp":"203.0.113.5","port":"1"})")); });
    log::close_log();
    SKIP_WITHOUT_NAMESPACES(ran);
    std::string text = test_support::read_file(logs.path() / log::kLogFileName);
    // Shows that the query did write to the log; without this, an empty file would pass the next
    // check.
    EXPECT_NE(text.find("optical"), std::string::npos);
    EXPECT_EQ(text.find(kAuthorization), std::string::npos) << text;
}

}  // namespace
}  // namespace pathlyra::store::testing
