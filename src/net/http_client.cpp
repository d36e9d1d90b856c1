/*
 * Sends HTTP requests through libcurl and turns its outcomes into a Response or an HttpFailure. A
 * client owns the options, the extra trust anchors and a share handle for DNS and TLS session
 * data; each session has its own easy and multi handles and so its own connections.
 * HttpSession::send checks the URL, resets the easy handle, sets the options and drives the
 * transfer, while the callbacks work on one Exchange on its stack. What the callbacks recorded
 * there is read before libcurl's result code, because several different refusals end in the same
 * code.
 */
#include "net/http_client.hpp"

#include <curl/curl.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <array>
#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>
#include <stop_token>

#include "core/text/ascii.hpp"
#include "core/text/decode.hpp"

namespace pathlyra::net {

namespace {

// call_once makes concurrent callers wait for the one initialisation, since curl_global_init is
// not thread-safe in every build of libcurl.
void global_init() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

HttpFailure failure(HttpFailure::Stage stage, std::string text, std::string cause = {},
                    HttpFailure::Kind kind = HttpFailure::Kind::other) {
    return HttpFailure{stage, std::move(text), std::move(cause), false, kind};
}

// Groups libcurl's codes into the kinds failure_in_chinese tells apart; a failed handshake stays
// separate from a certificate that was not accepted. For an oversized head or a refused redirect
// scheme, HttpSession::send replaces this kind afterwards.
HttpFailure::Kind kind_of(CURLcode code) {
    using Kind = HttpFailure::Kind;
    switch (code) {
        case CURLE_COULDNT_RESOLVE_HOST:
        case CURLE_COULDNT_RESOLVE_PROXY:
            return Kind::resolve;
        case CURLE_COULDNT_CONNECT:
            return Kind::connect;
        case CURLE_OPERATION_TIMEDOUT:
        case CURLE_ABORTED_BY_CALLBACK:
            return Kind::timeout;  // the progress callback aborts only when idle
        case CURLE_SSL_CONNECT_ERROR:
            return Kind::tls_handshake;
        case CURLE_PEER_FAILED_VERIFICATION:
        case CURLE_SSL_CERTPROBLEM:
        case CURLE_SSL_CACERT_BADFILE:
        case CURLE_SSL_ISSUER_ERROR:
        case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
        case CURLE_SSL_INVALIDCERTSTATUS:
            return Kind::tls;
        default:
            return Kind::other;
    }
}

std::string url_part(const std::string& url) {
    return " for url (" + url + ")";
}

// The URL as the client will use it (scheme and host lower-cased, a root path added), or why not.
std::expected<std::string, HttpFailure> checked_url(const std::string& url) {
    // The unique_ptr frees the URL handle on each return path. CURLU_NON_SUPPORT_SCHEME lets a
    // scheme libcurl does not know through the parser, so that the scheme check below refuses it
    // with its own cause.
    std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> handle(curl_url(), &curl_url_cleanup);
    if (!handle ||
        curl_url_set(handle.get(), CURLUPART_URL, url.c_str(), CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK)
        return std::unexpected(failure(HttpFailure::Stage::build, "builder error", "unparsable URL",
                                       HttpFailure::Kind::address));
    // libcurl allocates the string it hands out, so it is copied and then freed; curl_free accepts
    // null. A missing part comes back empty, which the checks below count as absent.
    auto part = [&](CURLUPart which) {
        char* raw = nullptr;
        std::string out;
        if (curl_url_get(handle.get(), which, &raw, 0) == CURLUE_OK && raw) out = raw;
        curl_free(raw);
        return out;
    };
    std::string normalised = part(CURLUPART_URL);
    std::string scheme = part(CURLUPART_SCHEME);
    if ((!text::equals_ignoring_ascii_case(scheme, "http") &&
         !text::equals_ignoring_ascii_case(scheme, "https")) ||
        part(CURLUPART_HOST).empty())
        return std::unexpected(failure(HttpFailure::Stage::build, "builder error" + url_part(normalised),
                                       "unsupported scheme or no host", HttpFailure::Kind::address));
    return normalised;
}

// Scheme, host and port of a URL (the scheme's port when none is written) and the URL itself, resolved
// against `base` when relative.
struct Origin {
    std::string scheme, host, port, url;
};

// Setting a URL on a handle that already holds one resolves it against the first: with a base path
// of /x/y, "../z" becomes /z. Without a base the URL must be absolute. If any of the four parts is
// missing there is no origin at all, so callers never compare half-filled ones.
std::optional<Origin> origin_of(const char* base, const std::string& url) {
    std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> handle(curl_url(), &curl_url_cleanup);
    if (!handle || (base && curl_url_set(handle.get(), CURLUPART_URL, base, 0) != CURLUE_OK) ||
        curl_url_set(handle.get(), CURLUPART_URL, url.c_str(), CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK)
        return std::nullopt;
    auto part = [&](CURLUPart which, unsigned int flags) -> std::optional<std::string> {
        char* raw = nullptr;
        if (curl_url_get(handle.get(), which, &raw, flags) != CURLUE_OK || !raw) return std::nullopt;
        std::string out = raw;
        curl_free(raw);
        return out;
    };
    auto scheme = part(CURLUPART_SCHEME, 0);
    auto host = part(CURLUPART_HOST, 0);
    // CURLU_DEFAULT_PORT fills in the scheme's port, so an https URL without a port and one that
    // writes 443 compare equal. A scheme for which libcurl knows no port fails here.
    auto port = part(CURLUPART_PORT, CURLU_DEFAULT_PORT);
    auto whole = part(CURLUPART_URL, 0);
    if (!scheme || !host || !port || !whole) return std::nullopt;
    return Origin{*scheme, *host, *port, *whole};
}

// libcurl's bound on the heads of one answer taken together; it is not in its public header. Past it,
// libcurl tells the refusal as a failure to receive.
constexpr std::size_t kLibcurlHeadsLimit = 300 * 1024;

// The scheme is not compared, but default ports differ by scheme: from http on 80 to https on 443
// of one host counts as elsewhere, while a move that keeps an explicit port does not.
bool same_host_and_port(const Origin& a, const Origin& b) {
    return text::equals_ignoring_ascii_case(a.host, b.host) && a.port == b.port;
}

// The state of one send call. libcurl's callbacks reach it through a raw pointer, so it has to
// live until the transfer has been taken off the multi handle. The callbacks run inside
// curl_multi_perform on the sending thread, so the fields need no lock.
struct Exchange {
    const Request* request = nullptr;
    Response response;
    CURL* easy = nullptr;
    bool following = false;
    bool same_host_only = false;
    bool redirect_refused = false;  // a redirect elsewhere ended the exchange before it was followed
    bool final_head = false;        // the head of the response that will be answered has arrived
    bool redirecting = false;       // the latest head was a redirect about to be followed
    // Keeps the request's head hooks to one call per exchange, however many places ask for the
    // report.
    bool head_reported = false;
    // The heads of the current answer so far (interim ones included), and whether one is still arriving.
    std::size_t head_bytes = 0;
    bool head_open = false;
    std::string pending_piece;  // of a streamed request body, not yet taken by libcurl
    std::size_t pending_offset = 0;
    bool source_ended = false;

    // Bytes of the current reply's head and body against the request's limit.
    std::optional<std::size_t> limit;
    // Restarts at each status line, so the limit applies to the latest reply alone and not to the
    // sum over redirects.
    std::size_t taken = 0;
    bool too_large = false;

    // Counts `bytes` in; false once the reply is past its limit.
    bool take(std::size_t bytes) {
        // The limit itself still passes: with a limit of 100, a head of 60 and a body of 40 are
        // taken, and one more byte sets too_large. The caller must then return 0 to libcurl to end
        // the transfer.
        taken += bytes;
        if (!limit || taken <= *limit) return true;
        too_large = true;
        return false;
    }

    // For the idle limit: when a byte last moved, and how many had moved by then.
    std::chrono::milliseconds idle_timeout{0};
    // Starts when the Exchange is made, so time spent resolving and connecting, when no byte
    // moves, counts towards the idle limit too.
    std::chrono::steady_clock::time_point last_activity = std::chrono::steady_clock::now();
    curl_off_t moved = 0;

    // The first call fetches the status and asks the hooks; later ones return true without asking
    // again. If on_head refuses, on_head_with_headers is not called. A refusal sets dropped, by
    // which send tells a wanted stop from a failed write.
    bool report_head() {
        if (head_reported) return true;
        head_reported = true;
        curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &response.status);
        bool keep = (!request->on_head || request->on_head(response.status)) &&
                    (!request->on_head_with_headers ||
                     request->on_head_with_headers(response.status, response.headers));
        if (!keep) response.dropped = true;
        return keep;
    }
};

// libcurl calls this about once a second even when nothing moves, so an idle transfer may end
// slightly later than its limit. Returning 1 aborts it with CURLE_ABORTED_BY_CALLBACK, which
// kind_of reports as a timeout.
int on_progress(void* user, curl_off_t, curl_off_t downloaded, curl_off_t, curl_off_t uploaded) {
    auto& exchange = *static_cast<Exchange*>(user);
    auto now = std::chrono::steady_clock::now();
    // Tests for a difference and not for growth: the counters may start again for the next request
    // of a redirect chain, and a lower sum is movement as well.
    if (downloaded + uploaded != exchange.moved) {
        exchange.moved = downloaded + uploaded;
        exchange.last_activity = now;
        return 0;
    }
    return now - exchange.last_activity > exchange.idle_timeout ? 1 : 0;
}

// libcurl calls this once for each complete header line, the status line and the closing blank
// line included. Returning anything but the line's size ends the transfer with CURLE_WRITE_ERROR;
// the flags set before that tell send why.
std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
    auto& exchange = *static_cast<Exchange*>(user);
    std::string_view line(data, size * count);
    exchange.last_activity = std::chrono::steady_clock::now();
    exchange.head_bytes += line.size();
    // A status line opens each reply: interim, redirect or final. Clearing the headers here leaves
    // only those of the latest head in the response. head_bytes is not cleared, because libcurl's
    // bound covers interim heads together with the one that follows them.
    if (line.starts_with("HTTP/")) {
        exchange.head_open = true;
        exchange.response.headers.clear();
        exchange.taken = 0;  // a redirect's or an interim reply's head is not kept
        return exchange.take(line.size()) ? line.size() : 0;
    }
    if (!exchange.take(line.size())) return 0;
    if (line == "\r\n" || line == "\n") {
        long code = 0;
        curl_easy_getinfo(exchange.easy, CURLINFO_RESPONSE_CODE, &code);
        exchange.head_open = false;
        // An interim 1xx head keeps the count running into the next head; from 200 up the answer's
        // head is complete and the next answer starts from zero.
        if (code >= 200) exchange.head_bytes = 0;
        auto location = exchange.response.header("location");
        // Foretells what libcurl will do after this head: a 302 with a Location is followed when
        // following is on, while a 304 without one is the final answer. With following off, a 302
        // is final as well and goes to the caller.
        bool redirect_followed = exchange.following && code >= 300 && code < 400 && location;
        // One to another scheme is refused by libcurl itself, before anything is asked.
        if (redirect_followed && exchange.same_host_only && !redirect_to_other_scheme(*location)) {
            char* current = nullptr;
            curl_easy_getinfo(exchange.easy, CURLINFO_EFFECTIVE_URL, &current);
            // A missing effective URL becomes an empty string, which has no origin, and an unknown
            // origin on either side counts as elsewhere. Comparing with the current hop is enough:
            // each hop followed so far had the same host and port as the one before it.
            auto from = origin_of(nullptr, current ? current : "");
            auto to = origin_of(current, *location);
            if (!from || !to || !same_host_and_port(*from, *to)) {
                exchange.redirect_refused = true;
                return 0;
            }
        }
        // For a 1xx head both flags end up false, as neither the answer nor a redirect has come
        // yet. send reads final_head to tell a broken body from a request that got no answer, and
        // redirecting to explain a refused scheme.
        exchange.final_head = code >= 200 && !redirect_followed;
        exchange.redirecting = redirect_followed;
        // The head is reported as soon as it is complete, also while a streamed body is still going out.
        if (exchange.final_head && !exchange.report_head()) return 0;
        return line.size();
    }
    // Splits at the first colon only, so a value may contain more of them: "Location: /a:b" gives
    // "Location" and "/a:b" once the blanks and the line end are trimmed. A line without a colon
    // is accepted but not stored.
    auto colon = line.find(':');
    if (colon != std::string_view::npos) {
        std::string_view value = line.substr(colon + 1);
        while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
        while (!value.empty() && (value.back() == '\r' || value.back() == '\n' || value.back() == ' '))
            value.remove_suffix(1);
        exchange.response.headers.emplace_back(std::string(line.substr(0, colon)), std::string(value));
    }
    return line.size();
}

// Whether libcurl gave up on a head it would not take in: one header past CURL_MAX_HTTP_HEADER (told as
// running out of memory before 8.6, as too large since), or all of them together past its bound.
bool head_refused_as_too_large(CURLcode code, const Exchange& exchange) {
    // Once a head is complete the same codes mean something else, such as a connection lost in the
    // body, so they count only while a head is arriving.
    if (!exchange.head_open) return false;
    switch (code) {
        case CURLE_OUT_OF_MEMORY:
#if LIBCURL_VERSION_NUM >= 0x080600
        case CURLE_TOO_LARGE:
#endif
            return true;
        case CURLE_RECV_ERROR:
            // A failure to receive has many causes; only a count above 300 * 1024 = 307200 bytes
            // points to the bound on the heads.
            return exchange.head_bytes > kLibcurlHeadsLimit;
        default:
            return false;
    }
}

// The limit is checked before the piece is handed on, so neither on_body nor the stored body gets
// the piece that crosses it. Returning 0 for a piece that has bytes makes libcurl fail with
// CURLE_WRITE_ERROR. With on_body set, the response's own body stays empty.
std::size_t on_write(char* data, std::size_t size, std::size_t count, void* user) {
    auto& exchange = *static_cast<Exchange*>(user);
    std::string_view piece(data, size * count);
    if (!exchange.report_head()) return 0;
    if (!exchange.take(piece.size())) return 0;
    if (exchange.request->on_body) {
        if (!exchange.request->on_body(piece)) {
            exchange.response.dropped = true;
            return 0;
        }
    } else {
        exchange.response.body.append(piece);
    }
    return piece.size();
}

// Fills libcurl's buffer from the pieces of body_source, keeping what did not fit for the next
// call: with a capacity of 500, a piece of 700 goes out as 500 and then 200.
std::size_t on_read(char* buffer, std::size_t size, std::size_t count, void* user) {
    auto& exchange = *static_cast<Exchange*>(user);
    std::size_t capacity = size * count;
    // A loop and not a single test, because the source may give an empty piece: returning 0 for it
    // would tell libcurl that the body has ended. Once the source has returned nothing,
    // source_ended keeps it from being called again.
    while (exchange.pending_offset >= exchange.pending_piece.size()) {
        if (exchange.source_ended) return 0;
        auto next = exchange.request->body_source();
        if (!next) {
            exchange.source_ended = true;
            return 0;
        }
        exchange.pending_piece = std::move(*next);
        exchange.pending_offset = 0;
    }
    std::size_t take = std::min(capacity, exchange.pending_piece.size() - exchange.pending_offset);
    std::memcpy(buffer, exchange.pending_piece.data() + exchange.pending_offset, take);
    exchange.pending_offset += take;
    return take;
}

}  // namespace

// Held through a shared_ptr by the client and by each session made from it, so a session may
// outlive its client.
struct HttpClient::Shared {
    ClientOptions options;
    CURLSH* share = nullptr;
    // One mutex for each kind of shared data, so a DNS lookup in one session does not hold up TLS
    // session data in another.
    std::array<std::mutex, CURL_LOCK_DATA_LAST> locks;
    std::vector<X509*> anchors;

