// The temporary AI key from a token service of the test's own on loopback, behind the core's login.
#include "ai/service/temp_token.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <mutex>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "access/install.hpp"
#include "access/login_state.hpp"
#include "ai/install.hpp"
#include "core/json/json.hpp"
#include "core/log.hpp"
#include "net/http_client.hpp"
#include "store/store_startup.hpp"
#include "support/command_harness.hpp"
#include "support/http_server.hpp"
#include "support/manual_clock.hpp"
#include "support/temp_dir.hpp"

namespace {

using namespace pathlyra;
using namespace std::chrono_literals;

// Tests look for these three texts in the log and in error messages, so each must be distinctive
// enough not to turn up there by chance.
constexpr std::string_view kProxyKey = "proxy-key-18-chars";
constexpr std::string_view kPassword = "pass word 口令";
constexpr std::string_view kIssuedKey = "sk-issued-temporary-key";

// Answers as the provider's service does, and notes what each request carried.
struct TokenService {
    struct Seen {
        std::string proxy_key;
        std::string target;  // path and query as sent
        std::string name;    // the query's decoded name
        bool has_body = false;
    };

    TokenService() {
        server.server.Post("/token", [this](const httplib::Request& request, httplib::Response& response) {
            {
                // The request is noted before any hold and before the key check, so a test can see
                // that it has arrived while its answer is still being held back, and a refused
                // request is counted too.
                std::lock_guard lock(mutex);
                seen.push_back({request.get_header_value("X-Proxy-Key"), request.target,
                                request.get_param_value("name"), !request.body.empty()});
            }
            std::function<void()> hold;
            {
                // The hook is copied under the lock and called after the lock is released. Were it
                // called with the mutex held, requests() would block for as long as the answer is
                // held, and a test polling it could not go on.
                std::lock_guard lock(mutex);
                hold = answer_after;
            }
            if (hold) hold();
            // A request without the right header gets this 401 whatever status and body a test has
            // set, so a missing proxy key cannot pass as the answer a test has prepared.
            if (request.get_header_value("X-Proxy-Key") != kProxyKey) {
                response.status = 401;
                response.set_content("expired", "text/plain");
                return;
            }
            response.status = status;
            response.set_content(body, "application/json");
        });
        server.start();
    }
    // Called before each answer until set again (empty: answers at once).
    void hold_answers(std::function<void()> hold) {
        std::lock_guard lock(mutex);
        answer_after = std::move(hold);
    }
    // Hands out a copy taken under the lock, so a test can read it while the server's thread
    // appends further requests.
    std::vector<Seen> requests() {
        std::lock_guard lock(mutex);
        return seen;
    }
    std::string host() const { return "127.0.0.1:" + std::to_string(server.port); }

    test_support::LoopbackServer<> server;
    std::mutex mutex;
    std::vector<Seen> seen;
    // Atomic because the test's thread sets it while the server's thread may read it. The body
    // below is read without the mutex, so tests replace it only between requests.
    std::atomic<int> status = 200;
    std::function<void()> answer_after;
    std::string body =
        R"({"name":"A10-1-x7","key":")" + std::string(kIssuedKey) + R"(","id":42,"expires_at":1780003600})";
};

class TempToken : public ::testing::Test {
  protected:
    // Registers the operator under the current operator_id_, so a test that wants another name
    // sets it before calling this. Setup takes the addresses of deployment_ and clock_, which is
    // why both are fixture members declared before h_ and outlive it. A failed ASSERT here leaves
    // only this helper, not the test that called it.
    void install_with(json::Json deployment) {
        deployment_ = std::move(deployment);
        auto entry = access::make_operator(operator_id_, std::string(kPassword), 1000);
        ASSERT_TRUE(entry.has_value());
        deployment_["operator"] = access::operator_to_setting(*entry);
        command::Setup setup{&deployment_, &clock_, dir_ / "config"};
        auto store = store::init_data_store(dir_ / "data");
        ASSERT_TRUE(store.has_value());
        h_.states.add(*store);
        ai::install(h_.registry, setup);
        access::install(h_.registry, setup);
    }
    json::Json service_settings() {
        return json::Json{{"tokenServiceHost", service_.host()},
                          {"tokenServiceProxyKey", kProxyKey},
                          {"localAddressProbe", "127.0.0.1"},
                          {"aiGatewayHost", "127.0.0.1"}};
    }
    // A wrong password is also a successful call, with the text "false", so the text has to be
    // compared as well as has_value().
    void log_in() {
        auto answer =
            h_.call_with("verify_login", json::Json{{"username", operator_id_}, {"password", kPassword}});
        ASSERT_TRUE(answer.has_value()) << answer.error();
        ASSERT_EQ(answer->text, "true");
    }
    command::CommandAnswer fetch(const std::string& username) {
        return h_.call_with("ai_fetch_temp_token", json::Json{{"username", username}});
    }

