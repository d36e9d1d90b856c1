#include "speed/speed_workers.hpp"

#include "core/run_slot.hpp"
#include "core/text/ascii.hpp"
#include "core/text/excerpt.hpp"

namespace pathlyra::speed {

namespace {

void note_failure(const WorkerParams& params, std::string text, std::string cause) {
    if (auto last = params.phase->last_failure.lock(); last && !(*last)->refusal) {
        (*last)->text = std::move(text);
        (*last)->cause = std::move(cause);
    }
}

// A refusal names the phase's cause better than the failures it brings about (a reset connection).
void note_refusal(const WorkerParams& params, std::string text, std::string cause = {}) {
    params.phase->refused.store(true);
    if (auto last = params.phase->last_failure.lock(); last && !(*last)->redirect)
        **last = {std::move(text), true, false, std::move(cause)};
}

bool is_redirect(long status) {
    return status >= 300 && status <= 399;
}

std::optional<std::string> location_of(long status, const net::Headers& headers) {
    if (!is_redirect(status)) return std::nullopt;
    for (const auto& [name, value] : headers)
        if (text::equals_ignoring_ascii_case(name, "Location")) return value;
    return std::nullopt;
}

// The phase ends at once on the first of these, naming it.
void note_unfollowed(const WorkerParams& params, std::string text) {
    if (auto last = params.phase->last_failure.lock(); last && !(*last)->redirect)
        **last = {std::move(text), true, true};
    params.phase->redirected.store(true);
}

// The address stays the given server's: what a redirect elsewhere names is only told, shortened, never asked.
void note_redirect(const std::string& url, const WorkerParams& params, long status,
                   const std::optional<std::string>& location) {
    // An address a redirect led to is the server's words, shown shortened like the address it names.
    std::string asked = url == params.url ? url : text::reply_excerpt(url);
    std::string text = std::string(kRedirectAnswerText) + asked + std::string(kRedirectStatusText) +
                       net::status_with_chinese_phrase(status);
    if (location) text += std::string(kRedirectTargetText) + text::reply_excerpt(*location);
    text += kRedirectNotFollowedText;
    note_unfollowed(params, std::move(text));
}

// Where the worker asks next after a redirect: on the same server, up to kMaxRedirects times in all. False
// when it is not followed, which ends the worker.
bool follow_redirect(const WorkerParams& params, std::string& url, int& followed, long status,
                     const std::optional<std::string>& location) {
    auto target = location ? net::same_origin_target(url, *location) : std::nullopt;
    if (!target) {
        note_redirect(url, params, status, location);
        return false;
    }
    if (followed >= kMaxRedirects) {
        note_unfollowed(params,
                        std::string(kRedirectAnswerText) + params.url + std::string(kTooManyRedirectsText));
        return false;
    }
    ++followed;
    url = std::move(*target);
    return true;
}

// A request that never reached the server: refused when it could not connect or not even be built.
void note_unsent(const WorkerParams& params, const net::HttpFailure& failure) {
    std::string text(net::failure_in_chinese(failure));
    if (failure.refused || failure.stage == net::HttpFailure::Stage::build)
        note_refusal(params, std::move(text), failure.cause);
    else
        note_failure(params, std::move(text), failure.cause);
}

std::string refusal_text(long status) {
    return "HTTP " + net::status_with_chinese_phrase(status);
}

}  // namespace

void PhaseShared::start_window() {
    std::lock_guard lock(window_change_);
    bytes.store(0);
    taken_back.store(0);
    window.fetch_add(1);
}

void PhaseShared::take_back(std::uint64_t of_window, std::uint64_t count) {
    std::lock_guard lock(window_change_);
    if (window.load() == of_window) taken_back.fetch_add(count);
}

std::uint64_t PhaseShared::window_bytes() const {
    std::uint64_t moved = bytes.load();
    std::uint64_t refused = taken_back.load();
    return moved > refused ? moved - refused : 0;
}

std::shared_ptr<const std::string> build_upload_payload() {
    auto payload = std::make_shared<std::string>(kUploadPayloadBytes, '\0');
    for (std::size_t i = 0; i < payload->size(); ++i) (*payload)[i] = static_cast<char>((17 + 37 * i) % 251);
    return payload;
}

bool worker_may_go_on(const WorkerParams& params) {
    return params.clock->steady_now() < params.deadline && !params.stop.stop_requested();
}

std::optional<std::string> UploadChunkStream::next() {
    if (!worker_may_go_on(*params_)) return std::nullopt;
    const std::string& payload = *params_->payload;
    std::size_t start = static_cast<std::size_t>(offset_ % payload.size());
    std::size_t end = std::min(payload.size(), start + kUploadChunkBytes);
    std::string chunk = payload.substr(start, end - start);
    PhaseShared& phase = *params_->phase;
    if (std::uint64_t window = phase.window.load(); window != window_) {
        window_ = window;
        counted_in_window_ = 0;
    }
    phase.bytes.fetch_add(end - start);
    counted_in_window_ += end - start;
    offset_ += end - start;
    return chunk;
}

void UploadChunkStream::take_back() {
    if (counted_in_window_ > 0) params_->phase->take_back(window_, counted_in_window_);
    counted_in_window_ = 0;
}

void download_worker(const WorkerParams& params) {
    wait_for(params.stop, params.start_delay);
    net::HttpSession session = params.client->session();
    // The download's length is what is measured; its workers count and drop every piece.
    net::Request request{.reply_limit = net::ReplyLimit::unbounded()};
    request.url = params.url;
    request.headers = {{"Accept-Encoding", "identity"}};
    request.stop = params.stop;
    long status = 0;
    std::optional<std::string> location;
    int redirects = 0;
    request.on_head_with_headers = [&](long code, const net::Headers& headers) {
        status = code;
        location = location_of(code, headers);
        bool accepted = code >= 200 && code <= 299;
        if (accepted) params.phase->accepted.store(true);
        return accepted;
    };
    request.on_body = [&](std::string_view piece) {
        params.phase->bytes.fetch_add(piece.size());
        return worker_may_go_on(params);
    };
    while (worker_may_go_on(params)) {
        status = 0;
        auto outcome = session.send(request);
        if (!outcome) {
            if (outcome.error().stage == net::HttpFailure::Stage::cancelled) continue;
            note_unsent(params, outcome.error());
            // A body that broke off is retried at once; no answer at all waits a little first.
            if (outcome.error().stage != net::HttpFailure::Stage::body)
                wait_for(params.stop, params.retry_pause);
            continue;
        }
        if (is_redirect(status)) {
            if (!follow_redirect(params, request.url, redirects, status, location)) return;
            continue;
        }
        if (status < 200 || status > 299) {
            note_refusal(params, refusal_text(status));
            wait_for(params.stop, params.retry_pause);
        }
    }
}

void upload_worker(const WorkerParams& params) {
    wait_for(params.stop, params.start_delay);
    net::HttpSession session = params.client->session();
    net::Request request{.reply_limit = net::ReplyLimit::at_most(kUploadReplyBytes)};
    request.method = "POST";
    request.url = params.url;
    request.headers = {{"Content-Type", "application/octet-stream"}};
    request.stop = params.stop;
    long status = 0;
    std::optional<std::string> location;
    int redirects = 0;
    request.on_head_with_headers = [&](long code, const net::Headers& headers) {
        status = code;
        location = location_of(code, headers);
        return false;  // the answer's body is never read
    };
    while (worker_may_go_on(params)) {
        status = 0;
        UploadChunkStream stream(params);
        request.body_source = [&stream] { return stream.next(); };
        auto outcome = session.send(request);
        if (status >= 200 && status <= 299) {
            params.phase->accepted.store(true);
            continue;
        }
        if (!outcome && outcome.error().stage == net::HttpFailure::Stage::cancelled) continue;
        // Neither a refusal nor a request cut off before its answer took the body: what it counted goes
        // back. A server that refuses often closes at once, so its answer may be lost to the reset.
        stream.take_back();
        if (is_redirect(status)) {
            if (!follow_redirect(params, request.url, redirects, status, location)) return;
            continue;
        }
        if (status >= 400)
            note_refusal(params, refusal_text(status));
        else
            note_unsent(params, outcome.error());
        wait_for(params.stop, params.retry_pause);
    }
}

}  // namespace pathlyra::speed