    // The share handle can be cleaned up only when no easy handle uses it any more. That holds
    // here, since each session keeps this object alive until its easy handle is gone.
    ~Shared() {
        if (share) curl_share_cleanup(share);
        for (X509* anchor : anchors) X509_free(anchor);
    }

    // The access kind is ignored: a request for shared access also takes the mutex exclusively.
    // libcurl pairs each lock with an unlock that names the same data.
    static void lock(CURL*, curl_lock_data data, curl_lock_access, void* user) {
        static_cast<Shared*>(user)->locks[static_cast<std::size_t>(data)].lock();
    }
    static void unlock(CURL*, curl_lock_data data, void* user) {
        static_cast<Shared*>(user)->locks[static_cast<std::size_t>(data)].unlock();
    }
    // libcurl calls this for a new TLS context after its own certificate setup, so the anchors add
    // to the usual roots and do not replace them. X509_STORE_add_cert takes its own reference,
    // which leaves those in anchors to be freed by the destructor.
    static CURLcode add_anchors(CURL*, void* ssl_ctx, void* user) {
        X509_STORE* store = SSL_CTX_get_cert_store(static_cast<SSL_CTX*>(ssl_ctx));
        for (X509* anchor : static_cast<Shared*>(user)->anchors) X509_STORE_add_cert(store, anchor);
        return CURLE_OK;
    }
};

// A transfer runs on the session's own multi handle rather than in curl_easy_perform, so that a stop can
// wake it wherever it waits.
struct HttpSession::Handles {
    std::shared_ptr<HttpClient::Shared> shared;  // its share handle must outlive the easy handle
    CURLM* multi = nullptr;
    CURL* easy = nullptr;

