// The resource monitor on a fixture machine: one sample's figures, the cadence of its slow readings, the
// network baseline, the top lists, the locks, and the runs into which samples are stored.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <future>
#include <thread>

#include "host/install.hpp"
#include "host/resource_runs.hpp"
#include "host/resource_sampler.hpp"
#include "store/history_fault.hpp"
#include "support/command_harness.hpp"
#include "support/fixture_tree.hpp"
#include "unit/store/store_test_support.hpp"

namespace pathlyra::store::testing {
namespace {

using host::ResourceMonitorState;
using test_support::write_tree;

// A machine of two processors, 16 GiB, one disk, one GPU and one network interface, as files.
class FixtureMachine {
  public:
    // Every counter starts at zero, so a test's later figures are also the differences from the
    // start. The device number 8:1 in the mount line belongs to a partition of sda, the disk that
    // disk_busy() writes about.
    explicit FixtureMachine(const std::filesystem::path& root) : root_(root) {
        test_support::make_folders(root_, {"sys/block/sda/device"});
        write_tree(root_, {{"proc/self/mountinfo", "28 1 8:1 / / rw - ext4 /dev/sda1 rw\n"}});
        cpu(0, 0);
        memory(16ull << 20, 4ull << 20);
        network(0, 0);
        gpu("10");
        disk_busy(0);
        uptime(100);
    }
    // Busy and idle jiffies of each of the two processors (the machine's line is their sum).
    void cpu(std::uint64_t busy, std::uint64_t idle) {
        // Busy time goes into the first column (user) and idle time into the fourth, with the rest
        // zero. cpu(30, 70) after cpu(0, 0) is therefore a load of 30 / (30 + 70) = 30 %.
        std::string core = std::to_string(busy) + " 0 0 " + std::to_string(idle) + " 0 0 0 0 0 0\n";
        std::string all = std::to_string(2 * busy) + " 0 0 " + std::to_string(2 * idle) + " 0 0 0 0 0 0\n";
        write_tree(root_, {{"proc/stat", "cpu  " + all + "cpu0 " + core + "cpu1 " + core}});
    }
    // Both figures are in KiB, as the kernel writes them: 16ull << 20 KiB is 16 GiB. Swap is fixed
    // at 2048 kB with 1024 kB free, that is 2 MB in total and 1 MB in use.
    void memory(std::uint64_t total_kib, std::uint64_t available_kib) {
        write_tree(root_, {{"proc/meminfo", "MemTotal: " + std::to_string(total_kib) +
                                                " kB\nMemAvailable: " + std::to_string(available_kib) +
                                                " kB\nSwapTotal: 2048 kB\nSwapFree: 1024 kB\n"}});
    }
    // The two "h" lines stand for the header lines of the kernel's table. Received bytes are the
    // first column after the name and sent bytes the ninth. The whole file is replaced, so passing
    // another name makes the earlier interface vanish.
    void network(std::uint64_t rx, std::uint64_t tx, std::string name = "eth0") {
        write_tree(root_, {{"proc/thread-self/net/dev", "h\nh\n" + name + ": " + std::to_string(rx) +
                                                            " 0 0 0 0 0 0 0 " + std::to_string(tx) +
                                                            " 0 0 0 0 0 0 0\n"}});
    }
    void gpu(const std::string& percent) {
        write_tree(root_, {{"sys/class/drm/card0/device/gpu_busy_percent", percent}});
    }
    // The tenth figure after the disk's name is the total time spent on I/O, in milliseconds. It
    // is a running total, so a percentage needs two readings and the time between them.
    void disk_busy(std::uint64_t ms) {
        write_tree(root_, {{"proc/diskstats", "8 0 sda 1 0 0 0 0 0 0 0 0 " + std::to_string(ms) + " 0\n"}});
    }
    void uptime(double seconds) { write_tree(root_, {{"proc/uptime", std::to_string(seconds) + " 0\n"}}); }
    // A process that has used `cpu_seconds` since boot and holds `rss_pages` of memory.
    void process(int pid, const std::string& name, double cpu_seconds, std::uint64_t rss_pages) {
        // The kernel counts processor time in clock ticks, so the seconds are converted with this
        // system's own rate. At 100 ticks a second, 50 seconds become 5000.
        auto ticks = static_cast<std::uint64_t>(cpu_seconds * static_cast<double>(::sysconf(_SC_CLK_TCK)));
        // The ticks go into the user time column, with system time left at zero. The start time is
        // 0, so the process is as old as the machine, and memory is given in pages, not bytes.
        write_tree(root_,
                   {{"proc/" + std::to_string(pid) + "/stat",
                     std::to_string(pid) + " (" + name + ") S 1 1 1 0 -1 0 0 0 0 0 " + std::to_string(ticks) +
                         " 0 0 0 20 0 1 0 0 1000 " + std::to_string(rss_pages) + " 0\n"}});
    }

