#include "live/capture_control.hpp"

#include <chrono>
#include <utility>

#include "core/log.hpp"
#include "core/task_pool.hpp"
#include "live/capture_filter.hpp"
#include "live/preset_discovery.hpp"
#include "live/stream_intake.hpp"
#include "live/targets.hpp"
#include "store/history_fault.hpp"
#include "store/runs.hpp"
#include "store/settings.hpp"

namespace pathlyra::live {

namespace {

constexpr int kSnapLength = 160;
constexpr std::chrono::milliseconds kReadTimeout{100};

std::optional<std::string> first_ipv4(const platform::CaptureDevice& device) {
    for (const auto& address : device.addresses)
        if (!address.is_v6()) return address.text();
    return std::nullopt;
}

struct CaptureJob {
    std::shared_ptr<LiveStreamState> state;
    LiveEnvironment environment;
    platform::CaptureDevice device;
    std::string first_filter;
    std::shared_ptr<const RunSlot::Run> run;
};

// Packets go to the statistics in batches, so the main lock is taken once per batch, not per packet.
constexpr std::size_t kBatchPackets = 512;
constexpr auto kBatchAge = std::chrono::milliseconds(50);

class PacketBatches {
  public:
    PacketBatches(CaptureJob& job) : job_(job) { packets_.reserve(kBatchPackets); }

    void add(const CapturedPacket& packet) {
        if (packets_.empty()) first_at_ = std::chrono::steady_clock::now();
        packets_.push_back(packet);
        if (packets_.size() >= kBatchPackets) hand_over();
    }
    // The helper has sent every packet captured until `settled_us`: all of them are added by now.
    void settle(std::uint64_t settled_us) { settled_us_ = std::max(settled_us_, settled_us); }
    // Hands over what has waited long enough, or a settled time the statistics have not had for as long;
    // called after each block of packets.
    void hand_over_aged() {
        const auto now = std::chrono::steady_clock::now();
        if (packets_.empty() ? settled_us_ > handed_settled_us_ && now - handed_at_ >= kBatchAge
                             : now - first_at_ >= kBatchAge)
            hand_over();
    }
    // Counts what is waiting, with the helper's drops and a pause of the capture since the last time.
    void hand_over() {
        if (stream_) dropped_now_ = dropped_before_ + stream_->dropped();
        CaptureReport report{dropped_now_, std::exchange(paused_, false), settled_us_, wall_now_us(),
                             opened_us_};
        region::IpRegionResolver* regions = job_.environment.regions ? job_.environment.regions() : nullptr;
        record_captured_packets(*job_.state, packets_, report, job_.environment.clock->steady_now(), regions);
        packets_.clear();
        handed_settled_us_ = settled_us_;
        handed_at_ = std::chrono::steady_clock::now();
    }
    // A new helper counts its drops from 0: those of the one before are kept. Packets until it runs with its
    // filter (libpcap drops what comes while it swaps filters) and between two helpers are not all seen:
    // their loss is the capture's, not the line's.
    void follow(platform::RecordStream* stream) {
        if (stream_) hand_over();
        dropped_before_ = dropped_now_;
        paused_ = paused_ || stream != nullptr;
        stream_ = stream;
        if (stream) opened_us_ = wall_now_us();
    }