    // The easy handle goes before the multi handle, the order libcurl asks for. The members are
    // destroyed after this body has run, so the share handle is still there while the easy handle
    // lets go of it.
    ~Handles() {
        if (easy) curl_easy_cleanup(easy);
        if (multi) curl_multi_cleanup(multi);
    }
};

namespace {

// code says something only when cancelled is false and multi_error is empty: in both of those
// cases it stays CURLE_OK although nothing was completed, so send has to look at them before it
// reports success.
struct Performed {
    CURLcode code = CURLE_OK;
    bool cancelled = false;
    std::optional<std::string> multi_error;
};

// Drives one transfer to its end, to a stop or to an error of the multi handle itself. The easy
// handle must not be attached to a multi handle on entry and is detached again on return.
Performed perform(CURLM* multi, CURL* easy, const std::stop_token& stop) {
    Performed out;
    if (CURLMcode added = curl_multi_add_handle(multi, easy); added != CURLM_OK) {
        out.multi_error = curl_multi_strerror(added);
        return out;
    }
    // curl_multi_wakeup is the one multi function that may be called from another thread. The
    // callback's destructor waits for a call in progress, so the handle is not touched after this
    // function returns. If the stop came earlier, the callback runs right here and the next poll
    // returns at once.
    std::stop_callback wake(stop, [multi] { curl_multi_wakeup(multi); });
    for (;;) {
        int running = 0;
        CURLMcode step = curl_multi_perform(multi, &running);
        // Looked at before the stop, so a transfer that finishes just as the stop arrives still
        // gives its result.
        if (step == CURLM_OK && running == 0) {
            int left = 0;
            while (CURLMsg* message = curl_multi_info_read(multi, &left))
                if (message->msg == CURLMSG_DONE && message->easy_handle == easy)
                    out.code = message->data.result;
            break;
        }
        if (step == CURLM_OK && stop.stop_requested()) {
            out.cancelled = true;
            break;
        }
        // Returns early on socket activity, on a wakeup or when one of libcurl's own timers is
        // due; 1000 ms is only the longest wait. The test below covers both calls, as the poll is
        // skipped when the perform step failed.
        if (step == CURLM_OK) step = curl_multi_poll(multi, nullptr, 0, 1000, nullptr);
        if (step != CURLM_OK) {
            out.multi_error = curl_multi_strerror(step);
            break;
        }
    }
    // Needed on each way out of the loop: only a detached easy handle can be added again by the
    // session's next send. The connection of a finished transfer stays in the multi handle's pool
    // for reuse.
    curl_multi_remove_handle(multi, easy);
    return out;
}

}  // namespace

// Builds the shared state step by step and gives up on the first failure; whatever has been stored
// in shared by then is released by its destructor.
std::expected<HttpClient, HttpFailure> HttpClient::create(ClientOptions options) {
    global_init();
    auto shared = std::make_shared<Shared>();
    shared->options = std::move(options);
    if (const auto& pem = shared->options.extra_trust_anchor_pem) {
        FILE* file = std::fopen(pem->c_str(), "r");
        if (!file)
            return std::unexpected(failure(HttpFailure::Stage::build, "builder error", "cannot open " + *pem,
                                           HttpFailure::Kind::settings));
        while (X509* anchor = PEM_read_X509(file, nullptr, nullptr, nullptr))
            shared->anchors.push_back(anchor);
        std::fclose(file);
        // A file that opens but yields no certificate is refused, so a wrong path or format shows
        // up here and not as a failed verification later.
        if (shared->anchors.empty())
            return std::unexpected(failure(HttpFailure::Stage::build, "builder error",
                                           "no certificate in " + *pem, HttpFailure::Kind::settings));
    }
    shared->share = curl_share_init();
    if (!shared->share) return std::unexpected(failure(HttpFailure::Stage::build, "builder error", "share"));
    curl_share_setopt(shared->share, CURLSHOPT_LOCKFUNC, &Shared::lock);
    curl_share_setopt(shared->share, CURLSHOPT_UNLOCKFUNC, &Shared::unlock);
    // The raw pointer stays valid when the HttpClient is moved: the Shared object lives on the
    // heap and only the shared_ptr to it changes hands.
    curl_share_setopt(shared->share, CURLSHOPT_USERDATA, shared.get());
    // What libcurl supports sharing between threads; connections stay with each session.
    curl_share_setopt(shared->share, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
    curl_share_setopt(shared->share, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
    return HttpClient(std::move(shared));
}

const ClientOptions& HttpClient::options() const {
    return shared_->options;
}

// Costs no libcurl call: the easy and multi handles are made by the session's first send.
HttpSession HttpClient::session() const {
    auto handles = std::make_unique<HttpSession::Handles>();
    handles->shared = shared_;
    return HttpSession(std::move(handles));
}

// Uses a session for this one request, so its connection is closed afterwards; only the DNS and
// TLS session data in the share handle help the next call. Keep a session for several requests to
// one server.
HttpResult HttpClient::send(const Request& request) const {
    return session().send(request);
}

HttpResult HttpClient::get(std::string url, ReplyLimit limit, Headers headers) const {
    Request request{.reply_limit = limit};
    request.url = std::move(url);
    request.headers = std::move(headers);
    return send(request);
}

HttpResult HttpClient::post(std::string url, std::string body, ReplyLimit limit, Headers headers) const {
    Request request{.reply_limit = limit};
    request.method = "POST";
    request.url = std::move(url);
    request.body = std::move(body);
    request.headers = std::move(headers);
    return send(request);
}

// These members are defined here, where Handles is a complete type, because the unique_ptr needs
// that to destroy it.
HttpSession::HttpSession(std::unique_ptr<Handles> handles) : handles_(std::move(handles)) {}
HttpSession::HttpSession(HttpSession&&) noexcept = default;
HttpSession& HttpSession::operator=(HttpSession&&) noexcept = default;
HttpSession::~HttpSession() = default;

// One session carries one request at a time: easy handle and multi handle are used without a lock,
// so calls on the same session must not overlap. The hooks in request run on the calling thread
// before this returns.
HttpResult HttpSession::send(const Request& request) {
    auto url = checked_url(request.url);
    if (!url) return std::unexpected(url.error());
    Handles& handles = *handles_;
    if (!handles.easy) handles.easy = curl_easy_init();
    if (!handles.multi) handles.multi = curl_multi_init();
    if (!handles.easy || !handles.multi)
        return std::unexpected(failure(HttpFailure::Stage::build, "builder error", "easy handle"));
    const HttpClient::Shared& shared = *handles.shared;
    const ClientOptions& options = shared.options;

    CURL* e = handles.easy;
    // Nothing of the previous request may carry over; the session's connections stay in its multi handle.
    curl_easy_reset(e);
    Exchange exchange;
    exchange.request = &request;
    exchange.easy = e;
    // A streamed body can be read only once and could not be sent again to a new address, so
    // redirects are then not followed and the 3xx reply itself is the answer.
    exchange.following = options.max_redirects > 0 && !request.body_source;
    exchange.same_host_only = options.same_host_redirects_only;
    exchange.limit = request.reply_limit.bytes();

    curl_easy_setopt(e, CURLOPT_URL, url->c_str());
    curl_easy_setopt(e, CURLOPT_SHARE, shared.share);
    // Keeps libcurl from using signals for its timeouts, which would not suit a program with
    // several threads.
    curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https");
    // A redirect to a scheme not listed ends in CURLE_UNSUPPORTED_PROTOCOL, which is sorted out
    // near the end of this function.
    curl_easy_setopt(e, CURLOPT_REDIR_PROTOCOLS_STR, options.https_redirects_only ? "https" : "http,https");
    // A limit of zero is not passed on, which leaves libcurl's defaults: no limit on the whole
    // transfer, and its own one on connecting.
    if (options.total_timeout.count() > 0)
        curl_easy_setopt(e, CURLOPT_TIMEOUT_MS, static_cast<long>(options.total_timeout.count()));
    if (options.connect_timeout.count() > 0)
        curl_easy_setopt(e, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(options.connect_timeout.count()));
    // libcurl calls the progress function only when CURLOPT_NOPROGRESS is 0. Without an idle limit
    // it is not installed at all, so the zero in exchange.idle_timeout is never compared.
    if (options.idle_timeout.count() > 0) {
        exchange.idle_timeout = options.idle_timeout;
        curl_easy_setopt(e, CURLOPT_XFERINFOFUNCTION, &on_progress);
        curl_easy_setopt(e, CURLOPT_XFERINFODATA, &exchange);
        curl_easy_setopt(e, CURLOPT_NOPROGRESS, 0L);
    }
    curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, exchange.following ? 1L : 0L);
    curl_easy_setopt(e, CURLOPT_MAXREDIRS, static_cast<long>(options.max_redirects));
    // An empty string turns proxies off altogether, including those named in environment
    // variables, which libcurl would otherwise use.
    if (options.proxy == ProxyMode::none) curl_easy_setopt(e, CURLOPT_PROXY, "");
    if (!shared.anchors.empty()) {
        curl_easy_setopt(e, CURLOPT_SSL_CTX_FUNCTION, &HttpClient::Shared::add_anchors);
        curl_easy_setopt(e, CURLOPT_SSL_CTX_DATA, handles.shared.get());
    }
    if (options.user_agent) curl_easy_setopt(e, CURLOPT_USERAGENT, options.user_agent->c_str());
    curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, &on_header);
    curl_easy_setopt(e, CURLOPT_HEADERDATA, &exchange);
    curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, &on_write);
    curl_easy_setopt(e, CURLOPT_WRITEDATA, &exchange);

