#pragma once
// The one HTTP client of the program, over libcurl. A client holds its settings and the name lookups and
// TLS sessions its requests share; it may be used from several threads at once. Connections are never
// shared between threads (libcurl does not support that): each session keeps its own.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace pathlyra::net {

enum class ProxyMode {
    from_environment,  // http_proxy, https_proxy, all_proxy, no_proxy
    none,              // always direct
};

struct ClientOptions {
    // Limit for one whole exchange (connecting, sending, the reply and its body); zero means none.
    std::chrono::milliseconds total_timeout{0};
    // Limit for establishing the connection; zero leaves libcurl's own.
    std::chrono::milliseconds connect_timeout{0};
    // Longest time without a byte moving either way, head and body alike; zero means none. Checked about
    // once a second while the line is quiet.
    std::chrono::milliseconds idle_timeout{0};
    // Redirects followed at most; one more fails the request. Zero follows none.
    int max_redirects = 10;
    // Redirects to plain http are refused (the request fails) when set.
    bool https_redirects_only = false;
    // Redirects to another host or port are refused (the request fails, Stage::redirect) when set; the
    // address they name is never asked.
    bool same_host_redirects_only = false;
    ProxyMode proxy = ProxyMode::from_environment;
    // PEM file of a certificate trusted besides the system's roots.
    std::optional<std::string> extra_trust_anchor_pem{};
    std::optional<std::string> user_agent{};
};

using Headers = std::vector<std::pair<std::string, std::string>>;

// The cause a caller appends to its own failure text when a reply grew past its limit.
inline constexpr std::string_view kReplyTooLargeText = "响应过大";
// The cause of a redirect refused by same_host_redirects_only.
inline constexpr std::string_view kRedirectElsewhereText = "服务器把请求转向了其他主机或端口，未跟随";

// How much of a reply one request takes in: the final reply's head and body together, counted also when a
// sink receives the body. Past it the request fails at once (Stage::too_large). Every request states its
// own: a reply from the network is otherwise as long as whoever answers wants it to be.
class ReplyLimit {
  public:
    static constexpr ReplyLimit at_most(std::size_t bytes) { return ReplyLimit(bytes); }
    // Only for transfers whose length is the point (the speed test's download).
    static constexpr ReplyLimit unbounded() { return ReplyLimit(std::nullopt); }
    constexpr std::optional<std::size_t> bytes() const { return bytes_; }

  private:
    constexpr explicit ReplyLimit(std::optional<std::size_t> bytes) : bytes_(bytes) {}
    std::optional<std::size_t> bytes_;
};

// Called for each piece of the response body as it arrives; answer false to drop the rest.
using BodySink = std::function<bool(std::string_view piece)>;
// The next piece of a streamed request body, or none at its end. Such a body has no declared length
// and cannot be sent twice, so a request carrying one follows no redirect.
using BodySource = std::function<std::optional<std::string>()>;

// A request has no default size limit, so it cannot be built without one: `{.reply_limit = ...}`.
struct Request {
    std::string method = "GET";
    std::string url{};
    ReplyLimit reply_limit;
    Headers headers{};
    std::optional<std::string> body{};  // a body known in full
    BodySource body_source{};           // or one streamed piece by piece
    // Called once the final response head has arrived; answer false to drop the response unread.
    std::function<bool(long status)> on_head{};
    // The same moment with the head's headers (names as sent), for callers that judge the content type.
    std::function<bool(long status, const Headers& headers)> on_head_with_headers{};
    // Without a sink the body is collected into the response.
    BodySink on_body{};
    // A stop ends the exchange at once, wherever it is, as a cancelled request.
    std::stop_token stop{};
};

struct Response {
    long status = 0;
    Headers headers;       // of the final response, names as sent
    std::string body;      // collected when the request had no sink; raw bytes
    std::string url;       // the address of the final response, after redirects
    bool dropped = false;  // the caller's callback ended the exchange early

    // The body as UTF-8, malformed sequences replaced by U+FFFD.
    std::string text() const;
    std::optional<std::string> header(std::string_view name) const;  // case-insensitive
};

struct HttpFailure {
    enum class Stage {
        build,      // the URL or the client settings cannot be used
        send,       // no response head (connection, name resolution, TLS, proxy, time limit)
        redirect,   // a redirect that cannot be followed
        body,       // the body broke off after the head (cut connection, time limit)
        cancelled,  // the request's stop ended it
        too_large,  // the reply grew past the request's limit; text is kReplyTooLargeText
    };
    // What kept the exchange from its answer, as far as libcurl tells it; the stage says where.
    enum class Kind {
        other,
        address,          // the URL cannot be used
        settings,         // the client's settings cannot be used (an unreadable trust anchor)
        resolve,          // the host name did not resolve
        connect,          // no connection: turned down or unreachable
        timeout,          // a time limit ran out (the whole exchange's, the connection's or the idle one)
        tls,              // the server's certificate was not trusted
        tls_handshake,    // no TLS session could be agreed (often a plain http port asked over https)
        scheme_redirect,  // a redirect to plain http when only https may be followed
        other_scheme_redirect,  // a redirect to an address neither http nor https (ftp:, file:, data:, ws:)
        head_too_large,         // the answer's head is larger than libcurl reads (one header or all together)
    };
    Stage stage;
    std::string text;      // "error sending request for url (…)" and the like
    std::string cause;     // libcurl's own description, for logs
    bool refused = false;  // no connection could be made: the far side turned it down or cannot be reached
    Kind kind = Kind::other;
};