  private:
    std::filesystem::path root_;
};

// Joins the store fixture, which supplies the clock and the state used below, with a machine made
// of files. Tests change the files and the clock, then take a sample and compare its figures.
class ResourceMonitor : public StoreTest {
  protected:
    // The machine's files are written here, before a test can create the monitor that reads them.
    void SetUp() override {
        StoreTest::SetUp();
        machine_.emplace(machine_root_.path());
    }
    ResourceMonitorState& monitor() {
        // Created on first use, because construction takes the processor baseline. A test that
        // needs the baseline before it changes the files calls monitor() first; otherwise the
        // first sample() creates it.
        if (!monitor_) monitor_ = std::make_unique<ResourceMonitorState>(machine_root_.path(), clock_);
        return *monitor_;
    }
    // An error is thrown, which fails the test at once. Tests that expect a failed sample call
    // host::sample_resource_snapshot directly instead.
    records::ResourceSnapshot sample(std::uint64_t cpu_top = 5, std::uint64_t memory_top = 5) {
        auto snapshot = host::sample_resource_snapshot(monitor(), *state_, cpu_top, memory_top);
        if (!snapshot) throw std::runtime_error(snapshot.error());
        return *snapshot;
    }

    // Declared before the members that work on its path, so it is destroyed after them.
    test_support::TempDir machine_root_;
    std::optional<FixtureMachine> machine_;
    std::unique_ptr<ResourceMonitorState> monitor_;
};

TEST_F(ResourceMonitor, FirstSampleReportsTheLoadSinceStartUp) {
    monitor();  // start-up: the processor baseline is taken here
    // Against the baseline of zero this is 30 busy jiffies of 100 on each processor, hence 30 %
    // for each and for the whole machine.
    machine_->cpu(30, 70);
    machine_->memory(16ull << 20, 20ull << 20);  // more available than total: in use is 0, not a wrap
    machine_->process(10, "worker", 50, 10);
    machine_->disk_busy(500);
    clock_.advance(1000);
    auto snapshot = sample();
    EXPECT_FLOAT_EQ(snapshot.cpu_overall_pct, 30.0f);
    EXPECT_EQ(snapshot.cpu_per_core_pct, (std::vector<float>{30.0f, 30.0f}));
    EXPECT_EQ(snapshot.memory_total_mb, 16384u);
    EXPECT_EQ(snapshot.memory_used_mb, 0u);
    EXPECT_EQ(snapshot.swap_total_mb, 2u);
    EXPECT_EQ(snapshot.swap_used_mb, 1u);
    // No fixture file gives the size of a disk, so only a positive figure can be expected.
    EXPECT_GT(snapshot.disk_total_gb, 0.0);
    EXPECT_EQ(snapshot.net_rx_bytes_per_sec, 0u);
    EXPECT_EQ(snapshot.net_tx_bytes_per_sec, 0u);
    ASSERT_EQ(snapshot.cpu_top.size(), 1u);
    EXPECT_EQ(snapshot.cpu_top[0].name, "worker");
    ASSERT_TRUE(snapshot.gpu);
    EXPECT_EQ(snapshot.gpu->utilization_pct, 10u);
    EXPECT_EQ(snapshot.disk_active_pct, 50u);  // 500 ms busy in one second
    EXPECT_EQ(snapshot.timestamp_ms, static_cast<std::uint64_t>(kStartMs + 1000));
}

TEST_F(ResourceMonitor, NetworkRatesOverTheTimeBetweenSamples) {
    machine_->network(1000, 500);
    // The first sample only sets the network baseline of 1000 and 500 bytes.
    sample();
    machine_->network(5000, 900);
    clock_.advance(2000);
    auto second = sample();
    // (5000 - 1000) bytes over 2 seconds is 2000 a second, and (900 - 500) over 2 seconds is 200.
    EXPECT_EQ(second.net_rx_bytes_per_sec, 2000u);
    EXPECT_EQ(second.net_tx_bytes_per_sec, 200u);

    // Too soon: no rate, but it becomes the baseline of the next sample.
    machine_->network(9000, 900);
    clock_.advance(100);
    auto soon = sample();
    EXPECT_EQ(soon.net_rx_bytes_per_sec, 0u);
    machine_->network(10000, 900);
    clock_.advance(1000);
    // 10000 - 9000 over one second. Had the short sample not moved the baseline, the result would
    // be 5000 bytes over 1.1 seconds, about 4545.
    EXPECT_EQ(sample().net_rx_bytes_per_sec, 1000u);

    // A counter that went down gives 0; an interface that vanished keeps its last figures in the sum.
    machine_->network(10, 900);
    clock_.advance(1000);
    // The counter fell from 10000 to 10. An unsigned subtraction without a check would wrap to a
    // huge rate.
    EXPECT_EQ(sample().net_rx_bytes_per_sec, 0u);
    // The file now lists wlan0 alone, with zero counters. With eth0 kept at 10 and 900, the sums
    // do not change and both rates are 0.
    machine_->network(0, 0, "wlan0");
    clock_.advance(1000);
    auto after_vanish = sample();
    EXPECT_EQ(after_vanish.net_rx_bytes_per_sec, 0u);
    EXPECT_EQ(after_vanish.net_tx_bytes_per_sec, 0u);
}

// The clock is not advanced in this test, so the cadence is shown to count samples and not time.
// Counting from 0, the GPU is read at samples 0, 5 and 10.
TEST_F(ResourceMonitor, SlowReadingsOnEveryFifthSampleCachedBetween) {
    machine_->gpu("40");
    EXPECT_EQ(sample().gpu->utilization_pct, 40u);
    machine_->gpu("90");
    // Samples 1 to 4 repeat the 40 read at sample 0, although the file already says 90.
    for (int i = 1; i <= 4; ++i) EXPECT_EQ(sample().gpu->utilization_pct, 40u) << i;
    EXPECT_EQ(sample().gpu->utilization_pct, 90u);
    // A GPU that stops reporting is absent from then on.
    std::filesystem::remove_all(machine_root_.path() / "sys/class/drm");
    // The folder is gone, yet samples 6 to 9 still carry the cached GPU. Sample 10 reads again and
    // finds none.
    for (int i = 6; i <= 9; ++i) EXPECT_TRUE(sample().gpu) << i;
    EXPECT_FALSE(sample().gpu);
}

TEST_F(ResourceMonitor, TopListsAndTheirOrder) {
    const auto page_kib = static_cast<std::uint64_t>(::sysconf(_SC_PAGESIZE)) / 1024;
    // With pages of 4 KiB this is 1024 / 4 = 256 pages.
    const std::uint64_t mib = 1024 / page_kib;  // pages in one MiB
    machine_->uptime(100);
    machine_->process(1, "idle", 0, 1 * mib);
    machine_->process(2, "busy", 20, 5 * mib);
    machine_->process(3, "busier", 40, 5 * mib);
    machine_->process(4, "also busy", 20, 9 * mib);
    // The two limits are independent: two processes by CPU, and up to ten by memory, of which only
    // four exist.
    auto snapshot = sample(2, 10);
    ASSERT_EQ(snapshot.cpu_top.size(), 2u);
    EXPECT_EQ(snapshot.cpu_top[0].name, "busier");
    EXPECT_EQ(snapshot.cpu_top[1].name, "busy");  // ties keep the table's order
    std::vector<std::string> by_memory;
    // The expected order follows from 9, 5, 5 and 1 MiB. The two with 5 MiB are told apart by 40
    // against 20 seconds of processor time.
    for (const auto& process : snapshot.memory_top) by_memory.push_back(process.name);
    // Equal memory comes by descending CPU usage.
    EXPECT_EQ(by_memory, (std::vector<std::string>{"also busy", "busier", "busy", "idle"}));
    EXPECT_EQ(snapshot.memory_top[0].memory_mb, 9u);
}

TEST_F(ResourceMonitor, NoTopListsAskedNoProcessReadingButTheCounterMoves) {
    machine_->process(2, "busy", 20, 5);
    // Sample 0 would normally read the processes, but with both limits at zero it leaves the table
    // unread.
    auto none = sample(0, 0);
    EXPECT_TRUE(none.cpu_top.empty());
    EXPECT_TRUE(none.memory_top.empty());
    // Sample 1 is not a process-refresh sample, and the table was never read.
    EXPECT_TRUE(sample(5, 5).cpu_top.empty());
    // Sample 2 is taken only to move the counter on to 3; its lists are not checked.
    sample(5, 5);
    EXPECT_EQ(sample(5, 5).cpu_top.size(), 1u);  // sample 3 refreshes
}

// A lock becomes poisoned when an exception unwinds through a scope that holds it. The two locks
// differ in effect: a poisoned run lock costs only the storing, while poisoned readings make the
// whole sample fail.
TEST_F(ResourceMonitor, PoisonedLocksAnswerTheTextAndARunLockOnlySkipsStoring) {
    ASSERT_TRUE(host::start_resource_run(monitor(), *state_, std::nullopt));
    try {
        // The guard is still alive when the next line throws, and that is what poisons the lock.
        auto run = monitor().current_run_id.lock();
        throw std::runtime_error("a task failed holding the run");
    } catch (const std::runtime_error&) {
    }
    EXPECT_NO_THROW(sample());
    // A run was opened above, so the first sample would have been stored had its lock been usable.
    EXPECT_EQ(count("resource_samples"), 0);
    // Finishing needs the run's id from behind the lock, so here the poisoning is reported as an
    // error.
    EXPECT_EQ(host::finish_resource_run(monitor(), *state_).error(),
              "poisoned lock: another task failed inside");

    try {
        auto readings = monitor().readings.lock();
        throw std::runtime_error("a task failed holding the disks");
    } catch (const std::runtime_error&) {
    }
    auto failed = host::sample_resource_snapshot(monitor(), *state_, 1, 1);
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error(), "poisoned lock: another task failed inside");
    // One step came from the sample above and one from the failed call, so a failed sample still
    // uses up its place in the cadence.
    EXPECT_EQ(monitor().sample_counter.load(), 2u);  // the counter had already moved
}

TEST_F(ResourceMonitor, TheMachineIsReadWithTheLockFree) {
    // Created before the other threads start, since the creation on first use in monitor() is not
    // guarded against two threads calling it together.
    monitor();
    // The memory file becomes a pipe, so the sample stays inside its reading until the test answers it.
    const std::filesystem::path meminfo = machine_root_.path() / "proc/meminfo";
    // mkfifo refuses a path that already exists, so the plain file has to go first.
    std::filesystem::remove(meminfo);
    ASSERT_EQ(::mkfifo(meminfo.c_str(), 0600), 0);
    auto sampling = std::async(std::launch::async,
                               [&] { return host::sample_resource_snapshot(monitor(), *state_, 5, 5); });
    // The far end opens once the sample has opened the pipe to read.
    int writer = -1;
    // The loop also ends when the sample finishes without opening the pipe, so the test cannot
    // spin here for ever.
    while (writer < 0 && sampling.wait_for(std::chrono::seconds(0)) != std::future_status::ready) {
        // Opened without blocking, the writing end of a pipe fails with ENXIO as long as nobody
        // has it open for reading. Success therefore proves that the sample has reached the memory
        // file; any other error ends the wait.
        writer = ::open(meminfo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        if (writer < 0 && errno != ENXIO) break;
        std::this_thread::yield();
    }
    ASSERT_GE(writer, 0) << "the sample never read the memory file";

    // The lock is asked for from a third thread while the sample is stuck in its reading, so a
    // held lock shows up as a wait.
    auto locking = std::async(std::launch::async, [&] { return monitor().readings.lock().has_value(); });
    // The wait returns as soon as the lock is taken. If the lock is held, the limit lets the test
    // go on, feed the pipe and report a failure instead of hanging.
    const bool taken_while_reading = locking.wait_for(std::chrono::seconds(30)) == std::future_status::ready;
    const std::string text = "MemTotal: 2048 kB\nMemAvailable: 1024 kB\n";
    // The text must be written and the writing end closed before sampling.get(), because the
    // reader sees the end of the file only once no writer is left.
    EXPECT_EQ(::write(writer, text.data(), text.size()), static_cast<ssize_t>(text.size()));
    ::close(writer);
    auto snapshot = sampling.get();
    EXPECT_TRUE(taken_while_reading) << "the monitor's lock was held while the machine was read";
    EXPECT_TRUE(locking.get());
    ASSERT_TRUE(snapshot) << snapshot.error();
    // 2048 kB in total is 2 MB, and 2048 - 1024 kB leaves 1 MB in use.
    EXPECT_EQ(snapshot->memory_total_mb, 2u);
    EXPECT_EQ(snapshot->memory_used_mb, 1u);
}

TEST_F(ResourceMonitor, SamplesAreStoredOnlyWhileARunIsOpenAndWhenDue) {
    sample();
    EXPECT_EQ(count("resource_samples"), 0);

    ASSERT_TRUE(host::start_resource_run(monitor(), *state_, "LIVE"));
    // The first sample after a run opens is stored without waiting for an interval.
    sample();
    EXPECT_EQ(count("resource_samples"), 1);
    clock_.advance(1000);
    sample();  // within the write interval
    EXPECT_EQ(count("resource_samples"), 1);
    // An anomaly is stored at once: the window holds three quiet samples now.
    machine_->cpu(1000, 0);
    clock_.advance(1000);
    sample();
    EXPECT_EQ(count("resource_samples"), 2);
    EXPECT_EQ(count("resource_samples", "is_anomaly = 1"), 1);

    ASSERT_TRUE(host::finish_resource_run(monitor(), *state_));
    // A minute is long enough for a sample to be due, so the unchanged count comes from the closed
    // run and not from the interval.
    clock_.advance(60'000);
    sample();
    EXPECT_EQ(count("resource_samples"), 2);
    // The scene was given as "LIVE" and is kept in lower case.
    EXPECT_EQ(column("SELECT scene || ' ' || status FROM collection_runs WHERE module = 'resource'"),
              std::vector<std::string>{"live completed"});
}

// A run the history refuses leaves none open, and the monitor goes on: its snapshots say why nothing is
// kept, in the staff's words, until a run is opened again.
TEST_F(ResourceMonitor, RunsReplaceEachOtherAndAFailedStartLeavesNoneOpenAndSaysWhy) {
    ASSERT_TRUE(host::finish_resource_run(monitor(), *state_));  // none open: no error
    ASSERT_TRUE(host::start_resource_run(monitor(), *state_, std::nullopt));
    // Gives the two runs different start times, so the query's order is certain.
    clock_.advance(5);
    // Starting a run while one is open completes the open one first, so at most one is running.
    ASSERT_TRUE(host::start_resource_run(monitor(), *state_, "normal"));
    EXPECT_EQ(column("SELECT status FROM collection_runs WHERE module = 'resource' ORDER BY started_at_ms"),
              (std::vector<std::string>{"completed", "running"}));

    EXPECT_FALSE(sample().not_saved);
    fail_inserts("collection_runs", "disk is full");
    // The refused insert is not an error of the call: it returns success, and the reason appears
    // in the snapshots instead.
    ASSERT_TRUE(host::start_resource_run(monitor(), *state_, std::nullopt));
    // The first star unwraps the result of locking and the second the guard, leaving the optional
    // run id, which must be empty.
    EXPECT_FALSE(**monitor().current_run_id.lock());
    // The run that was open before has been closed too, although its successor could not be
    // stored.
    EXPECT_EQ(count("collection_runs", "status = 'running'"), 0);
    EXPECT_EQ(sample().not_saved, std::string(kUnsavedOpen) + std::string(kOtherWords));
    EXPECT_EQ(json::to_value(sample())["not_saved"], std::string(kUnsavedOpen) + std::string(kOtherWords));

    exec("DROP TRIGGER fail_collection_runs");
    ASSERT_TRUE(host::start_resource_run(monitor(), *state_, std::nullopt));
    // Makes the next sample due, so the missing message means that storing was really tried and
    // worked.
    clock_.advance(60'000);
    EXPECT_FALSE(sample().not_saved);
    // A sample the history refuses under an open run says so too.
    std::filesystem::remove(state_->db_path);
    // Due again: the lost history file is noticed only when a sample tries to write to it.
    clock_.advance(60'000);
    EXPECT_EQ(sample().not_saved, std::string(kUnsavedOpen) + std::string(kLostWords));
}

TEST_F(ResourceMonitor, SnapshotAsAValueHasSortedKeysAndWidenedSingles) {
    records::ResourceSnapshot snapshot;
    snapshot.cpu_overall_pct = 0.7f;
    auto value = host::serialize_resource_snapshot(snapshot);
    EXPECT_EQ(value.begin().key(), "cpu_overall_pct");
    // 0.7 has no exact single form. Widened to double, the nearest single is written with the
    // digits that the double needs, not as 0.7.
    EXPECT_EQ(json::to_text(value["cpu_overall_pct"]), "0.699999988079071");
}

// Calls the same functions by command name with JSON arguments. No fixture machine is set up here,
// so the test checks the shape of the answers and not the measured figures.
class ResourceCommands : public StoreTest {
  protected:
    void SetUp() override {
        StoreTest::SetUp();
        harness_.states.add(state_);
        host::install(harness_.registry, {});
    }
    test_support::CommandHarness harness_;
};

TEST_F(ResourceCommands, SnapshotAndChartThroughTheCommandTable) {
    auto snapshot = harness_.call("get_resource_snapshot", R"({"cpuTopCount":0,"memoryTopCount":0})");
    ASSERT_TRUE(snapshot) << snapshot.error();
    EXPECT_TRUE(snapshot->text.starts_with(R"({"cpu_overall_pct":)"));
    // The text keeps the record's own member order, with empty lists written as [] and not left
    // out.
    EXPECT_NE(snapshot->text.find(R"("cpu_top":[],"memory_top":[],"gpu":)"), std::string::npos);

    ASSERT_TRUE(harness_.call("start_resource_run", R"({"scene":null})"));
    ASSERT_TRUE(harness_.call("get_resource_snapshot", R"({"cpuTopCount":1,"memoryTopCount":1})"));
    EXPECT_EQ(harness_.call("finish_resource_run")->text, "null");
    // Finishing again with no run open is not an error and gives the same null.
    EXPECT_EQ(harness_.call("finish_resource_run")->text, "null");
    auto chart = harness_.call("get_resource_chart_data", R"({"sinceMs":0})");
    ASSERT_TRUE(chart);
    EXPECT_TRUE(chart->text.starts_with(R"([{"ts_ms":)")) << chart->text;

    EXPECT_EQ(harness_.call("get_resource_chart_data", R"({"sinceMs":-1})").error(),
              "invalid args `sinceMs` for command `get_resource_chart_data`: invalid value: integer `-1`, "
              "expected u64");
    EXPECT_EQ(harness_.call("get_resource_snapshot", R"({"cpuTopCount":1})").error(),
              "command get_resource_snapshot missing required key memoryTopCount");
    // The largest u64 is a valid argument that no sample's time reaches. A conversion that wrapped
    // it to -1 would return every row instead.
    EXPECT_EQ(harness_.call("get_resource_chart_data", R"({"sinceMs":18446744073709551615})")->text, "[]");
}

}  // namespace
}  // namespace pathlyra::store::testing
