/*
 * Turns raw machine readings into one load snapshot, works out rates and percentages against what
 * an earlier sample left, and offers the result to the open resource run. The readings lock is
 * taken twice: briefly, to copy the process table out, and again to merge what was read in
 * between, so no device read happens under it. Processes, GPU and disk activity are read on some
 * samples only; the kept figures fill the snapshot on the others. The run lock and the lock of the
 * unsaved notice come after the readings lock is released.
 */
#include "host/resource_sampler.hpp"

#include <algorithm>
#include <cmath>

#include "core/json/json.hpp"
#include "core/log.hpp"
#include "host/system_facts.hpp"
#include "platform/gpu_load.hpp"
#include "store/history_fault.hpp"
#include "store/sample_writers.hpp"

namespace pathlyra::host {

namespace {

using Steady = std::chrono::steady_clock;

// Entries that are no longer listed stay with their last figures, so a vanished interface or disk does
// not make the sums drop.
template <class Entry, class Key>
void merge_readings(std::vector<Entry>& kept, std::vector<Entry> fresh, Key key) {
    // With {a:10, b:5} kept and {a:12, c:1} fresh the result is {a:12, b:5, c:1}. A key that comes
    // twice in one reading is counted once, with its last figures.
    for (Entry& entry : fresh) {
        // Searched anew for each entry, since push_back may reallocate and leave older iterators
        // invalid.
        auto found = std::ranges::find(kept, std::invoke(key, entry), key);
        if (found == kept.end())
            kept.push_back(std::move(entry));
        else
            *found = std::move(entry);
    }
}

// Callers unpack the two sums by position, in the order of the member pointers they passed.
struct Totals {
    std::uint64_t first = 0;
    std::uint64_t second = 0;
};

// Two byte counts summed over every kept entry, after the fresh readings are merged in.
template <class Entry, class Key>
Totals merge_and_sum(std::vector<Entry>& kept, std::vector<Entry> fresh, Key key, std::uint64_t Entry::*first,
                     std::uint64_t Entry::*second) {
    merge_readings(kept, std::move(fresh), key);
    Totals totals;
    for (const Entry& entry : kept) {
        totals.first += entry.*first;
        totals.second += entry.*second;
    }
    return totals;
}

// What a sample reads from the machine, all of it before the monitor's lock is taken.
struct FreshReadings {
    // A failed read stays in its result, and the update step then leaves the kept figures as they
    // are.
    Result<platform::CpuTimesReading> cpu_times;
    Result<platform::MemoryInfo> memory;
    std::optional<platform::ProcessTable> processes{};  // a refreshed copy, on a process-refresh sample
    std::vector<platform::DiskSpace> disks{};
    std::vector<platform::InterfaceCounter> networks{};
    // Steady time for measuring intervals, which a change of the wall clock cannot disturb;
    // wall_ms goes into the timestamp.
    Steady::time_point now{};
    // On a slow-readings sample.
    bool slow = false;
    std::optional<std::uint32_t> gpu_utilization_pct{};
    std::optional<std::vector<platform::DiskBusyTime>> disk_busy{};
    std::int64_t wall_ms = 0;
};

// Uses only the root and the clock of the state, so it needs no lock. The process table comes in
// by value, and the refresh works on that private copy.
FreshReadings read_machine(const ResourceMonitorState& state, std::optional<platform::ProcessTable> processes,
                           bool slow) {
    FreshReadings fresh{.cpu_times = platform::read_cpu_times(state.root),
                        .memory = platform::read_memory_info(state.root)};
    if (processes) {
        processes->refresh(state.root);
        fresh.processes = std::move(processes);
    }
    fresh.disks = platform::read_local_disks(state.root);
    fresh.networks = platform::read_interface_counters(state.root);
    // Taken right after the interface counters, so that the interval between two samples matches
    // the one their byte counts cover and the GPU and disk activity readings do not stretch it.
    fresh.now = state.clock->steady_now();
    if (slow) {
        fresh.slow = true;
        fresh.gpu_utilization_pct = gpu_utilization_percent(platform::read_gpu_busy_percent(state.root));
        fresh.disk_busy = platform::read_disk_busy(state.root);
    }
    fresh.wall_ms = state.clock->now_ms();
    return fresh;
}

// Call it with the readings lock held. It moves the CPU times and the process table out of
// `fresh`, which must not be read for them afterwards.
void update_processors_and_memory(MachineReadings& machine, FreshReadings& fresh) {
    if (auto& times = fresh.cpu_times) {
        // Both percentages need the kept times as their baseline, so the new times replace them
        // only at the end of the block; done earlier, each reading would be compared with itself.
        machine.cpu_overall_pct = platform::cpu_usage_percent(machine.cpu_times.all, times->all);
        machine.cpu_per_core_pct.clear();
        // A core without an earlier counterpart shows 0: with 4 cores kept and 6 read, the last
        // two have nothing to be measured against.
        for (std::size_t i = 0; i < times->cores.size(); ++i) {
            machine.cpu_per_core_pct.push_back(
                i < machine.cpu_times.cores.size()
                    ? platform::cpu_usage_percent(machine.cpu_times.cores[i], times->cores[i])
                    : 0.0f);
        }
        machine.cpu_times = std::move(*times);
    }
    if (fresh.memory) machine.memory = *fresh.memory;
    if (fresh.processes) machine.processes = std::move(*fresh.processes);
}

// Disk activity needs two readings in a row, so the first slow sample gives none. A missing
// reading also empties the baseline, which leaves the next slow sample without a figure too.
void update_slow_readings(PerfCache& cache, FreshReadings& fresh) {
    cache.gpu_utilization_pct = fresh.gpu_utilization_pct;
    if (fresh.disk_busy && cache.disk_busy) {
        // The span runs from the last slow sample, not the last sample: about 5000 ms when samples
        // come a second apart.
        double elapsed_ms = std::chrono::duration<double, std::milli>(fresh.now - cache.disk_busy_at).count();
        cache.disk_active_pct = disk_active_percent(*cache.disk_busy, *fresh.disk_busy, elapsed_ms);
    } else {
        cache.disk_active_pct = std::nullopt;
    }
    cache.disk_busy = std::move(fresh.disk_busy);
    cache.disk_busy_at = fresh.now;
}

// Rounds down: 1572864 bytes, one and a half mebibytes, give 1.
std::uint64_t mebibytes(std::uint64_t bytes) {
    return bytes >> 20;
}

// Without the check for zero, 0 / 0 would be NaN and go on into the anomaly detection.
float percent_of(std::uint64_t part, std::uint64_t whole) {
    return whole == 0 ? 0.0f : static_cast<float>(part) / static_cast<float>(whole) * 100.0f;
}

// The per-core, swap and available-memory figures are not carried into the row.
store::ResourceSampleRow stored_row(const records::ResourceSnapshot& snapshot) {
    store::ResourceSampleRow row;
    // The row's timestamp is signed, so a larger value is capped before the cast instead of
    // turning negative.
    row.timestamp_ms = static_cast<std::int64_t>(std::min<std::uint64_t>(snapshot.timestamp_ms, INT64_MAX));
    row.cpu_overall_pct = snapshot.cpu_overall_pct;
    row.memory_used_mb = snapshot.memory_used_mb;
    row.memory_total_mb = snapshot.memory_total_mb;
    row.disk_used_gb = snapshot.disk_used_gb;
    row.disk_total_gb = snapshot.disk_total_gb;
    row.net_rx_bytes_per_sec = snapshot.net_rx_bytes_per_sec;
    row.net_tx_bytes_per_sec = snapshot.net_tx_bytes_per_sec;
    row.cpu_top = snapshot.cpu_top;
    row.memory_top = snapshot.memory_top;
    if (snapshot.gpu) row.gpu_utilization_pct = snapshot.gpu->utilization_pct;
    row.disk_active_pct = snapshot.disk_active_pct;
    return row;
}

}  // namespace

// The subtraction is done on integers, so large counters lose no precision in it. From 1000 to
// 4000 in 2 seconds gives 1500.
std::uint64_t rate_per_second(std::uint64_t now, std::uint64_t before, double elapsed_seconds) {
    double rate = static_cast<double>(now >= before ? now - before : 0) / elapsed_seconds;
    // Written as a negation so that NaN ends here too, along with zero and negative rates.
    if (!(rate > 0)) return 0;
    // As a double this constant is 2^64, the first value that no longer fits; casting it or
    // anything larger would be undefined.
    if (rate >= 18446744073709551615.0) return UINT64_MAX;
    return static_cast<std::uint64_t>(rate);
}

std::optional<std::uint32_t> disk_active_percent(const std::vector<platform::DiskBusyTime>& before,
                                                 const std::vector<platform::DiskBusyTime>& after,
                                                 double elapsed_ms) {
    // No disks is kept apart from idle disks: the first gives no value, the second 0.
    if (after.empty()) return std::nullopt;
    if (!(elapsed_ms > 0)) return 0;
    double percent = 0;
    for (const platform::DiskBusyTime& disk : after) {
        auto earlier = std::ranges::find(before, disk.name, &platform::DiskBusyTime::name);
        // A disk that is new or whose count went down adds nothing; the unsigned difference would
        // wrap to a huge number in the second case.
        if (earlier == before.end() || disk.busy_ms < earlier->busy_ms) continue;
        // Over 5000 ms, disks busy for 300 and 450 ms add 6 and 9, so the result is 15.
        percent += static_cast<double>(disk.busy_ms - earlier->busy_ms) / elapsed_ms * 100.0;
    }
    return static_cast<std::uint32_t>(std::min(std::round(percent), 100.0));
}

std::optional<std::uint32_t> gpu_utilization_percent(const std::vector<std::uint32_t>& busy) {
    if (busy.empty()) return std::nullopt;
    // Summed in 64 bits so that the total cannot wrap before it is capped; 60 and 70 give 100.
    std::uint64_t sum = 0;
    for (std::uint32_t percent : busy) sum += percent;
    return static_cast<std::uint32_t>(std::min<std::uint64_t>(sum, 100));
}

TopProcesses select_top_processes(std::vector<records::ProcessUsage> processes, std::uint64_t cpu_count,
                                  std::uint64_t memory_count) {
    TopProcesses top;
    // Strictly greater moves ahead; NaN compares as equal, keeping its place.
    std::ranges::stable_sort(processes, [](const records::ProcessUsage& a, const records::ProcessUsage& b) {
        return a.cpu_usage > b.cpu_usage;
    });
    // Copied out before the second sort reorders the rows. Capping the count first keeps the end
    // iterator in range: 10 wanted of 4 processes gives 4.
    top.by_cpu.assign(processes.begin(),
                      processes.begin() +
                          static_cast<std::ptrdiff_t>(std::min<std::uint64_t>(cpu_count, processes.size())));
    // Sorts the list already ordered by CPU usage, which is what settles ties in memory, so the
    // two sorts cannot change places.
    std::ranges::stable_sort(processes, std::greater<>{}, &records::ProcessUsage::memory_mb);
    top.by_memory.assign(processes.begin(),
                         processes.begin() + static_cast<std::ptrdiff_t>(
                                                 std::min<std::uint64_t>(memory_count, processes.size())));
    return top;
}

json::Json serialize_resource_snapshot(const records::ResourceSnapshot& snapshot) {
    return json::to_value(snapshot);
}

Result<records::ResourceSnapshot> sample_resource_snapshot(ResourceMonitorState& state,
                                                           store::DataStoreState& store,
                                                           std::uint64_t cpu_top_count,
                                                           std::uint64_t memory_top_count) {
    // Drawn before any lock, so overlapping calls get different numbers. Processes are due at 0,
    // 3, 6 and the slow readings at 0, 5, 10.
    const std::uint32_t n = state.sample_counter.fetch_add(1);
    const bool wants_top = cpu_top_count > 0 || memory_top_count > 0;
    std::optional<platform::ProcessTable> processes;
    {
        auto readings = state.readings.lock();
        if (!readings) return fail(readings.error());
        // The table keeps each process's last times, from which the next refresh measures its share.
        if (wants_top && n % kProcessRefreshEvery == 0) processes = (*readings)->system.processes;
    }
    // No lock is held here, so calls may overlap and reach the second lock in either order.
    FreshReadings fresh = read_machine(state, std::move(processes), n % kSlowReadingsEvery == 0);

    records::ResourceSnapshot snapshot;
    bool anomalous = false;
    {
        // Baselines are read and replaced within this one lock, so no other sample can come
        // between the two steps.
        auto readings = state.readings.lock();
        if (!readings) return fail(readings.error());
        ResourceReadings& kept = **readings;
        MachineReadings& machine = kept.system;
        update_processors_and_memory(machine, fresh);
        snapshot.cpu_overall_pct = machine.cpu_overall_pct;
        snapshot.cpu_per_core_pct = machine.cpu_per_core_pct;

        snapshot.memory_total_mb = mebibytes(machine.memory.total_bytes);
        // Subtracted in bytes and then rounded down, so used and available can add up to one less
        // than the total.
        snapshot.memory_used_mb =
            mebibytes(memory_in_use(machine.memory.total_bytes, machine.memory.available_bytes));
        snapshot.memory_available_mb = mebibytes(machine.memory.available_bytes);
        snapshot.swap_total_mb = mebibytes(machine.memory.swap_total_bytes);
        snapshot.swap_used_mb =
            mebibytes(memory_in_use(machine.memory.swap_total_bytes, machine.memory.swap_free_bytes));

        // Keyed by device, so entries that share one count once in the sums.
        auto [disk_total, disk_available] =
            merge_and_sum(kept.disks, std::move(fresh.disks), &platform::DiskSpace::device,
                          &platform::DiskSpace::total_bytes, &platform::DiskSpace::available_bytes);
        constexpr double kPerGibibyte = 1.0 / (1024.0 * 1024.0 * 1024.0);
        snapshot.disk_total_gb = static_cast<double>(disk_total) * kPerGibibyte;
        snapshot.disk_used_gb = static_cast<double>(memory_in_use(disk_total, disk_available)) * kPerGibibyte;

        auto [rx, tx] = merge_and_sum(
            kept.networks, std::move(fresh.networks), &platform::InterfaceCounter::name,
            &platform::InterfaceCounter::received_bytes, &platform::InterfaceCounter::transmitted_bytes);
        // The first sample has no baseline and sets no rate.
        if (const auto& before = kept.last_sample_at) {
            // An overlapping call may already have stored a later time; the span then counts as 0
            // and no rate is set.
            double elapsed =
                fresh.now > *before ? std::chrono::duration<double>(fresh.now - *before).count() : 0.0;
            // A sample that comes too soon after the last gives no rate, but becomes the new baseline.
            if (elapsed > 0.1) {
                snapshot.net_rx_bytes_per_sec = rate_per_second(rx, kept.last_rx_total, elapsed);
                snapshot.net_tx_bytes_per_sec = rate_per_second(tx, kept.last_tx_total, elapsed);
            }
        }
        // Time and totals are replaced together, because the next rate divides the change in one
        // by the change in the other.
        kept.last_sample_at = fresh.now;
        kept.last_rx_total = rx;
        kept.last_tx_total = tx;

        // Without a refresh on this sample the rows come from the kept table and can be older than
        // the other figures.
        if (wants_top) {
            std::vector<records::ProcessUsage> rows;
            rows.reserve(machine.processes.processes().size());
            for (const platform::ProcessSample& process : machine.processes.processes())
                rows.push_back(
                    {process.name, process.pid, process.cpu_usage, mebibytes(process.memory_bytes)});
            TopProcesses top = select_top_processes(std::move(rows), cpu_top_count, memory_top_count);
            snapshot.cpu_top = std::move(top.by_cpu);
            snapshot.memory_top = std::move(top.by_memory);
        }

        // Done before the cache is copied into the snapshot, so a slow sample shows its own
        // figures.
        if (fresh.slow) update_slow_readings(kept.perf_cache, fresh);
        if (kept.perf_cache.gpu_utilization_pct)
            snapshot.gpu = records::GpuUsage{*kept.perf_cache.gpu_utilization_pct};
        snapshot.disk_active_pct = kept.perf_cache.disk_active_pct;
        // A negative wall time becomes 0; cast directly it would be a huge unsigned number.
        snapshot.timestamp_ms = fresh.wall_ms > 0 ? static_cast<std::uint64_t>(fresh.wall_ms) : 0;

        float memory_pct = percent_of(snapshot.memory_used_mb, snapshot.memory_total_mb);
        // The window belongs to the locked readings, so the check is made inside this block.
        // Absent disk or GPU figures count as 0.
        anomalous = detect_resource_anomaly(
            kept.anomaly_window, snapshot.cpu_overall_pct, memory_pct,
            static_cast<float>(snapshot.disk_active_pct.value_or(0)),
            static_cast<float>(snapshot.gpu ? snapshot.gpu->utilization_pct : 0), snapshot.timestamp_ms);
    }
    // Stays empty when no run is open or its lock fails, which the notice below treats as no news.
    std::optional<Result<bool>> saved;
    {
        // Held while the store writes, so that a run being closed or replaced never receives the row.
        auto run = state.current_run_id.lock();
        if (run && **run) saved = store::save_resource_sample(store, ***run, stored_row(snapshot), anomalous);
    }
    // An error sets the notice and a true result clears it. A false or absent result leaves it, so
    // an earlier failure keeps showing in later snapshots. If this lock fails, the sample still
    // succeeds.
    if (auto unsaved = state.unsaved.lock()) {
        if (saved && !*saved) {
            log::warn("resource sample not stored: {}", saved->error());
            **unsaved = store::unsaved_notice(store, saved->error());
        } else if (saved && **saved) {
            (**unsaved).reset();
        }
        snapshot.not_saved = **unsaved;
    }
    return snapshot;
}

}  // namespace pathlyra::host
