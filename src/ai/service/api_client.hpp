#pragma once
// The client of the chat-completions service: one per AI command, built from the settings as they are at
// its start. The plain request returns the whole reply; the streamed one hands the answer text over piece
// by piece and returns the text and the tool calls. Neither puts the key into an error text or a log line.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "ai/service/ai_settings.hpp"
#include "ai/service/chat_records.hpp"
#include "ai/service/chat_stream_reader.hpp"
#include "command/registry.hpp"
#include "core/error.hpp"
#include "core/json/value.hpp"
#include "core/result.hpp"
#include "net/http_client.hpp"

namespace pathlyra::ai {

inline constexpr std::string_view kNotConfiguredText = "AI 未配置，请先到设置里填写 API 地址和 API Key。";
inline constexpr std::string_view kRateLimitText = "API rate limit exceeded. Please try again later.";
inline constexpr std::string_view kUnavailableText =
    "AI service is temporarily unavailable. Please try again later.";
inline constexpr std::string_view kRequestFailedPrefix = "API request failed (";
inline constexpr std::string_view kCompletionsPath = "/chat/completions";
// A successful reply that could not be read whole; its cause follows.
inline constexpr std::string_view kBodyErrorPrefix = "request or response body error: ";
// A redirect of the service, never followed: it would carry the key and the whole conversation to the
// address it names. The address, cut short, stands between the two.
inline constexpr std::string_view kRedirectText = "AI 服务把请求转向了 ";
inline constexpr std::string_view kRedirectRefusedText = "，为保护 API Key 和对话内容未跟随，请检查 API 地址";
// The program is ending: the request in flight was cut short.
inline constexpr std::string_view kRequestStoppedText = "程序正在退出，AI 请求已停止。";

// Time limits and size caps of the requests; tests shorten them.
struct ClientLimits {
    // A plain request, the whole exchange.
    std::chrono::milliseconds plain_total{60'000};
    // Before the one repeat after a rate-limit answer. It sleeps on the calling thread: the commands run on
    // the blocking pool, which grows on demand, so no worker of the fixed set is held.
    std::chrono::milliseconds rate_limit_wait{2'000};
    // A streamed answer may run long while it is being shown; it is bounded by silence, not by its length,
    // and by a generous ceiling.
    std::chrono::milliseconds stream_connect{10'000};
    std::chrono::milliseconds stream_idle{60'000};
    std::chrono::milliseconds stream_ceiling{600'000};
    std::size_t stream_line_bytes = std::size_t{1} << 20;
    std::size_t stream_answer_bytes = std::size_t{32} << 20;
};

// The most a plain reply may take: max_tokens tokens of a few escaped characters each, inside an envelope
// (identifiers, usage, tool calls), and never more than one streamed answer may.
std::size_t plain_reply_bytes(std::uint32_t max_tokens, const ClientLimits& limits);

// Asked right before every request leaves, the repeat after a rate-limit answer included: a failure is the
// request's answer, kind and all, and nothing is sent (the login that owns the key has ended meanwhile).
using RequestAdmission = std::function<KindedStatus()>;

// The service's address and key as the core holds them at the moment a request leaves.
using CredentialSource = std::function<AiCredentials()>;

class ApiClient {
  public:
    using ContentHandler = ChatStreamReader::ContentHandler;

    // The request body as sent: compact, keys in byte order.
    std::string request_body(const std::vector<records::ChatMessage>& messages,
                             const std::optional<std::vector<json::Json>>& tools, bool stream) const;

    // One POST; after a rate-limit answer one more, 2 s later. The service's refusal of the key fails as
    // key_expired, an unsuccessful status (a redirect, the rate limit, an unavailable service) as
    // service_failed.
    Kinded<records::ChatCompletionResponse> chat_completion(
        const std::vector<records::ChatMessage>& messages,
        const std::optional<std::vector<json::Json>>& tools = std::nullopt) const;

    // One streamed POST, never repeated. on_content receives every piece of answer text as it arrives;
    // pieces already handed over stay handed over when the request then fails. Its errors are of the kinds
    // of the plain request's, and of the stream reader's.
    Kinded<StreamedAnswer> chat_completion_stream(const std::vector<records::ChatMessage>& messages,
                                                  const std::optional<std::vector<json::Json>>& tools,
                                                  const ContentHandler& on_content) const;

    const std::string& base_url() const { return base_url_; }
    const std::string& model() const { return model_; }

    // From now on every request (the repeat after a rate-limit answer too) takes the address and key from
    // `source` as it leaves, so that a key handed over while a command runs is the one its next request
    // carries. A blank pair fails that request with kNotConfiguredText; nothing is sent.
    void follow_credentials(CredentialSource source) { credentials_ = std::move(source); }

  private:
    // Where one request goes, with which key.
    struct Target {
        std::string base_url;
        std::string api_key;
    };

    friend Result<ApiClient> create_api_client(const AiSettings& settings, const ClientLimits& limits,
                                               std::stop_token stop, RequestAdmission admission);
    ApiClient(net::HttpClient plain, net::HttpClient stream)
        : plain_(std::move(plain)), stream_(std::move(stream)) {}

    Result<Target> target() const;
    net::Request post(const Target& target, const std::string& body) const;
    // The text with every occurrence of the key masked (the one built with and the one sent), so that a
    // service echoing it back leaks nothing.
    std::string without_key(std::string text, std::string_view sent_key) const;
    // An error text: the prefix and the reply's body as it was read (the reply limits bound it), the key
    // masked.
    std::string with_body(std::string prefix, std::string_view body, std::string_view sent_key) const;
    // A successful reply as the record; a body that does not read as one fails with kDecodeErrorText, or
    // with the refused-key text when it names a refused key.
    Kinded<records::ChatCompletionResponse> decode(const net::Response& response,
                                                   std::string_view sent_key) const;
    // The error text for a 3xx answer that names a Location, none for any other answer.
    std::optional<std::string> refused_redirect(std::string_view prefix, long status,
                                                const net::Headers& headers, std::string_view sent_key) const;

    std::string base_url_;
    std::string api_key_;
    std::string model_;
    std::uint32_t max_tokens_ = 0;
    float temperature_ = 0;
    ClientLimits limits_;
    std::stop_token stop_;
    RequestAdmission admission_;
    CredentialSource credentials_;
    net::HttpClient plain_;
    net::HttpClient stream_;
};

// Declares the kinds of the service's answers that failed, for every command that asks the service: its
// refusal of the key (key_expired, "TOKEN_EXPIRED: …"), which the page offers to refresh, and an
// unsuccessful status (service_failed), whose English text the page puts into Chinese.
void declare_service_error_kinds(command::Registry& registry);

// Fails with kNotConfiguredText for a blank address or key, or with the HTTP client's text.
// A stop (the program ending) cuts a request in flight short, and the wait before a repeat, with
// kRequestStoppedText. `admission`, when given, is asked before every request.
Result<ApiClient> create_api_client(const AiSettings& settings, const ClientLimits& limits = {},
                                    std::stop_token stop = {}, RequestAdmission admission = {});

}  // namespace pathlyra::ai
