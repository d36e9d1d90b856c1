/*
 * Sends chat requests to the configured service, whole or streamed, and turns each outcome into an
 * answer or an error text with the keys masked. Both ways ask for admission, look up the address
 * and key, build the request with post(), send it, and then sort the reply by status: redirects
 * first, then a rejected key, then the rest. Only the plain way tries again, once, after a 429.
 * Two HTTP clients are kept because a stream needs other time limits than a plain reply.
 */
#include "ai/service/api_client.hpp"

#include <algorithm>

#include "core/json/json.hpp"
#include "core/log.hpp"
#include "core/run_slot.hpp"
#include "core/text/ascii.hpp"
#include "core/text/decode.hpp"
#include "core/text/excerpt.hpp"
#include "core/text/white_space.hpp"

namespace pathlyra::ai {

namespace {

bool is_success(long status) {
    return status >= 200 && status <= 299;
}

// Only the beginning of an error answer is ever shown, and the rejected-key texts come first.
constexpr std::size_t kErrorBodyBytes = 64 * 1024;
// Room for the head of a streamed answer, whose body the stream's own caps bound.
constexpr std::size_t kStreamHeadBytes = 64 * 1024;

// The reply to one send. A head whose body then broke off counts, for an unsuccessful status, as that
// status with an empty body, and one whose body grew too large as that status with kReplyTooLargeText;
// any other failure is the HTTP client's.
struct Exchange {
    // Stays 0 until a head arrives, which is how failed() tells a lost connection from an error
    // answer with a lost body.
    long status = 0;
    net::Headers headers;
    std::optional<net::HttpFailure> failure;