  private:
    CaptureJob& job_;
    std::vector<CapturedPacket> packets_;
    std::chrono::steady_clock::time_point first_at_;
    std::chrono::steady_clock::time_point handed_at_;
    platform::RecordStream* stream_ = nullptr;
    std::uint64_t dropped_before_ = 0;
    std::uint64_t dropped_now_ = 0;
    std::uint64_t opened_us_ = 0;  // when the current helper's stream was open (its header read)
    // Capture time up to which every packet is added (or handed over): only the helper knows it, so the
    // capture clock never runs past packets it still holds.
    std::uint64_t settled_us_ = 0;
    std::uint64_t handed_settled_us_ = 0;
    bool paused_ = false;
};

// Counts a helper stream that is capturing, unless a stop or a newer start has taken over meanwhile.
void count_opened_stream(const CaptureJob& job) {
    std::lock_guard serial(job.state->start_mutex);
    if (!job.run->current()) return;
    if (auto inner = job.state->inner.lock()) ++(*inner)->capture.streams_opened;
}

// Reads until the run ends or the capture fails; the error text, or none for a clean end.
std::optional<std::string> run_capture_loop(CaptureJob& job) {
    // The helper decodes the frames and hands over what the statistics read of them, in blocks.
    auto open = [&](const std::string& filter) -> Result<std::unique_ptr<platform::RecordStream>> {
        platform::CaptureOptions options{job.device.name, filter, kSnapLength, kReadTimeout};
        auto opened = platform::open_record_capture(job.environment.helper, options);
        if (!opened) return fail(records::capture_open_failure_text(opened.error()));
        return std::move(*opened);
    };
    auto opened = open(job.first_filter);
    if (!opened) return opened.error();
    auto stream = std::move(*opened);
    PacketBatches batches(job);
    batches.follow(stream.get());
    count_opened_stream(job);
    platform::RecordBlock block;
    for (;;) {
        if (!job.run->current() || !job.state->running.load()) return std::nullopt;
        bool dirty = true;
        if (job.state->filter_dirty.compare_exchange_strong(dirty, false)) {
            std::string filter = rebuild_capture_filter(job.state->inner);
            batches.follow(nullptr);
            stream.reset();
            auto reopened = open(filter);
            if (!reopened) return reopened.error();
            stream = std::move(*reopened);
            batches.follow(stream.get());
            count_opened_stream(job);
        }
        switch (stream->next(block)) {
            case platform::RecordStream::Read::timeout:
                batches.hand_over_aged();
                continue;
            case platform::RecordStream::Read::error:
            case platform::RecordStream::Read::end:
                batches.hand_over();
                if (!job.run->current()) return std::nullopt;
                return std::string(records::kCaptureBrokeText) + stream->error_text();
            case platform::RecordStream::Read::records:
                for (std::size_t i = 0, count = block.count(); i < count; ++i)
                    batches.add(packet_of_record(block[i], 0));
                batches.settle(block.settled_us);
                batches.hand_over_aged();
                continue;
        }
    }
}

void run_capture_thread(CaptureJob job) {
    std::optional<std::string> error;
    try {
        error = run_capture_loop(job);
    } catch (const std::exception& failure) {
        error = std::string(records::kCaptureBrokeText) + failure.what();
    }
    if (auto inner = job.state->inner.lock(); inner && (*inner)->capture.dropped)
        log::warn("live capture on {}: {} packets dropped by the capture", job.device.name,
                  (*inner)->capture.dropped);
    // Only the current capture records its end: a stop or a newer start has already taken over.
    std::lock_guard serial(job.state->start_mutex);
    if (!job.run->current()) return;
    if (auto inner = job.state->inner.lock()) {
        if (error)
            (*inner)->capture_status = CaptureError{*error};
        else
            (*inner)->capture_status = CaptureStopped{};
    }
    job.state->running.store(false);
    job.run->stop();
}

}  // namespace

Status capture_installed(const LiveEnvironment& environment) {
    if (auto possible = platform::capture_possible(environment.helper); !possible)
        return fail(records::capture_unavailable_text(possible.error()));
    return {};
}

std::vector<platform::CaptureDevice> offered_capture_devices(std::vector<platform::CaptureDevice> devices) {
    std::erase_if(devices, [](const platform::CaptureDevice& device) { return device.addresses.empty(); });
    return devices;
}

std::string capture_device_label(const platform::CaptureDevice& device) {
    auto address = first_ipv4(device);
    if (!address && !device.addresses.empty()) address = device.addresses.front().text();
    return address ? device.name + " · " + *address : device.name;
}

Kinded<std::vector<records::CaptureDevicePair>> list_pcap_devices(const LiveEnvironment& environment) {
    if (!capture_installed(environment)) return capture_not_installed();
    auto devices = platform::find_capture_devices();
    if (!devices) return fail(std::string(kDeviceListFailedPrefix) + devices.error());
    std::vector<records::CaptureDevicePair> pairs;
    for (auto& device : offered_capture_devices(std::move(*devices)))
        pairs.emplace_back(device.name, capture_device_label(device));
    return pairs;
}

std::optional<ChosenDevice> choose_capture_device(const LiveEnvironment& environment) {
    auto found = platform::find_capture_devices();
    if (!found) return std::nullopt;
    const auto devices = offered_capture_devices(std::move(*found));
    if (auto route = environment.default_route ? environment.default_route() : std::nullopt) {
        auto wanted = IpAddress::parse(route->ipv4);
        if (wanted && !wanted->is_v6())
            for (const auto& device : devices)
                for (const auto& address : device.addresses)
                    if (address == *wanted)
                        return ChosenDevice{
                            device, {device.name, device.description, route->name, route->ipv4, true}};
    }
    if (devices.empty()) return std::nullopt;
    const auto& first = devices.front();
    return ChosenDevice{
        first, {first.name, first.description, capture_device_label(first), first_ipv4(first), false}};
}

Result<platform::CaptureDevice> find_capture_device(const LiveEnvironment& environment,
                                                    const std::optional<std::string>& name) {
    if (!name) {
        auto chosen = choose_capture_device(environment);
        if (!chosen) return fail("未找到可用网卡");
        return chosen->device;
    }
    auto devices = platform::find_capture_devices();
    if (!devices) return fail(std::string(kDeviceListFailedPrefix) + devices.error());
    for (auto& device : *devices)
        if (device.name == *name || (device.description && *device.description == *name)) return device;
    return fail("未找到网卡: " + *name);
}

KindedStatus start_live_capture(LiveStreamState& state, store::DataStoreState& store,
                                const LiveEnvironment& environment, TaskPool& tasks,
                                const std::optional<std::string>& interface) {
    std::lock_guard serial(state.start_mutex);
    if (!capture_installed(environment)) return capture_not_installed();
    if (state.running.load()) return fail(std::string(kCaptureAlreadyRunning));
    // The capture runs on without its history when the run cannot be opened: its snapshots say so.
    std::optional<std::string> run_id;
    std::optional<std::string> unsaved;
    if (auto created = store::create_live_run(store, "live")) {
        run_id = std::move(*created);
    } else {
        log::error("live run not opened: {}", created.error());
        unsaved = store::unsaved_notice(store, created.error());
    }
    // From here on a failure closes the run it opened, with its text.
    auto give_up = [&](std::string text) -> Status {
        if (run_id) (void)store::close_live_run(store, *run_id, text);
        return fail(std::move(text));
    };
    auto overrides = store::get_cached_live_preset_overrides(store);
    if (auto guard = state.preset_overrides.lock()) **guard = overrides;

    Result<platform::CaptureDevice> device = fail("");
    try {
        device = find_capture_device(environment, interface);
    } catch (const std::exception& failure) {
        return give_up(std::string("device lookup task failed: ") + failure.what());
    }
    if (!device) return give_up(device.error());

    std::vector<std::string> patterns;
    {
        auto inner = state.inner.lock();
        if (!inner) return give_up(lock_error(inner.error()));
        std::optional<store::PresetProcessNames> copy;
        if (auto guard = state.preset_overrides.lock()) copy = **guard;
        patterns = collect_discovery_patterns(**inner, copy ? &*copy : nullptr);
    }
    PresetDiscovery found;
    if (!patterns.empty()) {
        auto discovered = discover_preset_endpoints(environment.system_root, patterns);
        if (discovered)
            found = std::move(*discovered);
        else
            log::warn("initial preset discovery failed: {}", discovered.error());
    }

    std::string first_filter;
    std::optional<std::string> replaced_run;
    std::optional<std::string> replaced_error;
    {
        auto inner = state.inner.lock();
        if (!inner) return give_up(lock_error(inner.error()));
        LiveStreamInner& in = **inner;
        if (const auto* error = std::get_if<CaptureError>(&in.capture_status))
            replaced_error = error->message;
        in.capture_status = CaptureRunning{};
        in.interface = interface;
        replaced_run = std::exchange(in.run_id, run_id);
        in.unsaved = unsaved;
        in.local_ips = device->addresses;
        in.streams.clear();
        in.capture = {};
        in.discovered_ips.clear();
        in.discovered_udp_ports.clear();
        in.ip_process_names.clear();
        in.port_process_names.clear();
        merge_discovered_endpoints(in, found, environment.clock->steady_now(), environment.discovery_expiry);
        store_tracked_ips(state, in);
        first_filter = build_capture_filter(in);
    }
    // A run left open by a capture that ended on its own is closed now, with that capture's error.
    if (replaced_run) (void)store::close_live_run(store, *replaced_run, replaced_error);

    state.running.store(true);
    state.filter_dirty.store(false);
    auto run = std::make_shared<const RunSlot::Run>(state.runs.begin());

    const auto owner = state.shared_from_this();
    tasks.spawn_blocking([job = CaptureJob{owner, environment, *device, first_filter, run}]() mutable {
        run_capture_thread(std::move(job));
    });
    tasks.spawn_blocking([owner, environment, run] { dns_refresh_loop(*owner, environment, run); });
    tasks.spawn_blocking([owner, environment, run] { preset_watcher_loop(*owner, environment, run); });
    return {};
}

Status stop_live_capture(LiveStreamState& state, store::DataStoreState& store) {
    std::lock_guard serial(state.start_mutex);
    state.running.store(false);
    state.runs.stop();
    std::optional<std::string> run_id;
    std::optional<std::string> ended_with;
    {
        auto inner = state.inner.lock();
        if (!inner) return fail(lock_error(inner.error()));
        if (const auto* error = std::get_if<CaptureError>(&(*inner)->capture_status))
            ended_with = error->message;
        (*inner)->capture_status = CaptureStopped{};
        run_id = std::exchange((*inner)->run_id, std::nullopt);
        (*inner)->unsaved.reset();
    }
    if (run_id) (void)store::close_live_run(store, *run_id, ended_with);
    return {};
}

}  // namespace pathlyra::live
