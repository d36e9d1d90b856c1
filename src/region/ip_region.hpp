#pragma once
// Region texts for IP addresses ("中国·浙江·杭州 · Example Org · AS64500"): fixed labels for local and
// special addresses, every other address looked up in the background by the IP-geolocation service and
// kept for the life of the process. Callers never wait: they read the cache and ask again later.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "core/clock.hpp"
#include "net/http_client.hpp"
#include "region/region_records.hpp"

namespace pathlyra::region {

// An address in its standard text (IPv6 compressed, lower case), or none for a text that is no address.
// IPv4 and IPv4-mapped IPv6 addresses stay distinct.
std::optional<std::string> canonical_ip(std::string_view text);

// "本地回环", "未指定", "本地局域网", "组播/广播" or "组播" for the special-purpose ranges; none otherwise.
std::optional<std::string> special_address_label(std::string_view canonical);

// Location parts joined by "·", then the network's name and the AS number, joined by " · ".
std::string format_ip_region(const records::IpApiResponse& answer);

struct IpRegionOptions {
    std::string server;  // host (and port) of the service; none: lookups fail at once
    std::chrono::milliseconds request_limit{5000};
    std::size_t capacity = 4096;  // addresses held (texts, lookups under way and remembered failures)
    std::size_t concurrency = 2;  // lookups talking to the service at once
    // After a failure the address is not asked again before this, doubled with each further failure.
    std::chrono::milliseconds first_backoff{std::chrono::seconds(30)};
    std::chrono::milliseconds longest_backoff{std::chrono::minutes(30)};
    const Clock* clock = &system_clock();
};

class IpRegionResolver {
  public:
    explicit IpRegionResolver(IpRegionOptions options);
    // Waits for the lookups under way (each ends within its request limit); queued ones are dropped.
    ~IpRegionResolver();
    IpRegionResolver(const IpRegionResolver&) = delete;
    IpRegionResolver& operator=(const IpRegionResolver&) = delete;

    // The cached text of a canonical address.
    std::optional<std::string> cached(const std::string& canonical);
    // Records a special address's label, or queues a lookup unless the address has a text, is under way,
    // failed too recently, or the resolver is full.
    void request(const std::string& canonical);
    // The command: the cached text, else none after asking for one; none at once for a text that is no
    // address.
    std::optional<std::string> region_for(std::string_view ip);

    // Lookups waiting or under way.
    std::size_t pending() const;

  private:
    struct Failure {
        std::int64_t retry_at_ms = 0;
        std::uint32_t count = 0;
    };
    void work(std::stop_token stop);
    std::optional<std::string> look_up(const std::string& canonical);
    std::size_t held() const;  // under mutex_
    std::chrono::milliseconds backoff(std::uint32_t failures) const;

    IpRegionOptions options_;
    std::optional<net::HttpClient> client_;  // shared by the lookups
    mutable std::mutex mutex_;               // guards everything below but the workers
    std::condition_variable_any wake_;
    std::map<std::string, std::string> cache_;
    std::set<std::string> pending_;
    std::deque<std::string> queue_;  // first asked, first looked up
    std::map<std::string, Failure> failures_;
    std::vector<std::jthread> workers_;  // started with the first lookup
};

}  // namespace pathlyra::region