    // curl_slist_append copies its text, so the temporary strings may go. The list itself is not
    // copied by CURLOPT_HTTPHEADER and must last until the transfer is over; header_guard sees to
    // that and frees it on each return below.
    struct curl_slist* header_list = nullptr;
    for (const auto& [name, value] : request.headers)
        header_list = curl_slist_append(header_list, (name + ": " + value).c_str());
    // Bodies go at once: waiting for "100 Continue" only costs a round trip with the servers we talk to.
    header_list = curl_slist_append(header_list, "Expect:");
    // The length of a streamed body is not known beforehand, hence the chunked encoding. The
    // larger upload buffer lets on_read hand over more bytes per call.
    if (request.body_source) {
        header_list = curl_slist_append(header_list, "Transfer-Encoding: chunked");
        curl_easy_setopt(e, CURLOPT_POST, 1L);
        curl_easy_setopt(e, CURLOPT_READFUNCTION, &on_read);
        curl_easy_setopt(e, CURLOPT_READDATA, &exchange);
        curl_easy_setopt(e, CURLOPT_UPLOAD_BUFFERSIZE, 512L * 1024L);
    } else if (request.body) {
        // libcurl keeps the pointer and does not copy the body, so the request must stay unchanged
        // until the transfer ends. The explicit size lets the body contain zero bytes.
        curl_easy_setopt(e, CURLOPT_POSTFIELDS, request.body->data());
        curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body->size()));
    }
    // For a method such as PUT, CURLOPT_CUSTOMREQUEST changes only the word sent, and a body set
    // above still goes out. A POST without a body gets an explicit empty one, as libcurl would
    // otherwise try to read one through its read callback.
    if (request.method == "HEAD")
        curl_easy_setopt(e, CURLOPT_NOBODY, 1L);  // as a custom method, libcurl would wait for a body
    else if (request.method != "GET" && request.method != "POST")
        curl_easy_setopt(e, CURLOPT_CUSTOMREQUEST, request.method.c_str());
    else if (request.method == "POST" && !request.body && !request.body_source)
        curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE, 0L), curl_easy_setopt(e, CURLOPT_POSTFIELDS, "");
    curl_easy_setopt(e, CURLOPT_HTTPHEADER, header_list);
    std::unique_ptr<struct curl_slist, decltype(&curl_slist_free_all)> header_guard(header_list,
                                                                                    &curl_slist_free_all);

    // A stop requested before the start ends here, before any connection is made.
    if (request.stop.stop_requested())
        return std::unexpected(failure(HttpFailure::Stage::cancelled, "request cancelled"));
    Performed performed = perform(handles.multi, e, request.stop);
    // The address of the last hop after redirects. The string belongs to the easy handle and is
    // copied before the next reset.
    char* effective = nullptr;
    if (curl_easy_getinfo(e, CURLINFO_EFFECTIVE_URL, &effective) == CURLE_OK && effective)
        exchange.response.url = effective;
    if (performed.multi_error)
        return std::unexpected(failure(HttpFailure::Stage::send, "error sending request" + url_part(*url),
                                       *performed.multi_error));
    CURLcode code = performed.code;
    // The limit, a redirect elsewhere and a hook's refusal all make a callback return 0, which
    // libcurl reports as CURLE_WRITE_ERROR each time. The flags are therefore tested first, and
    // the code is looked at for what remains.
    if (exchange.too_large)
        return std::unexpected(failure(HttpFailure::Stage::too_large, std::string(kReplyTooLargeText),
                                       "reply larger than " + std::to_string(*exchange.limit) + " bytes"));
    if (exchange.redirect_refused)
        return std::unexpected(failure(HttpFailure::Stage::redirect,
                                       "error following redirect" + url_part(*url),
                                       std::string(kRedirectElsewhereText)));
    // A hook that wanted no more is not a failure: the caller gets the response as far as it came,
    // with dropped set.
    if (code == CURLE_WRITE_ERROR && exchange.response.dropped) return std::move(exchange.response);
    // Has to come before the success path, because a cancelled transfer still carries CURLE_OK.
    if (performed.cancelled)
        return std::unexpected(failure(HttpFailure::Stage::cancelled, "request cancelled"));
    if (code == CURLE_TOO_MANY_REDIRECTS)
        return std::unexpected(failure(HttpFailure::Stage::redirect,
                                       "error following redirect" + url_part(*url),
                                       curl_easy_strerror(code)));
    if (code != CURLE_OK) {
        // Once the final head is in, the server has answered and only the body broke; before that
        // the request as a whole counts as failed, even if a redirect's head has already arrived.
        if (exchange.final_head)
            return std::unexpected(failure(HttpFailure::Stage::body, "request or response body error",
                                           curl_easy_strerror(code), kind_of(code)));
        HttpFailure unsent = failure(HttpFailure::Stage::send, "error sending request" + url_part(*url),
                                     curl_easy_strerror(code), kind_of(code));
        // Set for this code alone, so a name that did not resolve or a handshake that failed does
        // not count as refused.
        unsent.refused = code == CURLE_COULDNT_CONNECT;
        if (head_refused_as_too_large(code, exchange)) unsent.kind = HttpFailure::Kind::head_too_large;
        // The first URL's scheme was checked above: refused after a redirect head, it is the redirect's, to
        // another scheme altogether or to plain http where only https may follow.
        if (code == CURLE_UNSUPPORTED_PROTOCOL && exchange.redirecting) {
            auto location = exchange.response.header("location");
            unsent.kind = location && redirect_to_other_scheme(*location)
                              ? HttpFailure::Kind::other_scheme_redirect
                              : HttpFailure::Kind::scheme_redirect;
        }
        return std::unexpected(std::move(unsent));
    }
    // Does nothing if on_header has already reported the head. The result is not needed, as the
    // transfer is over and there is nothing left to stop.
    exchange.report_head();
    return std::move(exchange.response);
}

