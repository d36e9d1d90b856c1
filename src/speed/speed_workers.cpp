#include "speed/speed_workers.hpp"

#include "core/run_slot.hpp"

namespace pathlyra::speed {

namespace {

void note_failure(const WorkerParams& params, std::string text) {
    if (auto last = params.phase->last_failure.lock()) **last = std::move(text);
}

}  // namespace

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
    params_->phase->bytes.fetch_add(end - start);
    params_->phase->moved_total.fetch_add(end - start);
    offset_ += end - start;
    return chunk;
}

void download_worker(const WorkerParams& params) {
    wait_for(params.stop, params.start_delay);
    net::HttpSession session = params.client->session();
    net::Request request;
    request.url = params.url;
    request.headers = {{"Accept-Encoding", "identity"}};
    request.stop = params.stop;
    long status = 0;
    request.on_head = [&](long code) {
        status = code;
        return code >= 200 && code <= 299;
    };
    request.on_body = [&](std::string_view piece) {
        params.phase->bytes.fetch_add(piece.size());
        params.phase->moved_total.fetch_add(piece.size());
        return worker_may_go_on(params);
    };
    while (worker_may_go_on(params)) {
        status = 0;
        auto outcome = session.send(request);
        if (!outcome) {
            if (outcome.error().stage == net::HttpFailure::Stage::cancelled) continue;
            note_failure(params, outcome.error().text);
            // A body that broke off is retried at once; no answer at all waits a little first.
            if (outcome.error().stage != net::HttpFailure::Stage::body)
                wait_for(params.stop, params.retry_pause);
            continue;
        }
        if (status < 200 || status > 299) {
            note_failure(params, "HTTP " + net::status_with_reason(status));
            wait_for(params.stop, params.retry_pause);
            continue;
        }
        params.phase->any_answer.store(true);
    }
}

void upload_worker(const WorkerParams& params) {
    wait_for(params.stop, params.start_delay);
    net::HttpSession session = params.client->session();
    net::Request request;
    request.method = "POST";
    request.url = params.url;
    request.headers = {{"Content-Type", "application/octet-stream"}};
    request.stop = params.stop;
    request.on_head = [](long) { return false; };  // the answer is never read
    while (worker_may_go_on(params)) {
        UploadChunkStream stream(params);
        request.body_source = [&stream] { return stream.next(); };
        auto outcome = session.send(request);
        if (outcome) {
            params.phase->any_answer.store(true);
            continue;
        }
        if (outcome.error().stage == net::HttpFailure::Stage::cancelled) continue;
        note_failure(params, outcome.error().text);
        // A request that failed before any exchange would otherwise spin until the deadline.
        if (stream.handed_over() == 0) wait_for(params.stop, params.retry_pause);
    }
}

}  // namespace pathlyra::speed