    TokenService service_;
    test_support::TempDir dir_;
    // Moves only when a test advances it, so a login's age is exact. In seconds it starts at
    // 1780000000, and the issued key's expires_at of 1780003600 lies 3600 above that.
    test_support::ManualClock clock_{1'780'000'000'000};
    std::string operator_id_ = "A1024";
    json::Json deployment_;
    test_support::CommandHarness h_;
};

TEST_F(TempToken, TheServiceIsAskedInTheLoggedInOperatorsNameWithTheProxyKey) {
    install_with(service_settings());
    log_in();
    auto answer = fetch("A1024");
    ASSERT_TRUE(answer.has_value()) << answer.error();
    // The comparison is on the exact text, so it also fixes the order of the four fields and id
    // and expires_at as bare numbers.
    EXPECT_EQ(answer->text,
              R"({"name":"A10-1-x7","key":"sk-issued-temporary-key","id":42,"expires_at":1780003600})");

    auto seen = service_.requests();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].proxy_key, kProxyKey);
    EXPECT_FALSE(seen[0].has_body);
    // The local address toward 127.0.0.1 is 127.0.0.1: its last part is "1".
    EXPECT_TRUE(std::regex_match(seen[0].target, std::regex("/token\\?name=A10-1-[0-9a-z]{2}")))
        << seen[0].target;
}

// Takes the refusals in turn: no login yet, a valid login asking under another operator's name,
// and a login one millisecond past its lifetime. The empty request list at the end shows that each
// is decided before the service is contacted.
TEST_F(TempToken, NoKeyWithoutAValidLoginOrForAnotherName) {
    install_with(service_settings());
    EXPECT_EQ(fetch("A1024").error(), access::kNotLoggedInText);
    log_in();
    EXPECT_EQ(fetch("B2048").error(), ai::kOtherOperatorText);
    clock_.advance(access::kLoginLifetimeMs + 1);
    EXPECT_EQ(fetch("A1024").error(), access::kNotLoggedInText);
    EXPECT_TRUE(service_.requests().empty()) << "nothing reaches the service";
}