// Gives the absolute address of a Location seen from the URL that sent it, or nothing when it
// cannot be parsed or is neither http nor https. Host and port are not compared here; that is left
// to the caller.
std::optional<std::string> redirect_target(const std::string& from, const std::string& location) {
    auto target = origin_of(from.c_str(), location);
    if (!target || (!text::equals_ignoring_ascii_case(target->scheme, "http") &&
                    !text::equals_ignoring_ascii_case(target->scheme, "https")))
        return std::nullopt;
    return target->url;
}

// True only for a Location that names a scheme other than http and https. "mailto:x" is one;
// "/a:b" fails on its first character and "a/b:c" on the slash before the colon, so both count as
// relative and give false.
bool redirect_to_other_scheme(std::string_view location) {
    // A scheme is a letter, then letters, digits, "+", "-" and ".", up to the first ":".
    auto colon = location.find(':');
    if (colon == std::string_view::npos || colon == 0 || !text::is_ascii_alnum(location[0]) ||
        (location[0] >= '0' && location[0] <= '9'))
        return false;
    std::string_view scheme = location.substr(0, colon);
    for (char c : scheme)
        if (!text::is_ascii_alnum(c) && c != '+' && c != '-' && c != '.') return false;
    return !text::equals_ignoring_ascii_case(scheme, "http") &&
           !text::equals_ignoring_ascii_case(scheme, "https");
}