// What staff read of a failed request, by what went wrong; libcurl's own words stay in the log.
inline constexpr std::string_view kBadAddressText =
    "请求地址无效，请检查地址（须以 http:// 或 https:// 开头并带有主机名）";
inline constexpr std::string_view kBadClientSettingsText =
    "客户端设置无法使用，请检查信任证书文件是否存在且为 PEM 格式";
inline constexpr std::string_view kUnresolvedText = "域名无法解析，请检查服务器地址和本机 DNS 设置";
inline constexpr std::string_view kUnreachableText =
    "无法连接到服务器（连接被拒绝或不可达），请确认服务器地址、端口和网络连通";
inline constexpr std::string_view kTimedOutText = "连接超时，服务器未在限定时间内应答，请检查网络后重试";
inline constexpr std::string_view kTlsFailedText =
    "TLS 证书校验失败，无法建立安全连接，请确认服务器地址和证书设置";
inline constexpr std::string_view kTlsHandshakeText =
    "TLS 握手失败，无法建立安全连接，请确认地址的协议（http:// 或 https://）和端口是否正确";
inline constexpr std::string_view kSchemeRedirectText =
    "服务器把请求转向了非 https 地址，未跟随，请确认服务器地址";
inline constexpr std::string_view kOtherSchemeRedirectText =
    "服务器把请求转向了既非 http 也非 https 的地址，未跟随，请确认服务器地址和服务器的重定向设置";
inline constexpr std::string_view kHeadTooLargeText =
    "服务器应答的头部过大，无法读取，请确认服务器地址和服务器设置";
inline constexpr std::string_view kBodyCutText = "连接中断，响应未读完，请稍后重试";
inline constexpr std::string_view kTooManyRedirectsText = "服务器重定向次数过多，未取得应答";
inline constexpr std::string_view kRequestCancelledText = "请求已取消";
inline constexpr std::string_view kRequestFailedText = "请求失败，请检查网络后重试";

// One of the texts above for the failure (kReplyTooLargeText and kRedirectElsewhereText for their stages).
std::string_view failure_in_chinese(const HttpFailure& failure);

using HttpResult = std::expected<Response, HttpFailure>;

class HttpSession;

class HttpClient {
  public:
    // Fails ("builder error") when the settings cannot be used, e.g. an unreadable trust anchor.
    static std::expected<HttpClient, HttpFailure> create(ClientOptions options = {});

    // A session for one thread at a time, whose requests reuse its own connections.
    HttpSession session() const;

    // One request on a session of its own, which keeps no connection for later requests.
    HttpResult send(const Request& request) const;
    HttpResult get(std::string url, ReplyLimit limit, Headers headers = {}) const;
    HttpResult post(std::string url, std::string body, ReplyLimit limit, Headers headers = {}) const;

    const ClientOptions& options() const;

  private:
    friend class HttpSession;
    struct Shared;
    explicit HttpClient(std::shared_ptr<Shared> shared) : shared_(std::move(shared)) {}
    std::shared_ptr<Shared> shared_;
};

// Requests of one client, one at a time, over connections that no other session uses. It may move to another
// thread between requests but must never be used from two at once.
class HttpSession {
  public:
    HttpSession(HttpSession&&) noexcept;
    HttpSession& operator=(HttpSession&&) noexcept;
    ~HttpSession();

    HttpResult send(const Request& request);

  private:
    friend class HttpClient;
    struct Handles;
    explicit HttpSession(std::unique_ptr<Handles> handles);
    std::unique_ptr<Handles> handles_;
};

// Where a redirect answered to `from` leads: `location` resolved against it when relative, wherever it
// points; none when it cannot be read or names a scheme other than http and https. For a caller that follows
// redirects itself, such as one whose streamed body libcurl cannot send twice.
std::optional<std::string> redirect_target(const std::string& from, const std::string& location);

// Whether a redirect's `location` names a scheme of its own that is neither http nor https ("ftp:", "file:",
// "data:", "ws:" and the like, in any letter case). Such a redirect is never followed, by the client or by
// a caller that follows its own; a relative location names none.
bool redirect_to_other_scheme(std::string_view location);

// The text as a URL query value: ASCII letters, digits, "-", ".", "_" and "~" stay, every other byte
// becomes "%" and two upper-case hexadecimal digits.
std::string percent_encode_query_value(std::string_view text);

// "404 Not Found"; a code without a standard phrase gives "499 <unknown status code>".
std::string status_with_reason(long status);

// The status as staff read it: "404（未找到）"; a code without a phrase of its own takes its class's
// ("499（请求被拒绝）"), one outside the classes "（未知状态）".
std::string status_with_chinese_phrase(long status);

}  // namespace pathlyra::net