// A key belongs to the login that asked for it: a login that ended while the service answered (a log-out,
// with or without a new login after it) gets the login's refusal in its place. The operator logging in
// again without a log-out ends nothing, and the key is answered.
TEST_F(TempToken, AKeyAnsweredAfterItsLoginEndedIsDropped) {
    install_with(service_settings());
    struct Case {
        const char* name;
        bool log_out;
        bool log_in_again;
        bool answered;
    };
    const Case cases[] = {
        {"logged out and in again", true, true, false},
        {"logged out", true, false, false},
        {"logged in again", false, true, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        log_in();
        // The service's answer waits on this promise, which leaves the test time to change the
        // login in between. The hook takes a shared_future by value because std::function needs a
        // copyable callable. The wait is bounded at 60 seconds so that a test that fails before
        // the release still ends: the future from std::async blocks in its destructor until the
        // fetch returns.
        std::promise<void> release;
        std::shared_future<void> released = release.get_future().share();
        service_.hold_answers([released] { released.wait_for(60s); });
        // Requests add up over the cases, so each case waits for one more than it started with:
        // from 0 to 1, then 1 to 2, then 2 to 3.
        std::size_t asked = service_.requests().size();
        // The fetch does not return until the service answers, so it runs on a thread of its own
        // while this one logs out and in.
        auto answer = std::async(std::launch::async, [&] { return fetch("A1024"); });
        for (auto deadline = std::chrono::steady_clock::now() + 60s;
             service_.requests().size() == asked && std::chrono::steady_clock::now() < deadline;)
            std::this_thread::sleep_for(5ms);
        ASSERT_EQ(service_.requests().size(), asked + 1) << "the service was not asked";
        if (c.log_out) {
            ASSERT_TRUE(h_.call("log_out"));
        }
        // A second login thus carries a time one second later than the first. In the last case the
        // key must still be answered in spite of that later time, as no log-out came between.
        clock_.advance(1000);
        if (c.log_in_again) log_in();
        // Released only after the login has changed. Any earlier, the key could be answered while
        // the first login still stood, and the case would prove nothing.
        release.set_value();
        command::CommandAnswer fetched = answer.get();
        service_.hold_answers(nullptr);
        if (c.answered) {
            ASSERT_TRUE(fetched.has_value()) << fetched.error();
            EXPECT_NE(fetched->text.find(kIssuedKey), std::string::npos) << fetched->text;
        } else {
            ASSERT_FALSE(fetched.has_value()) << fetched->text;
            EXPECT_EQ(fetched.error(), access::kNotLoggedInText);
            // The kind is checked beside the text, since it marks the failure as a lost login and
            // not as a failure of the service.
            EXPECT_EQ(fetched.kind, std::string(error_kind_name(ErrorKind::login_expired)));
        }
        // Each case starts without a login. The second case arrives here already logged out, so
        // the command has to succeed then as well.
        ASSERT_TRUE(h_.call("log_out"));
    }
}

// The name is cut to three characters, not three bytes: "张三丰工号" becomes "张三丰", whose three UTF-8
// bytes per character give the nine percent escapes in the target. The decoded name is checked
// too, to show that the escapes lead back to the same text.
TEST_F(TempToken, AChineseOperatorIdIsCutByCharactersAndEncodedByBytes) {
    // Set before install_with, which registers the operator under this name.
    operator_id_ = "张三丰工号";
    install_with(service_settings());
    log_in();
    ASSERT_TRUE(fetch(operator_id_).has_value());
    auto seen = service_.requests();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_TRUE(std::regex_match(seen[0].target,
                                 std::regex("/token\\?name=%E5%BC%A0%E4%B8%89%E4%B8%B0-1-[0-9a-z]{2}")))
        << seen[0].target;
    EXPECT_TRUE(seen[0].name.starts_with("张三丰-1-"));
}

TEST_F(TempToken, RefusalsAndUnreadableAnswersBecomeTheirTexts) {
    install_with(service_settings());
    log_in();
    struct Case {
        int status;
        std::string body;
        std::string error;  // empty: accepted
    };
    // A refusal carries the status, its reason and the body; an empty body leaves the text ending
    // in a colon and a space, and 499 has no known reason, so a placeholder stands there. A
    // success must hold all fields in their types: id as the string "42" or a missing key is
    // refused. The last case shows that 201 counts as success, a negative id is accepted and an
    // unknown field is dropped.
    const std::vector<Case> cases = {
        {401, "expired", "获取临时 token 失败 (HTTP 401 Unauthorized): expired"},
        {404, "", "获取临时 token 失败 (HTTP 404 Not Found): "},
        {499, "odd", "获取临时 token 失败 (HTTP 499 <unknown status code>): odd"},
        {200, R"({"name":"n","key":"k","id":"42","expires_at":1})", "error decoding response body"},
        {200, R"({"name":"n","id":42,"expires_at":1})", "error decoding response body"},
        {200, "not json", "error decoding response body"},
        {201, R"({"name":"n","key":"k","id":-1,"expires_at":1,"extra":true})", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.body);
        service_.status = c.status;
        service_.body = c.body;
        auto answer = fetch("A1024");
        if (c.error.empty()) {
            ASSERT_TRUE(answer.has_value()) << answer.error();
            EXPECT_EQ(answer->text, R"({"name":"n","key":"k","id":-1,"expires_at":1})");
        } else {
            ASSERT_FALSE(answer.has_value());
            EXPECT_EQ(answer.error(), c.error);
        }
    }
}

TEST_F(TempToken, AnUnsetServiceOrProxyKeyFailsAtOnceNamingTheSetting) {
    json::Json settings = service_settings();
    settings.erase("tokenServiceProxyKey");
    install_with(settings);
    log_in();
    EXPECT_EQ(fetch("A1024").error(), "\"tokenServiceProxyKey\" is not set in pathlyra.json");

    // Calls the function directly, past the login and the installed settings, with only the key
    // set, so that the missing host is what gets named.
    ai::AiServiceSettings no_host;
    no_host.proxy_key = std::string(kProxyKey);
    EXPECT_EQ(ai::fetch_temp_token(no_host, "A1024").error(),
              "\"tokenServiceHost\" is not set in pathlyra.json");
    EXPECT_TRUE(service_.requests().empty()) << "no request goes out without its header";
}

TEST_F(TempToken, AServiceThatIsAbsentOrTooSlowEndsWithTheClientsText) {
    ai::AiServiceSettings settings;
    settings.proxy_key = std::string(kProxyKey);
    settings.local_address_probe = "127.0.0.1";
    {
        // Started only to obtain a port. The server is destroyed at the end of the block, so
        // nothing listens there when the fetch connects and the connection is refused.
        test_support::LoopbackServer<> closed;
        closed.start();
        settings.token_service = "http://127.0.0.1:" + std::to_string(closed.port);
    }
    auto refused = ai::fetch_temp_token(settings, "A1024");
    ASSERT_FALSE(refused.has_value());
    EXPECT_TRUE(std::regex_match(refused.error(),
                                 std::regex("error sending request for url \\(" + *settings.token_service +
                                            "/token\\?name=A10-1-[0-9a-z]{2}\\)")))
        << refused.error();

    test_support::LoopbackServer<> slow;
    slow.server.Post("/token", [](const httplib::Request&, httplib::Response& response) {
        std::this_thread::sleep_for(1s);
        response.set_content("{}", "application/json");
    });
    slow.start();
    settings.token_service = "http://127.0.0.1:" + std::to_string(slow.port);
    // Far below the one second the handler sleeps, so the fetch gives up first. Had it waited,
    // "{}" would have ended as a decoding error, whose text does not start as the one expected
    // here.
    settings.token_timeout = 200ms;
    auto late = ai::fetch_temp_token(settings, "A1024");
    ASSERT_FALSE(late.has_value());
    EXPECT_TRUE(late.error().starts_with("error sending request for url (")) << late.error();
}

TEST(TokenName, PartsComeFromTheNameTheAddressAndTwoRandomCharacters) {
    struct Case {
        std::string username, address, prefix;
    };
    const std::vector<Case> cases = {
        {"A1024", "10.0.0.57", "A10-57-"},  {"AB", "192.168.1.23", "AB-23-"},
        {"", "10.0.0.57", "-57-"},          {"张三丰工号", "10.0.0.57", "张三丰-57-"},
        {"A1024", "unkx9z", "A10-unkx9z-"},
    };
    for (const auto& c : cases) {
        auto name = ai::build_token_name(c.username, c.address);
        ASSERT_TRUE(name.has_value());
        EXPECT_TRUE(name->starts_with(c.prefix)) << *name;
        EXPECT_TRUE(std::regex_match(name->substr(c.prefix.size()), std::regex("[0-9a-z]{2}"))) << *name;
    }
    // With no address known, "unk" and three random characters stand in for it; a known address
    // comes back unchanged.
    auto unknown = ai::local_address_text(std::nullopt);
    ASSERT_TRUE(unknown.has_value());
    EXPECT_TRUE(std::regex_match(*unknown, std::regex("unk[0-9a-z]{3}"))) << *unknown;
    EXPECT_EQ(ai::local_address_text("127.0.0.1"), Result<std::string>("127.0.0.1"));
}

TEST(TokenName, RandomCharactersCoverAllThirtySixAndNothingElse) {
    std::string drawn;
    // 3600 even draws from 36 characters give about 100 of each. The chance that a given one is
    // missing is (35/36)^3600, about 10^-44, so the check on coverage does not fail by bad luck.
    ASSERT_TRUE(ai::append_random_base36(3600, drawn));
    ASSERT_EQ(drawn.size(), 3600u);
    for (char c : std::string_view("0123456789abcdefghijklmnopqrstuvwxyz"))
        EXPECT_NE(drawn.find(c), std::string::npos) << c;
    EXPECT_EQ(drawn.find_first_not_of("0123456789abcdefghijklmnopqrstuvwxyz"), std::string::npos);
}

// A run that logs in, fetches and hands over a key and protects it: none of the secrets reaches the log.
TEST_F(TempToken, TheLogOfARunThatHandledSecretsHoldsNoneOfThem) {
    ASSERT_TRUE(log::open_log(dir_ / "log"));
    install_with(service_settings());
    // The password is typed into the username field, so a log line that quoted the name of a
    // failed login would give the password away.
    auto wrong = h_.call_with("verify_login", json::Json{{"username", kPassword}, {"password", kPassword}});
    ASSERT_EQ(wrong->text, "false");
    log_in();
    ASSERT_TRUE(fetch("A1024").has_value());
    ASSERT_TRUE(
        h_.call_with("ai_save_settings",
                     json::Json{{"settings", json::dump(json::Json{{"apiUrl", "http://127.0.0.1:8888/v1"},
                                                                   {"apiKey", kIssuedKey},
                                                                   {"model", "Qwen3-235B-A22B"}})}}));
    auto sealed = h_.call_with("protect_secret", json::Json{{"value", kIssuedKey}});
    ASSERT_TRUE(sealed.has_value());
    ASSERT_TRUE(h_.call_with("unprotect_secret", json::Json{{"protectedValue", *json::parse(sealed->text)}}));
    // The refusal's body holds the issued key, and refusals carry the body in their error text, so
    // this checks that the failure is not logged with that text in it.
    service_.status = 500;
    service_.body = "failed for key " + std::string(kIssuedKey);
    ASSERT_FALSE(fetch("A1024").has_value());
    log::close_log();

    std::string logged = test_support::read_file(dir_ / "log" / std::string(log::kLogFileName));
    // Proves that the run was logged at all; an empty file would pass every search below.
    EXPECT_NE(logged.find("operator A1024 logged in"), std::string::npos) << logged;
    for (std::string_view secret : {kPassword, kIssuedKey, kProxyKey})
        EXPECT_EQ(logged.find(secret), std::string::npos) << secret << " in:\n" << logged;
}

}  // namespace