// The stage decides first, and only build and send failures go on to the kind. For instance, a
// body cut by a time limit is told as a timeout, while a body cut by a receive error is told as
// cut off.
std::string_view failure_in_chinese(const HttpFailure& failure) {
    using Kind = HttpFailure::Kind;
    switch (failure.stage) {
        case HttpFailure::Stage::too_large:
            return kReplyTooLargeText;
        case HttpFailure::Stage::cancelled:
            return kRequestCancelledText;
        case HttpFailure::Stage::redirect:
            // The cause text is what separates the two: send puts kRedirectElsewhereText there
            // when the host or port changed, so both places must keep using the same constant.
            return failure.cause == kRedirectElsewhereText ? kRedirectElsewhereText : kTooManyRedirectsText;
        case HttpFailure::Stage::body:
            // A limit that ran out mid-body is told as such; any other break as the cut it is.
            return failure.kind == Kind::timeout ? kTimedOutText : kBodyCutText;
        case HttpFailure::Stage::build:
        case HttpFailure::Stage::send:
            break;
    }
    switch (failure.kind) {
        case Kind::address:
            return kBadAddressText;
        case Kind::settings:
            return kBadClientSettingsText;
        case Kind::resolve:
            return kUnresolvedText;
        case Kind::connect:
            return kUnreachableText;
        case Kind::timeout:
            return kTimedOutText;
        case Kind::tls:
            return kTlsFailedText;
        case Kind::tls_handshake:
            return kTlsHandshakeText;
        case Kind::scheme_redirect:
            return kSchemeRedirectText;
        case Kind::other_scheme_redirect:
            return kOtherSchemeRedirectText;
        case Kind::head_too_large:
            return kHeadTooLargeText;
        case Kind::other:
            break;
    }
    return kRequestFailedText;
}