    bool failed() const {
        // A 503 whose body breaks off is not a failure here and is handled as a 503. A 200 whose
        // body breaks off is one, since a success without its body holds no answer.
        bool unread = failure && (failure->stage == net::HttpFailure::Stage::body ||
                                  failure->stage == net::HttpFailure::Stage::too_large);
        return failure && !(unread && status != 0 && !is_success(status));
    }
    std::string unread_body() const {
        return failure && failure->stage == net::HttpFailure::Stage::too_large
                   ? std::string(net::kReplyTooLargeText)
                   : std::string();
    }
};

// The address as requests use it: trimmed, without any trailing "/".
std::string_view base_of(std::string_view url) {
    // The completions path is appended directly to the result, so " host/v1// " has to become
    // "host/v1" first.
    url = text::trim(url);
    while (url.ends_with('/')) url.remove_suffix(1);
    return url;
}

}  // namespace

std::size_t plain_reply_bytes(std::uint32_t max_tokens, const ClientLimits& limits) {
    constexpr std::size_t kEnvelopeBytes = 256 * 1024;
    constexpr std::size_t kBytesPerToken = 32;
    // For 4096 tokens this gives 262144 + 131072 = 393216 bytes, or the stream's cap if that is
    // smaller. The count is widened before the multiplication, so on a 64-bit build even the
    // largest setting does not wrap.
    return std::min(limits.stream_answer_bytes, kEnvelopeBytes + std::size_t{max_tokens} * kBytesPerToken);
}

Result<ApiClient> create_api_client(const AiSettings& settings, const ClientLimits& limits,
                                    std::stop_token stop, RequestAdmission admission) {
    std::string_view url = text::trim(settings.apiUrl);
    std::string_view key = text::trim(settings.apiKey);
    if (url.empty() || key.empty()) return fail(std::string(kNotConfiguredText));
    // Following no redirects keeps the key and the messages from going to an address the settings
    // do not name. The 3xx answer then reaches refused_redirect.
    auto plain = net::HttpClient::create({.total_timeout = limits.plain_total, .max_redirects = 0});
    if (!plain) return fail(plain.error().text);
    // A stream may run long while it still delivers, so besides the overall ceiling it has limits
    // for connecting and for silence between pieces.
    auto stream = net::HttpClient::create({.total_timeout = limits.stream_ceiling,
                                           .connect_timeout = limits.stream_connect,
                                           .idle_timeout = limits.stream_idle,
                                           .max_redirects = 0});
    if (!stream) return fail(stream.error().text);
    ApiClient client(std::move(*plain), std::move(*stream));
    client.base_url_ = std::string(base_of(url));
    client.api_key_ = std::string(key);
    client.model_ = std::string(text::trim(settings.model));
    client.max_tokens_ = settings.maxTokens;
    client.temperature_ = settings.temperature;
    client.limits_ = limits;
    client.stop_ = std::move(stop);
    client.admission_ = std::move(admission);
    log::add_secret(client.api_key_);
    return client;
}

std::string ApiClient::request_body(const std::vector<records::ChatMessage>& messages,
                                    const std::optional<std::vector<json::Json>>& tools, bool stream) const {
    json::Json body = json::Json::object();
    body["max_tokens"] = max_tokens_;
    body["messages"] = json::to_value(messages);
    body["model"] = model_;
    body["temperature"] = json::to_value(temperature_);
    if (stream) body["stream"] = true;
    // An empty list is left out just like an absent one, so the request never carries an empty
    // "tools" array.
    if (tools && !tools->empty()) body["tools"] = json::Json(*tools);
    return json::dump(body);
}

Result<ApiClient::Target> ApiClient::target() const {
    if (!credentials_) return Target{base_url_, api_key_};
    // Read anew for each send, so a key refreshed during the rate-limit wait is used by the second
    // try. A key cleared meanwhile ends the request with the not-configured text.
    AiCredentials held = credentials_();
    Target target{std::string(base_of(held.api_base_url)), std::string(text::trim(held.api_key))};
    if (target.base_url.empty() || target.api_key.empty()) return fail(std::string(kNotConfiguredText));
    return target;
}

net::Request ApiClient::post(const Target& target, const std::string& body) const {
    // This is the limit for a plain reply; the streaming caller replaces it with its own.
    net::Request request{.reply_limit = net::ReplyLimit::at_most(plain_reply_bytes(max_tokens_, limits_))};
    request.method = "POST";
    request.url = target.base_url + std::string(kCompletionsPath);
    request.headers = {{"Authorization", "Bearer " + target.api_key}, {"Content-Type", "application/json"}};
    request.body = body;
    request.stop = stop_;
    return request;
}

std::string ApiClient::without_key(std::string text, std::string_view sent_key) const {
    // The key just sent can differ from the one the client was created with, so both are masked.
    // An error answer may repeat either.
    return text::mask_secret(text::mask_secret(std::move(text), sent_key), api_key_);
}

std::string ApiClient::with_body(std::string prefix, std::string_view body, std::string_view sent_key) const {
    return without_key(std::move(prefix) + std::string(body), sent_key);
}

Kinded<records::ChatCompletionResponse> ApiClient::decode(const net::Response& response,
                                                          std::string_view sent_key) const {
    // The answer is parsed before any search for rejected-key wording, so a valid reply that
    // happens to contain such words is still returned.
    auto reply = json::from_text<records::ChatCompletionResponse>(response.body);
    if (reply) return std::move(*reply);
    // The rejected-key test holds for a body that is no answer, whatever its status: a gateway may refuse
    // an expired key with a success.
    std::string body = response.text();
    if (names_rejected_key(body))
        return fail(ErrorKind::key_expired, with_body(std::string(kTokenExpiredPrefix), body, sent_key));
    return fail(std::string(kDecodeErrorText));
}

std::optional<std::string> ApiClient::refused_redirect(std::string_view prefix, long status,
                                                       const net::Headers& headers,
                                                       std::string_view sent_key) const {
    // A 3xx without a Location header, such as a 304, gives nothing here and falls through to the
    // caller's general error. With one, the log gets the status only, while the target goes into
    // the returned text.
    if (status < 300 || status > 399) return std::nullopt;
    for (const auto& [name, value] : headers) {
        if (!text::equals_ignoring_ascii_case(name, "Location")) continue;
        log::warn("AI request redirected: {}", net::status_with_reason(status));
        return without_key(
            std::string(prefix) + net::status_with_reason(status) + "): " + std::string(kRedirectText) +
                text::reply_excerpt(value, {api_key_, sent_key}) + std::string(kRedirectRefusedText),
            sent_key);
    }
    return std::nullopt;
}

Kinded<records::ChatCompletionResponse> ApiClient::chat_completion(
    const std::vector<records::ChatMessage>& messages,
    const std::optional<std::vector<json::Json>>& tools) const {
    using enum ErrorKind;
    // Built once, so a second try sends exactly the same body.
    const std::string body = request_body(messages, tools, false);
    // The lambda updates this by reference, so decoding and masking after a send use the key that
    // send carried.
    std::string key = api_key_;  // the key of the latest send
    auto send = [&]() -> Kinded<net::Response> {
        // Asked before each send, so a login that ends during the rate-limit wait stops the second
        // try.
        if (admission_)
            if (auto admitted = admission_(); !admitted) return fail(admitted.error());
        auto sent_to = target();
        if (!sent_to) return fail(sent_to.error());
        key = sent_to->api_key;
        Exchange exchange;
        net::Request attempt = post(*sent_to, body);
        // A failed send returns no response, so the head is kept here to let an error status
        // survive a lost body.
        attempt.on_head_with_headers = [&exchange](long status, const net::Headers& headers) {
            exchange.status = status;
            exchange.headers = headers;
            return true;
        };
        auto response = plain_.send(attempt);
        if (response) return std::move(*response);
        exchange.failure = response.error();
        // Tested before failed(), which would count a cancelled request as a failure too and log a
        // warning for a run that was merely stopped.
        if (exchange.failure->stage == net::HttpFailure::Stage::cancelled)
            return fail(std::string(kRequestStoppedText));
        if (exchange.failed()) {
            log::warn("AI request failed: {}", exchange.failure->cause);
            // An oversized error answer does not come this way: failed() lets it through, and it
            // goes on below as a reply with its status.
            if (exchange.failure->stage == net::HttpFailure::Stage::too_large)
                return fail(std::string(kBodyErrorPrefix) + exchange.failure->text);
            return fail(without_key(exchange.failure->text, key));
        }
        net::Response unread;
        unread.status = exchange.status;
        unread.headers = std::move(exchange.headers);
        unread.body = exchange.unread_body();
        return unread;
    };

    auto first = send();
    if (!first) return fail(first.error());
    if (is_success(first->status)) return decode(*first, key);
    if (auto refused = refused_redirect(kRequestFailedPrefix, first->status, first->headers, key))
        return fail(service_failed, std::move(*refused));
    std::string answer = first->text();
    log::warn("AI request answered {}", net::status_with_reason(first->status));
    // Tested before 429 and the 5xx range, so an answer that names a rejected key is neither
    // retried nor reported as an outage, whatever its status.
    if (first->status == 401 || names_rejected_key(answer))
        return fail(key_expired, with_body(std::string(kTokenExpiredPrefix), answer, key));
    if (first->status == 429) {
        // The wait ends early when a stop is requested, and nothing more is sent then.
        if (!wait_for(stop_, limits_.rate_limit_wait)) return fail(std::string(kRequestStoppedText));
        auto second = send();
        if (!second) return fail(second.error());
        // The second reply is final. Only a success is decoded; any other status, another 429 or a
        // 503 alike, is reported as the rate limit.
        if (is_success(second->status)) return decode(*second, key);
        log::warn("AI request answered {} after the rate-limit wait",
                  net::status_with_reason(second->status));
        return fail(service_failed, std::string(kRateLimitText));
    }
    // The service's own text is dropped for a 5xx answer, while other statuses, such as a 404,
    // pass it on with the keys masked.
    if (first->status >= 500 && first->status <= 599)
        return fail(service_failed, std::string(kUnavailableText));
    return fail(service_failed,
                with_body(std::string(kRequestFailedPrefix) + net::status_with_reason(first->status) + "): ",
                          answer, key));
}

// Sends once, with no second try after a 429. The reader takes the pieces of a successful answer
// as they arrive and is given the caller's handler for the content; an error answer is collected
// apart and never fed to it.
Kinded<StreamedAnswer> ApiClient::chat_completion_stream(const std::vector<records::ChatMessage>& messages,
                                                         const std::optional<std::vector<json::Json>>& tools,
                                                         const ContentHandler& on_content) const {
    using enum ErrorKind;
    if (admission_)
        if (auto admitted = admission_(); !admitted) return fail(admitted.error());
    auto sent_to = target();
    if (!sent_to) return fail(sent_to.error());
    // A reference into sent_to, which has to live until the function returns.
    const std::string& key = sent_to->api_key;
    net::Request request = post(*sent_to, request_body(messages, tools, true));
    // The extra room for the head lets the count in the body handler reach its limit first, so an
    // overlong answer gets its own message rather than the HTTP client's.
    request.reply_limit = net::ReplyLimit::at_most(limits_.stream_answer_bytes + kStreamHeadBytes);
    // A plain answer in place of the stream is bounded like the plain request's reply.
    ChatStreamReader reader(
        {.line_bytes = limits_.stream_line_bytes, .plain_bytes = plain_reply_bytes(max_tokens_, limits_)},
        on_content, key);
    Exchange exchange;
    std::string error_body;
    std::size_t received = 0;
    bool too_large = false;
    // The head has to be stored before the body arrives, because the body handler picks its path
    // by the status.
    request.on_head_with_headers = [&](long status, const net::Headers& headers) {
        exchange.status = status;
        exchange.headers = headers;
        for (const auto& [name, value] : headers)
            if (text::equals_ignoring_ascii_case(name, "Content-Type")) reader.note_content_type(value);
        return true;
    };
    request.on_body = [&](std::string_view piece) {
        // Nothing more is read or shown once the run stopped or its login ended.
        if (stop_.stop_requested() || (admission_ && !admission_())) return false;
        if (!is_success(exchange.status)) {
            // The buffer never grows past the limit, so the subtraction cannot wrap. With 60000
            // bytes held, a piece of 10000 adds only the 5536 that still fit in 65536, and reading
            // then ends.
            error_body.append(piece.substr(0, kErrorBodyBytes - error_body.size()));
            return error_body.size() < kErrorBodyBytes;
        }
        // Counted before the piece is fed, so the piece that passes the limit is not shown. An
        // answer of exactly the limit is still accepted.
        received += piece.size();
        if (received > limits_.stream_answer_bytes) {
            too_large = true;
            return false;
        }
        return reader.feed(piece);
    };

    auto response = stream_.send(request);
    if (!response) {
        exchange.failure = response.error();
        if (exchange.failure->stage == net::HttpFailure::Stage::cancelled)
            return fail(std::string(kRequestStoppedText));
        if (exchange.failed()) {
            log::warn("AI stream request failed: {}", exchange.failure->cause);
            return fail(without_key(exchange.failure->text, key));
        }
        error_body.clear();  // an error answer that broke off counts as empty
    }
    if (auto refused = refused_redirect(kStreamFailedPrefix, exchange.status, exchange.headers, key))
        return fail(service_failed, std::move(*refused));
    if (!is_success(exchange.status)) {
        // The byte limit may have cut the text in the middle of a character, so it is made valid
        // UTF-8 before it is searched and shown.
        std::string body = text::utf8_lossy(error_body);
        log::warn("AI stream request answered {}", net::status_with_reason(exchange.status));
        if (exchange.status == 401 || names_rejected_key(body))
            return fail(key_expired, with_body(std::string(kTokenExpiredPrefix), body, key));
        return fail(service_failed, with_body(std::string(kStreamFailedPrefix) +
                                                  net::status_with_reason(exchange.status) + "): ",
                                              body, key));
    }
    // Set only while a success is being read, so it cannot hide an error status. It comes before
    // finish(), which would otherwise judge a cut-off answer.
    if (too_large) return fail(service_failed, answer_too_large_text(limits_.stream_answer_bytes));
    auto answer = reader.finish();
    if (!answer) {
        Error error = std::move(answer.error());
        // Only the text is masked; the kind the reader gave the error stays. Masking comes first
        // so that the log line gets the cleaned text as well.
        error.text = without_key(std::move(error.text), key);
        log::warn("AI stream ended without an answer: {}", error.text);
        return fail(std::move(error));
    }
    return answer;
}

// These are the two kinds this client puts on errors itself. Its other refusals, such as a stopped
// run or missing settings, carry a text only.
void declare_service_error_kinds(command::Registry& registry) {
    registry.declare_error_kind(ErrorKind::key_expired);
    registry.declare_error_kind(ErrorKind::service_failed);
}

}  // namespace pathlyra::ai
