// The chat-completions client follows no redirect: a gateway's 3xx ends the request with its status and the
// address it pointed to, and that address never receives the conversation or the key.
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>

#include "ai/service/api_client.hpp"
#include "support/http_server.hpp"

namespace pathlyra::ai {
namespace {

// Runs one client against two loopback servers, a gateway that answers with a redirect and the
// target it names, for five status codes in the plain and the streamed form. The gateway's handler
// and the test body share the status to send and the list of received bodies under one mutex,
// while an atomic counter records hits on the target. The target is started first, since its URL
// goes into the Location header.
constexpr std::string_view kKey = "sk-redirect-7c1e";

TEST(AiRedirects, AreRefusedForPlainAndStreamedRequestsAndTheTargetGetsNothing) {
    std::atomic<int> reached{0};
    test_support::LoopbackServer<> target;
    auto record = [&](const httplib::Request&, httplib::Response& response) {
        ++reached;
        response.set_content(R"({"id":"x","choices":[]})", "application/json");
    };
    // Both methods are caught because a client that follows a redirect may turn the POST into a
    // GET, as is usual for 303, or repeat the POST, as 307 and 308 demand.
    target.server.Post(".*", record);
    target.server.Get(".*", record);
    target.start();

    std::mutex mutex;
    int status = 0;
    std::vector<std::string> asked;
    test_support::LoopbackServer<> gateway;
    // The address it names carries the key back, which the error text must not show.
    const std::string location = target.url("/v1/chat/completions?key=" + std::string(kKey));
    gateway.server.Post("/v1/chat/completions",
                        [&](const httplib::Request& request, httplib::Response& response) {
                            std::lock_guard lock(mutex);
                            asked.push_back(request.body);
                            response.status = status;
                            response.set_header("Location", location);
                            response.set_content("moved", "text/plain");
                        });
    gateway.start();

    AiSettings settings;
    settings.apiUrl = gateway.url("/v1");
    settings.apiKey = std::string(kKey);
    auto client = create_api_client(settings);
    ASSERT_TRUE(client) << client.error();
    records::ChatMessage question;
    question.role = "user";
    question.content = "线路为什么慢？";

    const std::string shown_location = target.url("/v1/chat/completions?key=***");
    for (int code : {301, 302, 303, 307, 308}) {
        for (bool streamed : {false, true}) {
            SCOPED_TRACE(std::to_string(code) + (streamed ? " streamed" : " plain"));
            {
                // The lock is released before the request goes out: the handler takes the same
                // mutex, so holding it here would leave client and handler waiting for each other.
                std::lock_guard lock(mutex);
                status = code;
            }
            std::size_t before = asked.size();
            std::string error;
            if (streamed) {
                auto answer =
                    client->chat_completion_stream({question}, std::nullopt, [](std::string_view) {});
                ASSERT_FALSE(answer);
                error = answer.error().text;
            } else {
                auto answer = client->chat_completion({question});
                ASSERT_FALSE(answer);
                error = answer.error().text;
            }
            EXPECT_EQ(error, std::string(streamed ? "API stream request failed (" : "API request failed (") +
                                 net::status_with_reason(code) + "): AI 服务把请求转向了 " + shown_location +
                                 "，为保护 API Key 和对话内容未跟随，请检查 API 地址");
            std::lock_guard lock(mutex);
            // Checked on every pass, so a repeated request shows up under the code and form that
            // caused it: one pass must add exactly one body.
            EXPECT_EQ(asked.size(), before + 1) << "sent once, never again";
        }
    }
    EXPECT_EQ(reached.load(), 0) << "the redirect's target was sent the request";
    EXPECT_NE(asked.front().find("线路为什么慢？"), std::string::npos) << "the gateway itself was asked";
}

}  // namespace
}  // namespace pathlyra::ai