std::string Response::text() const {
    return text::utf8_lossy(body);
}

// Names match without regard to case and the first match wins, so of a repeated header only the
// first value is returned. An empty value is still a value; nullopt means the header is absent.
std::optional<std::string> Response::header(std::string_view name) const {
    for (const auto& [key, value] : headers)
        if (text::equals_ignoring_ascii_case(key, name)) return value;
    return std::nullopt;
}

// Works byte by byte, so each byte of a multi-byte UTF-8 character gets its own escape: C3 A9
// becomes "%C3%A9". A space becomes "%20" and not "+".
std::string percent_encode_query_value(std::string_view text) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    for (char c : text) {
        // Where char is signed, a byte such as C3 would be negative and shifting it would give an
        // index outside kHex; as unsigned it splits into 12 and 3, hence "C3".
        auto byte = static_cast<unsigned char>(c);
        if (text::is_ascii_alnum(c) || c == '-' || c == '.' || c == '_' || c == '~') {
            out += c;
        } else {
            out += '%';
            out += kHex[byte >> 4];
            out += kHex[byte & 0x0F];
        }
    }
    return out;
}

std::string status_with_reason(long status) {
    static const std::map<long, std::string_view> kReasons = {
        {100, "Continue"},
        {101, "Switching Protocols"},
        {102, "Processing"},
        {103, "Early Hints"},
        {200, "OK"},
        {201, "Created"},
        {202, "Accepted"},
        {203, "Non Authoritative Information"},
        {204, "No Content"},
        {205, "Reset Content"},
        {206, "Partial Content"},
        {207, "Multi-Status"},
        {208, "Already Reported"},
        {226, "IM Used"},
        {300, "Multiple Choices"},
        {301, "Moved Permanently"},
        {302, "Found"},
        {303, "See Other"},
        {304, "Not Modified"},
        {305, "Use Proxy"},
        {307, "Temporary Redirect"},
        {308, "Permanent Redirect"},
        {400, "Bad Request"},
        {401, "Unauthorized"},
        {402, "Payment Required"},
        {403, "Forbidden"},
        {404, "Not Found"},
        {405, "Method Not Allowed"},
        {406, "Not Acceptable"},
        {407, "Proxy Authentication Required"},
        {408, "Request Timeout"},
        {409, "Conflict"},
        {410, "Gone"},
        {411, "Length Required"},
        {412, "Precondition Failed"},
        {413, "Payload Too Large"},
        {414, "URI Too Long"},
        {415, "Unsupported Media Type"},
        {416, "Range Not Satisfiable"},
        {417, "Expectation Failed"},
        {418, "I'm a teapot"},
        {421, "Misdirected Request"},
        {422, "Unprocessable Entity"},
        {423, "Locked"},
        {424, "Failed Dependency"},
        {426, "Upgrade Required"},
        {428, "Precondition Required"},
        {429, "Too Many Requests"},
        {431, "Request Header Fields Too Large"},
        {451, "Unavailable For Legal Reasons"},
        {500, "Internal Server Error"},
        {501, "Not Implemented"},
        {502, "Bad Gateway"},
        {503, "Service Unavailable"},
        {504, "Gateway Timeout"},
        {505, "HTTP Version Not Supported"},
        {506, "Variant Also Negotiates"},
        {507, "Insufficient Storage"},
        {508, "Loop Detected"},
        {510, "Not Extended"},
        {511, "Network Authentication Required"},
    };
    // A status not in the table still gives a text: 404 becomes "404 Not Found", 299 becomes "299
    // <unknown status code>".
    auto it = kReasons.find(status);
    return std::to_string(status) + " " +
           std::string(it == kReasons.end() ? "<unknown status code>" : it->second);
}

