/*
 * Turns the cumulative processor times of proc/stat into a usage percent. read_cpu_times takes one
 * reading, with the sum over all processors and one entry per core line; cpu_usage_percent
 * compares two such entries, so a caller needs two readings some time apart.
 */
#include "platform/cpu_times.hpp"

#include "platform/linux/text_files.hpp"

namespace pathlyra::platform {

namespace {

// user nice system idle iowait irq softirq steal; the guest times are already inside user and nice.
CpuTimes times_of(const std::vector<std::string_view>& fields) {
    // Index 0 is the label. Waiting for I/O (index 5) counts as idle: "cpu 100 0 50 800 50 0 0 0"
    // gives total 1000 and idle 850.
    CpuTimes times;
    for (std::size_t i = 1; i < fields.size() && i <= 8; ++i) {
        std::uint64_t value = linux_files::parse_unsigned(fields[i]).value_or(0);
        times.total += value;
        if (i == 4 || i == 5) times.idle += value;
    }
    return times;
}

}  // namespace

Result<CpuTimesReading> read_cpu_times(const std::filesystem::path& root) {
    auto text = linux_files::read_file(root / "proc/stat");
    if (!text) return fail("cannot read " + (root / "proc/stat").string());
    CpuTimesReading reading;
    bool found_all = false;
    for (std::string_view line : linux_files::lines_of(*text)) {
        if (!line.starts_with("cpu")) continue;
        auto fields = linux_files::fields_of(line);
        if (fields.empty()) continue;
        if (fields[0] == "cpu") {
            reading.all = times_of(fields);
            found_all = true;
        } else {
            reading.cores.push_back(times_of(fields));
        }
    }
    if (!found_all) return fail("no cpu line in " + (root / "proc/stat").string());
    return reading;
}

float cpu_usage_percent(const CpuTimes& before, const CpuTimes& after) {
    // Also keeps the unsigned subtraction from wrapping and the division from having a zero
    // divisor. From total 1000, idle 850 to total 1200, idle 950, 100 of 200 were busy: 50
    // percent.
    if (after.total <= before.total) return 0;
    double total = static_cast<double>(after.total - before.total);
    double idle = after.idle >= before.idle ? static_cast<double>(after.idle - before.idle) : 0.0;
    double busy = idle >= total ? 0.0 : total - idle;
    return static_cast<float>(busy / total * 100.0);
}

}  // namespace pathlyra::platform
