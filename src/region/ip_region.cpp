/*
 * Turns an IP address into a region text without making the caller wait for the network.
 * region_for brings the address into its standard form and answers from the cache; otherwise
 * request stores a fixed label for a special range or queues the address for a small pool of
 * worker threads. A worker asks the service over HTTP, formats the reply and records either the
 * text or a failure with the time before which the address is not asked again. Cache, queue,
 * pending set and failures share one mutex, which is not held while a request runs.
 */
#include "region/ip_region.hpp"

#include <algorithm>
#include <array>
#include <cstring>

#include "core/json/json.hpp"
#include "core/log.hpp"
#include "core/net/ip_address.hpp"
#include "core/text/ascii.hpp"
#include "core/text/white_space.hpp"
#include "net/http_client.hpp"

namespace pathlyra::region {

namespace {

constexpr std::string_view kLocationSeparator = "·";
constexpr std::string_view kPartSeparator = " · ";
// The fields asked for match the members of records::IpApiResponse. A member added there but not
// here would read as empty text.
constexpr std::string_view kQuery = "?lang=zh-CN&fields=status,country,regionName,city,isp,org,as";
// The answer is seven short texts.
constexpr std::size_t kIpRegionReplyBytes = 64 * 1024;

// Compares the first `bits` bits from the highest down, so `prefix` must hold enough bytes for
// them. With {0xFE, 0x80} and 10 bits, byte 0 must match whole and byte 1 in its top two bits: FE
// BF matches, FE C0 does not.
bool in_prefix(const std::uint8_t* address, std::initializer_list<std::uint8_t> prefix, unsigned bits) {
    auto bytes = std::data(prefix);
    for (unsigned bit = 0; bit < bits; ++bit) {
        std::uint8_t mask = static_cast<std::uint8_t>(0x80 >> (bit % 8));
        if ((address[bit / 8] & mask) != (bytes[bit / 8] & mask)) return false;
    }
    return true;
}

}  // namespace

std::optional<std::string> canonical_ip(std::string_view text) {
    if (text.find('\0') != std::string_view::npos) return std::nullopt;
    auto address = IpAddress::parse(text);
    if (!address) return std::nullopt;
    return address->text();
}

std::optional<std::string> special_address_label(std::string_view canonical) {
    auto address = IpAddress::parse(canonical);
    if (!address) return std::nullopt;
    const std::uint8_t* a = address->bytes().data();
    const auto all = [&](std::size_t from, std::size_t to, std::uint8_t value) {
        return std::all_of(a + from, a + to, [value](std::uint8_t byte) { return byte == value; });
    };
    if (!address->is_v6()) {
        if (a[0] == 127) return "本地回环";
        if (all(0, 4, 0)) return "未指定";
        // The mask keeps the upper four bits of the second byte, so 172.16 to 172.31 match and
        // 172.32 does not.
        if (a[0] == 10 || (a[0] == 172 && (a[1] & 0xF0) == 16) || (a[0] == 192 && a[1] == 168) ||
            (a[0] == 169 && a[1] == 254))
            return "本地局域网";
        if ((a[0] & 0xF0) == 224 || all(0, 4, 0xFF)) return "组播/广播";
        return std::nullopt;
    }
    if (all(0, 16, 0)) return "未指定";
    if (all(0, 15, 0) && a[15] == 1) return "本地回环";
    if (in_prefix(a, {0xFC}, 7) || in_prefix(a, {0xFE, 0x80}, 10)) return "本地局域网";
    if (a[0] == 0xFF) return "组播";
    return std::nullopt;
}

std::string format_ip_region(const records::IpApiResponse& answer) {
    std::vector<std::string> location;
    for (const std::string* part : {&answer.country, &answer.regionName, &answer.city}) {
        std::string trimmed(text::trim(*part));
        // A city state whose country, region and city are the same text is named once. This
        // comparison is exact, while the one for the network name below ignores ASCII case.
        if (!trimmed.empty() && std::ranges::find(location, trimmed) == location.end())
            location.push_back(trimmed);
    }
    std::string as_text(text::trim(answer.as));
    std::string as_number;
    std::string as_name = as_text;
    // "AS64500 Example Org" splits into the number "AS64500" and the name "Example Org". "AS64500"
    // alone leaves the name empty, and a text without the AS prefix is taken as a name with no
    // number.
    if (as_text.size() >= 2 && as_text.starts_with("AS")) {
        auto space = as_text.find(' ');
        as_number = as_text.substr(0, space);
        as_name = space == std::string::npos
                      ? ""
                      : std::string(text::trim(std::string_view(as_text).substr(space + 1)));
    }
    std::optional<std::string> network;
    // The first candidate that is not empty and does not repeat a location part wins, so the
    // organisation comes before the AS name and the provider comes last.
    for (std::string candidate :
         {std::string(text::trim(answer.org)), as_name, std::string(text::trim(answer.isp))}) {
        bool repeats = std::ranges::any_of(location, [&](const std::string& part) {
            return text::equals_ignoring_ascii_case(part, candidate);
        });
        if (!candidate.empty() && !repeats) {
            network = candidate;
            break;
        }
    }
    std::string joined_location;
    for (const std::string& part : location) {
        if (!joined_location.empty()) joined_location += kLocationSeparator;
        joined_location += part;
    }
    std::string result;
    for (const std::string& piece : {joined_location, network.value_or(""), as_number}) {
        if (piece.empty()) continue;
        if (!result.empty()) result += kPartSeparator;
        result += piece;
    }
    return result;
}

IpRegionResolver::IpRegionResolver(IpRegionOptions options) : options_(std::move(options)) {
    auto client = net::HttpClient::create(
        {.total_timeout = options_.request_limit, .user_agent = "Pathlyra/1.0 (ip-region)"});
    // If the default client cannot be made either, client_ stays empty and look_up fails for each
    // address instead of the constructor failing.
    if (!client) client = net::HttpClient::create();
    if (client) client_.emplace(std::move(*client));
}

IpRegionResolver::~IpRegionResolver() {
    for (auto& worker : workers_) worker.request_stop();
    wake_.notify_all();
    // The workers use the mutex, the queue and the client, so they are joined while those members
    // still exist.
    workers_.clear();  // joins
}

std::size_t IpRegionResolver::held() const {
    return cache_.size() + pending_.size() + failures_.size();
}

std::size_t IpRegionResolver::pending() const {
    std::lock_guard lock(mutex_);
    return pending_.size();
}

std::chrono::milliseconds IpRegionResolver::backoff(std::uint32_t failures) const {
    auto wait = options_.first_backoff;
    // With the defaults the waits are 30, 60, 120, 240, 480 and 960 seconds; the seventh would be
    // 1920 and is cut to 1800. The loop stops at the limit, so a large count cannot overflow the
    // wait.
    for (std::uint32_t i = 1; i < failures && wait < options_.longest_backoff; ++i) wait *= 2;
    return std::min(wait, options_.longest_backoff);
}

std::optional<std::string> IpRegionResolver::cached(const std::string& canonical) {
    std::lock_guard lock(mutex_);
    auto found = cache_.find(canonical);
    if (found == cache_.end()) return std::nullopt;
    return found->second;
}

void IpRegionResolver::request(const std::string& canonical) {
    std::lock_guard lock(mutex_);
    if (auto label = special_address_label(canonical)) {
        cache_.emplace(canonical, *label);  // an existing text stays
        return;
    }
    if (cache_.contains(canonical) || pending_.contains(canonical)) return;
    std::int64_t now = options_.clock->now_ms();
    if (auto failed = failures_.find(canonical);
        failed != failures_.end() && now < failed->second.retry_at_ms)
        return;
    if (held() >= options_.capacity) {
        // Failures whose wait has passed are forgotten first, to make room.
        std::erase_if(failures_, [&](const auto& entry) {
            // The address's own failure is spared, so that its count keeps growing and another
            // failure brings a longer wait.
            return entry.second.retry_at_ms <= now && entry.first != canonical;
        });
        if (held() >= options_.capacity) return;
    }
    pending_.insert(canonical);
    queue_.push_back(canonical);
    // Checked on each queued request: if no thread could be started, the next one tries again and
    // the queue is kept. If only some started, those carry on alone. New workers block on the
    // mutex until this call returns.
    if (workers_.empty()) {
        try {
            for (std::size_t i = 0; i < std::max<std::size_t>(options_.concurrency, 1); ++i)
                workers_.emplace_back([this](std::stop_token stop) { work(stop); });
        } catch (const std::system_error& error) {
            log::warn("[ip_region] no lookup thread: {}", error.what());
        }
    }
    wake_.notify_one();
}

std::optional<std::string> IpRegionResolver::region_for(std::string_view ip) {
    auto canonical = canonical_ip(ip);
    if (!canonical) return std::nullopt;
    if (auto text = cached(*canonical)) return text;
    request(*canonical);
    return std::nullopt;
}

void IpRegionResolver::work(std::stop_token stop) {
    for (;;) {
        std::string address;
        {
            std::unique_lock lock(mutex_);
            if (!wake_.wait(lock, stop, [&] { return !queue_.empty(); })) return;
            address = std::move(queue_.front());
            queue_.pop_front();
        }
        std::optional<std::string> text = look_up(address);
        // The address leaves pending_ and its outcome is stored under one lock. Otherwise a
        // request in between would find neither and queue the address again.
        std::lock_guard lock(mutex_);
        pending_.erase(address);
        if (text) {
            cache_[address] = *text;
            failures_.erase(address);
        } else {
            Failure& failure = failures_[address];
            ++failure.count;
            failure.retry_at_ms = options_.clock->now_ms() + backoff(failure.count).count();
            log::warn("[ip_region] lookup failed for {}", address);
        }
    }
}

std::optional<std::string> IpRegionResolver::look_up(const std::string& address) {
    if (options_.server.empty() || !client_) return std::nullopt;
    auto response = client_->get("http://" + options_.server + "/json/" + address + std::string(kQuery),
                                 net::ReplyLimit::at_most(kIpRegionReplyBytes));
    if (!response) {
        log::warn("[ip_region] request error for {}: {}", address, response.error().cause);
        return std::nullopt;
    }
    if (response->status < 200 || response->status > 299) {
        log::warn("[ip_region] http {} for {}", net::status_with_reason(response->status), address);
        return std::nullopt;
    }
    auto answer = json::from_text<records::IpApiResponse>(response->text());
    if (!answer) {
        log::warn("[ip_region] json decode failed for {}: {}", address, answer.error());
        return std::nullopt;
    }
    if (answer->status != "success") return std::nullopt;
    std::string text = format_ip_region(*answer);
    // An answer with nothing to show counts as a failure, so it is asked again later rather than
    // cached as a blank.
    if (text.empty()) return std::nullopt;
    return text;
}

}  // namespace pathlyra::region
