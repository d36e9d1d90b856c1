#include "speed/speed_workers.hpp"

#include <utility>

#include "core/run_slot.hpp"
#include "core/text/ascii.hpp"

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
    if (auto last = params.phase->last_failure.lock()) **last = {std::move(text), true, std::move(cause)};
}

std::optional<std::string> location_of(long status, const net::Headers& headers) {
    if (status < 300 || status > 399) return std::nullopt;
    for (const auto& [name, value] : headers)
        if (text::equals_ignoring_ascii_case(name, "Location")) return value;
    return std::nullopt;
}

// One request redirected more often than it follows: the server never answers it with anything else.
void note_too_many_redirects(const WorkerParams& params, std::string cause = {}) {
    note_refusal(params,
                 std::string(kTooManyRedirectsStart) + params.url + std::string(kTooManyRedirectsText),
                 std::move(cause));
}

// A request that never reached the server: refused when it could not connect or not even be built.
void note_unsent(const WorkerParams& params, const net::HttpFailure& failure) {
    if (failure.stage == net::HttpFailure::Stage::redirect)
        return note_too_many_redirects(params, failure.cause);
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
    // The client follows the redirects: this is the head of the answer they led to.
    request.on_head = [&](long code) {
        status = code;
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
    request.headers = {{"Content-Type", "application/octet-stream"}};
    request.stop = params.stop;
    long status = 0;
    std::optional<std::string> location;
    request.on_head_with_headers = [&](long code, const net::Headers& headers) {
        status = code;
        location = location_of(code, headers);
        return false;  // the answer's body is never read
    };
    // Where the current request asks, and how many redirects brought it there.
    std::string url = params.url;
    int redirects = 0;
    while (worker_may_go_on(params)) {
        status = 0;
        location.reset();
        request.url = url;
        UploadChunkStream stream(params);
        request.body_source = [&stream] { return stream.next(); };
        auto outcome = session.send(request);
        std::string asked = std::exchange(url, params.url);
        if (status >= 200 && status <= 299) {
            params.phase->accepted.store(true);
            redirects = 0;
            continue;
        }
        if (!outcome && outcome.error().stage == net::HttpFailure::Stage::cancelled) continue;
        // Neither a refusal nor a request cut off before its answer took the body: what it counted goes
        // back. A server that refuses often closes at once, so its answer may be lost to the reset.
        stream.take_back();
        // The body this request handed over is gone: the redirect is followed with a new one, from the
        // payload's first byte, to the address it names, whatever the status.
        auto target = location ? net::redirect_target(asked, *location) : std::nullopt;
        if (target && redirects < kMaxRedirects) {
            url = std::move(*target);
            ++redirects;
            continue;
        }
        if (target)
            note_too_many_redirects(params);
        else if (location && net::redirect_to_other_scheme(*location))
            note_refusal(params, std::string(net::kOtherSchemeRedirectText));
        else if (status >= 300 || outcome)
            note_refusal(params, refusal_text(status));
        else
            note_unsent(params, outcome.error());
        redirects = 0;
        wait_for(params.stop, params.retry_pause);
    }
}

}  // namespace pathlyra::speed