namespace {

// A service that answers every request with a handler of the test's own, and one on 127.0.0.2 that records
// whatever reaches it.
struct HostileTokenService : ::testing::Test {
    void SetUp() override {
        recorder.server.Post(".*", [this](const httplib::Request& request, httplib::Response&) {
            std::lock_guard lock(mutex);
            recorded.push_back(request.get_header_value("X-Proxy-Key"));
        });
        recorder.start("127.0.0.2");
    }
    // Starts the given server, so it is called once per server, after the handlers are registered.
    // The settings go straight to ai::fetch_temp_token, and no login is involved.
    ai::AiServiceSettings settings_for(test_support::LoopbackServer<>& service) {
        service.start();
        ai::AiServiceSettings settings;
        settings.token_service = "http://127.0.0.1:" + std::to_string(service.port);
        settings.proxy_key = std::string(kProxyKey);
        settings.local_address_probe = "127.0.0.1";
        return settings;
    }

    test_support::LoopbackServer<> recorder;
    std::mutex mutex;
    std::vector<std::string> recorded;
};

TEST_F(HostileTokenService, ARedirectIsNeverFollowedAndIsNamed) {
    for (int status : {301, 302, 303, 307, 308}) {
        SCOPED_TRACE(status);
        test_support::LoopbackServer<> service;
        // The redirect's address carries the proxy key in its query. The error names that address,
        // so the key must be masked there: "k=***" is expected in its place.
        std::string target = recorder.url("/token?k=" + std::string(kProxyKey));
        service.server.Post("/token", [&](const httplib::Request&, httplib::Response& response) {
            response.set_redirect(target, status);
        });
        auto answer = ai::fetch_temp_token(settings_for(service), "A1024");
        ASSERT_FALSE(answer.has_value());
        EXPECT_EQ(answer.error(), "获取临时 token 失败 (HTTP " + net::status_with_reason(status) +
                                      "): 令牌服务把请求转向了 " + recorder.url("/token?k=***") +
                                      "，为保护代理密钥未跟随，请检查令牌服务地址");
    }
    // The recorder's handler writes this list on the server's own thread, hence the lock.
    std::lock_guard lock(mutex);
    EXPECT_TRUE(recorded.empty()) << "the recorder on 127.0.0.2 received " << recorded.size() << " requests";
}

TEST_F(HostileTokenService, AReflectedKeyIsMaskedAndAHugeOrEndlessReplyEndsAtItsLimit) {
    test_support::LoopbackServer<> service;
    std::atomic<int> status = 400;
    std::atomic<bool> endless = false;
    service.server.Post("/token", [&](const httplib::Request& request, httplib::Response& response) {
        response.status = status;
        if (endless) {
            // The provider is called again after each 64 KiB chunk and never marks the reply as
            // done, so it runs until a write fails because the client has gone. The fetch can
            // therefore end only by its own limit.
            response.set_chunked_content_provider("application/json", [](size_t, httplib::DataSink& sink) {
                return sink.write(std::string(65536, '[').data(), 65536);
            });
            return;
        }
        // Sends every request header back inside an HTML page, so the proxy key returns in the
        // body. The error is expected to hold the page's text without its tags and with *** for
        // the key, while the header's name stays readable.
        std::string echo = "<html><body><h1>Bad request</h1><pre>";
        for (const auto& [name, value] : request.headers) echo += name + ": " + value + "\n";
        response.set_content(echo + "</pre></body></html>", "text/html");
    });
    auto settings = settings_for(service);
    auto reflected = ai::fetch_temp_token(settings, "A1024");
    ASSERT_FALSE(reflected.has_value());
    EXPECT_TRUE(reflected.error().starts_with("获取临时 token 失败 (HTTP 400 Bad Request): Bad request "))
        << reflected.error();
    EXPECT_NE(reflected.error().find("X-Proxy-Key: ***"), std::string::npos) << reflected.error();
    EXPECT_EQ(reflected.error().find(kProxyKey), std::string::npos) << reflected.error();
    EXPECT_EQ(reflected.error().find('<'), std::string::npos) << reflected.error();

    endless = true;
    // Covers both an accepted status and a refusal: the size limit holds for either, and its text
    // replaces the usual one with the HTTP status.
    for (int code : {200, 500}) {
        status = code;
        auto flooded = ai::fetch_temp_token(settings, "A1024");
        ASSERT_FALSE(flooded.has_value());
        EXPECT_EQ(flooded.error(), "获取临时 token 失败：响应过大");
    }
}

}  // namespace
