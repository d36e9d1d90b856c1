/*
 * Samples CPU and memory use per process from proc. Each refresh compares a process's tick count
 * with the one kept in known_ and divides by the uptime that has passed, so usage covers the time
 * between two refreshes; a process seen for the first time gets the average over its life. The new
 * map and samples are built aside and swapped in at the end, which also drops the processes that
 * have ended.
 */
#include "platform/process_table.hpp"

#include <unistd.h>

#include <algorithm>
#include <cstdlib>

#include "platform/linux/text_files.hpp"

namespace pathlyra::platform {

namespace {

struct StatFields {
    std::string comm;
    std::uint64_t cpu_ticks = 0;    // user and system time
    std::uint64_t start_ticks = 0;  // after boot
    std::uint64_t rss_pages = 0;
};

// proc/<pid>/stat: the name sits in parentheses and may itself hold blanks and parentheses, so the fields
// are counted from the last ")".
std::optional<StatFields> parse_stat(std::string_view text) {
    auto open = text.find('(');
    auto close = text.rfind(')');
    if (open == std::string_view::npos || close == std::string_view::npos || close < open)
        return std::nullopt;
    StatFields stat;
    stat.comm = std::string(text.substr(open + 1, close - open - 1));
    auto rest = linux_files::fields_of(text.substr(close + 1));
    // rest[0] is field 3 (state): utime is field 14, stime 15, starttime 22, rss 24.
    if (rest.size() < 22) return std::nullopt;
    // The last field used, 24, is at index 21, which the size check above just covers. Text that
    // is not a number counts as 0.
    auto number = [&](std::size_t field) { return linux_files::parse_unsigned(rest[field - 3]).value_or(0); };
    stat.cpu_ticks = number(14) + number(15);
    stat.start_ticks = number(22);
    stat.rss_pages = number(24);
    return stat;
}

std::string base_name(std::string_view path) {
    auto slash = path.rfind('/');
    return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

// The executable's base name, else argv[0]'s, else the kernel's 15-byte name.
std::string process_name(const std::filesystem::path& folder, const std::string& comm) {
    std::error_code error;
    auto target = std::filesystem::read_symlink(folder / "exe", error);
    if (!error) {
        std::string name = linux_files::executable_base_name(target.string());
        if (!name.empty()) return name;
    }
    if (auto cmdline = linux_files::read_file(folder / "cmdline"); cmdline && !cmdline->empty()) {
        // cmdline holds zero-separated arguments; going through c_str() ends the view at the first
        // zero, so just argv[0] remains.
        std::string name = base_name(std::string_view(cmdline->c_str()));
        if (!name.empty()) return name;
    }
    return comm;
}

// strtod stops at the blank after the first number, the seconds since boot. An unreadable file
// gives 0, which leads refresh to a usage of 0.
double read_uptime_seconds(const std::filesystem::path& root) {
    auto text = linux_files::read_file(root / "proc/uptime");
    return text ? std::strtod(text->c_str(), nullptr) : 0.0;
}

}  // namespace

void ProcessTable::refresh(const std::filesystem::path& root) {
    static const double kTicksPerSecond = static_cast<double>(::sysconf(_SC_CLK_TCK));
    const std::filesystem::path proc = root / "proc";
    double uptime = read_uptime_seconds(root);
    double elapsed = uptime - last_uptime_seconds_;

    const std::vector<std::uint32_t> pids = linux_files::process_ids(proc);

    static const std::uint64_t kPageSize = static_cast<std::uint64_t>(::sysconf(_SC_PAGESIZE));
    std::unordered_map<std::uint32_t, Known> seen;
    std::vector<ProcessSample> samples;
    samples.reserve(pids.size());
    for (std::uint32_t pid : pids) {
        std::filesystem::path folder = proc / std::to_string(pid);
        auto text = linux_files::read_file(folder / "stat");
        if (!text) continue;  // ended meanwhile
        auto stat = parse_stat(*text);
        if (!stat) continue;

        Known now{stat->start_ticks, stat->cpu_ticks, {}};
        double ticks = 0;
        double seconds = 0;
        auto before = known_.find(pid);
        // The same process ID with another start time is a new process.
        if (before != known_.end() && before->second.start_ticks == stat->start_ticks) {
            // The known name is reused, which saves reading the exe link and cmdline on each
            // refresh.
            now.name = before->second.name;
            // A count lower than before is taken as no use, since the unsigned difference would
            // wrap to a huge number.
            ticks = stat->cpu_ticks >= before->second.cpu_ticks
                        ? static_cast<double>(stat->cpu_ticks - before->second.cpu_ticks)
                        : 0.0;
            seconds = elapsed;
        } else {
            now.name = process_name(folder, stat->comm);
            ticks = static_cast<double>(stat->cpu_ticks);
            // Start time is in ticks after boot: 30000 ticks at 100 per second is 300 s, so at an
            // uptime of 400 s the process is 100 s old.
            seconds = uptime - static_cast<double>(stat->start_ticks) / kTicksPerSecond;
        }
        // 50 ticks at 100 per second within 2 s give 0.5 / 2 = 25 percent. The figure is not
        // divided by the number of processors, so two busy threads can reach 200.
        float usage = seconds > 0 ? static_cast<float>(ticks / kTicksPerSecond / seconds * 100.0) : 0.0f;
        // Dividing first finds a product that would overflow and caps it at the largest value.
        std::uint64_t memory =
            stat->rss_pages > UINT64_MAX / kPageSize ? UINT64_MAX : stat->rss_pages * kPageSize;
        // The sample copies the name, and it must do so before the next line moves `now` away.
        samples.push_back({pid, now.name, usage, memory});
        seen.emplace(pid, std::move(now));
    }
    known_ = std::move(seen);
    processes_ = std::move(samples);
    last_uptime_seconds_ = uptime;
}

}  // namespace pathlyra::platform