// An exact phrase is preferred and the status class is the fallback: 404 has its own phrase, 418
// has none and takes the one for 400 to 499, and 600 lies outside each class and is told as
// unknown. The number is part of the text in each case.
std::string status_with_chinese_phrase(long status) {
    static const std::map<long, std::string_view> kPhrases = {
        {300, "多种选择"},
        {301, "永久重定向"},
        {302, "临时重定向"},
        {303, "重定向到其他地址"},
        {304, "未修改"},
        {307, "临时重定向"},
        {308, "永久重定向"},
        {400, "请求有误"},
        {401, "未授权"},
        {403, "拒绝访问"},
        {404, "未找到"},
        {405, "不允许此请求方法"},
        {408, "请求超时"},
        {413, "请求内容过大"},
        {429, "请求过于频繁"},
        {500, "服务器内部错误"},
        {501, "服务器未实现此功能"},
        {502, "网关错误"},
        {503, "服务暂不可用"},
        {504, "网关超时"},
    };
    std::string_view phrase;
    if (auto it = kPhrases.find(status); it != kPhrases.end())
        phrase = it->second;
    else if (status >= 100 && status <= 199)
        phrase = "临时应答";
    else if (status >= 200 && status <= 299)
        phrase = "成功";
    else if (status >= 300 && status <= 399)
        phrase = "重定向";
    else if (status >= 400 && status <= 499)
        phrase = "请求被拒绝";
    else if (status >= 500 && status <= 599)
        phrase = "服务器错误";
    else
        phrase = "未知状态";
    return std::to_string(status) + "（" + std::string(phrase) + "）";
}

}  // namespace pathlyra::net
