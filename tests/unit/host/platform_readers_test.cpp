// The /proc, /sys and /etc readers against small fixture trees, and a smoke check of each on this machine.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>

#include "platform/cpu_info.hpp"
#include "platform/cpu_times.hpp"
#include "platform/disk_activity.hpp"
#include "platform/disk_space.hpp"
#include "platform/gpu_load.hpp"
#include "platform/interface_counters.hpp"
#include "platform/memory_info.hpp"
#include "platform/os_identity.hpp"
#include "platform/process_table.hpp"
#include "platform/resolver_config.hpp"
#include "support/fixture_tree.hpp"

namespace {

using namespace pathlyra;
using test_support::make_folders;
using test_support::write_tree;

// GoogleTest builds a new fixture object for each test, so each starts with its own empty folder.
// The readers take the root as an argument, which lets the same code read this tree or the real
// "/".
class PlatformReaders : public ::testing::Test {
  protected:
    test_support::TempDir root_;
};

TEST_F(PlatformReaders, CpuTimesCountIowaitAsIdleAndLeaveOutGuestTime) {
    // user nice system idle iowait irq softirq steal guest guest_nice
    write_tree(root_.path(), {{"proc/stat",
                               "cpu  100 0 100 700 100 0 0 0 50 50\n"
                               "cpu0 50 0 50 350 50 0 0 0 0 0\n"
                               "cpu1 50 0 50 350 50 0 0 0 0 0\n"
                               "intr 12345\nctxt 99\n"}});
    // The first eight columns add up to 100 + 100 + 700 + 100 = 1000, and idle is 700 + 100 = 800.
    // Linux already counts guest time within user time, so adding the last two columns would count
    // it twice and give 1100.
    auto reading = platform::read_cpu_times(root_.path());
    ASSERT_TRUE(reading) << reading.error();
    EXPECT_EQ(reading->all.total, 1000u);
    EXPECT_EQ(reading->all.idle, 800u);
    ASSERT_EQ(reading->cores.size(), 2u);

    // The fields are given in the order idle, total. Of 200 more ticks 50 were idle, so 150 / 200
    // = 75%.
    platform::CpuTimes later{reading->all.idle + 50, reading->all.total + 200};
    EXPECT_FLOAT_EQ(platform::cpu_usage_percent(reading->all, later), 75.0f);
    // Two equal readings have no time between them. The result must be 0 and not the NaN of 0 / 0.
    EXPECT_EQ(platform::cpu_usage_percent(reading->all, reading->all), 0.0f);
    EXPECT_FALSE(platform::read_cpu_times(root_.path() / "missing"));
}

TEST_F(PlatformReaders, ProcessorBrandsOnePerProcessorEmptyWhereNoneIsGiven) {
    write_tree(root_.path(),
               {{"proc/cpuinfo",
                 "processor\t: 0\nvendor_id\t: GenuineIntel\nmodel name\t: Intel(R) Core(TM) i5\n\n"
                 "processor\t: 1\nmodel name\t: Intel(R) Core(TM) i5\n\n"
                 "processor\t: 2\nBogoMIPS\t: 50.00\n"}});
    // The third processor has no model name but still takes a place in the list. `processor_text`
    // uses the list's length as the core count, so skipping it would make the count too small.
    EXPECT_EQ(platform::read_processor_brands(root_.path()),
              (std::vector<std::string>{"Intel(R) Core(TM) i5", "Intel(R) Core(TM) i5", ""}));
    EXPECT_TRUE(platform::read_processor_brands(root_.path() / "missing").empty());
}

TEST_F(PlatformReaders, MemoryInBytesWithAnOldKernelsEstimateOfAvailable) {
    // The file's "kB" means 1024 bytes, hence the factor in the expected values. `MemAvailable` is
    // taken as given when present, not worked out from the other lines.
    write_tree(root_.path(), {{"proc/meminfo",
                               "MemTotal:       16000000 kB\nMemFree:         1000000 kB\n"
                               "MemAvailable:    8000000 kB\nBuffers:          100 kB\nCached:    200 kB\n"
                               "SwapTotal:       2000000 kB\nSwapFree:        1500000 kB\n"}});
    auto memory = platform::read_memory_info(root_.path());
    ASSERT_TRUE(memory);
    EXPECT_EQ(memory->total_bytes, 16000000ull * 1024);
    EXPECT_EQ(memory->available_bytes, 8000000ull * 1024);
    EXPECT_EQ(memory->swap_free_bytes, 1500000ull * 1024);

    write_tree(root_.path(),
               {{"proc/meminfo", "MemTotal: 1000 kB\nMemFree: 100 kB\nBuffers: 10 kB\nCached: 20 kB\n"}});
    // Without a `MemAvailable` line the estimate is free + buffers + cached: 100 + 10 + 20 = 130
    // kB.
    EXPECT_EQ(platform::read_memory_info(root_.path())->available_bytes, 130u * 1024);
}

// A /proc/<pid>/stat line: the name may hold blanks and parentheses.
std::string stat_line(int pid, const std::string& comm, std::uint64_t utime, std::uint64_t stime,
                      std::uint64_t start_ticks, std::uint64_t rss_pages) {
    // The zeros and constants keep the values in their kernel positions: user and system time are
    // fields 14 and 15, the start time 22 and the resident pages 24. A reader has to count from
    // the last ")", since blanks inside the name would shift a plain split.
    return std::to_string(pid) + " (" + comm + ") S 1 1 1 0 -1 0 0 0 0 0 " + std::to_string(utime) + " " +
           std::to_string(stime) + " 0 0 20 0 1 0 " + std::to_string(start_ticks) + " 1000000 " +
           std::to_string(rss_pages) + " 0 0 0 0\n";
}

TEST_F(PlatformReaders, ProcessTableMeasuresEachProcessBetweenRefreshesAndDropsEndedOnes) {
    // Tick rate and page size come from the running system, because the reader converts with the
    // same values. Fixed numbers would tie the test to one configuration.
    const double ticks = static_cast<double>(::sysconf(_SC_CLK_TCK));
    const auto page = static_cast<std::uint64_t>(::sysconf(_SC_PAGESIZE));
    const auto t = [&](double seconds) { return static_cast<std::uint64_t>(seconds * ticks); };
    // Process 7 started 10 s after boot and used 5 s of processor over its 10 s of life.
    write_tree(root_.path(), {{"proc/uptime", "20.00 10.00\n"},
                              {"proc/7/stat", stat_line(7, "web (x) srv", t(3), t(2), t(10), 256)},
                              {"proc/7/cmdline", std::string("/usr/bin/from-argv\0--flag\0", 26)},
                              {"proc/12/stat", stat_line(12, "kworker/0:1", 0, 0, t(1), 0)},
                              {"proc/self/stat", "not a process folder"}});
    // The kernel appends " (deleted)" to the link when the executable has been removed or replaced
    // while running. The expected name lacks that suffix. The link's target need not exist, as the
    // link is read and not followed.
    std::filesystem::create_symlink("/opt/app/real-binary (deleted)", root_.path() / "proc/7/exe");

    platform::ProcessTable table;
    // There is no earlier reading to compare with, so the first refresh averages over the
    // process's life: 3 + 2 = 5 s of processor time in 20 - 10 = 10 s gives 50%.
    table.refresh(root_.path());
    // "proc/self" is left out because its folder name is not a number.
    ASSERT_EQ(table.processes().size(), 2u);
    // This reference points into the table, so it is used just until the next refresh, which may
    // change the entries. Later checks index the table again.
    const auto& first = table.processes()[0];
    EXPECT_EQ(first.pid, 7u);
    EXPECT_EQ(first.name, "real-binary");  // the executable's name before argv[0] and the kernel's name
    EXPECT_NEAR(first.cpu_usage, 50.0, 0.5);
    EXPECT_EQ(first.memory_bytes, 256 * page);
    EXPECT_EQ(table.processes()[1].name, "kworker/0:1");  // no executable and no arguments

    // Two seconds later 7 has used one more second; 12 has ended; 7's name is not read again.
    std::filesystem::remove(root_.path() / "proc/7/exe");
    // With the link gone, reading the name again would yield "from-argv" from the arguments.
    // Getting "real-binary" below shows that the stored name was kept.
    std::filesystem::remove_all(root_.path() / "proc/12");
    write_tree(root_.path(), {{"proc/uptime", "22.00 10.00\n"},
                              {"proc/7/stat", stat_line(7, "web (x) srv", t(4), t(2), t(10), 512)}});
    table.refresh(root_.path());
    ASSERT_EQ(table.processes().size(), 1u);
    EXPECT_EQ(table.processes()[0].name, "real-binary");
    // Processor time went from 5 s to 6 s while uptime went from 20 s to 22 s: 1 / 2 = 50%.
    EXPECT_NEAR(table.processes()[0].cpu_usage, 50.0, 0.5);

    // The same ID with a new start time is a new process: its name is read afresh (argv[0] now).
    write_tree(root_.path(),
               {{"proc/uptime", "30.00 10.00\n"}, {"proc/7/stat", stat_line(7, "other", t(1), 0, t(28), 1)}});
    table.refresh(root_.path());
    EXPECT_EQ(table.processes()[0].name, "from-argv");
    // The new process used 1 s in the 2 s since its start at 28 s. Its total is lower than the 6 s
    // of the old one, so measuring against the old reading would give a negative difference. A
    // changed start time must discard the old times along with the name.
    EXPECT_NEAR(table.processes()[0].cpu_usage, 50.0, 0.5);
}

TEST_F(PlatformReaders, LocalDisksAreBlockDevicesOnceEachWithoutNetworkOrLoopMounts) {
    // The mount points have to exist below the root, since the space of each disk is asked of the
    // file system there. "/mnt/data dir" has a blank to exercise the escape in the mount table.
    make_folders(root_.path(), {"mnt/data dir", "home"});
    write_tree(root_.path(), {{"proc/self/mountinfo",
                               "22 28 0:21 / /proc rw - proc proc rw\n"
                               "28 1 8:1 / / rw,relatime - ext4 /dev/sda1 rw\n"
                               "29 28 8:1 /home /home rw shared:1 - ext4 /dev/sda1 rw\n"
                               "30 28 8:17 / /mnt/data\\040dir rw - xfs /dev/sdb1 rw\n"
                               "31 28 0:50 / /mnt/nfs rw - nfs4 server:/export rw\n"
                               "32 28 0:51 / /mnt/share rw - cifs //server/share rw\n"
                               "33 28 7:0 / /snap/core rw - squashfs /dev/loop0 ro\n"
                               "34 28 0:52 / /run rw - tmpfs tmpfs rw\n"}});
    // Disks are told apart by their major:minor number, so 8:1, mounted at "/" and "/home", is
    // listed once with its first mount point. The network, proc and tmpfs mounts have major number
    // 0, and the loop device has 7. The octal escape \040 is turned back into a blank.
    auto disks = platform::read_local_disks(root_.path());
    ASSERT_EQ(disks.size(), 2u);
    EXPECT_EQ(disks[0].device, "8:1");
    EXPECT_EQ(disks[0].mount_point, "/");
    EXPECT_EQ(disks[1].mount_point, "/mnt/data dir");
    // The sizes are those of the real file system holding the temporary folder, so the test can
    // check relations but no exact numbers.
    EXPECT_GT(disks[0].total_bytes, 0u);
    EXPECT_LE(disks[0].available_bytes, disks[0].total_bytes);
}

TEST_F(PlatformReaders, DiskBusyTimesOfWholePhysicalDisksOnly) {
    // A "device" entry marks a disk with hardware behind it. loop0 has none and is left out, and
    // the partition sda1 has no folder of its own directly under sys/block.
    make_folders(root_.path(), {"sys/block/sda/device", "sys/block/nvme0n1/device", "sys/block/loop0"});
    write_tree(root_.path(), {{"proc/diskstats",
                               "   8       0 sda 100 0 0 0 0 0 0 0 0 1500 0 0 0 0 0 0 0\n"
                               "   8       1 sda1 100 0 0 0 0 0 0 0 0 1400 0 0 0 0 0 0 0\n"
                               "   7       0 loop0 1 0 0 0 0 0 0 0 0 9 0 0 0 0 0 0 0\n"
                               " 259       0 nvme0n1 5 0 0 0 0 0 0 0 0 250 0\n"}});
    // The busy time is the tenth number after the name. The nvme0n1 line ends after eleven
    // numbers, as on kernels that report fewer, so a reader must not insist on the longer form.
    auto disks = platform::read_disk_busy(root_.path());
    ASSERT_TRUE(disks);
    ASSERT_EQ(disks->size(), 2u);
    EXPECT_EQ((*disks)[0].name, "sda");
    EXPECT_EQ((*disks)[0].busy_ms, 1500u);
    EXPECT_EQ((*disks)[1].name, "nvme0n1");
    // A missing file is an error, which keeps it apart from a machine that has no physical disks.
    EXPECT_FALSE(platform::read_disk_busy(root_.path() / "missing"));
}

TEST_F(PlatformReaders, GpuLoadOfCardsThatReportItInCardOrder) {
    // None of these may yield a value: a connector folder, a card without a load file, and a
    // render node outside the class folder.
    make_folders(root_.path(), {"sys/class/drm/card0-HDMI-A-1", "sys/class/drm/card2/device", "renderD128"});
    write_tree(root_.path(), {{"sys/class/drm/card10/device/gpu_busy_percent", "7\n"},
                              {"sys/class/drm/card1/device/gpu_busy_percent", "42\n"}});
    // card1 comes before card10, although the files were written the other way round. The order
    // has to be stable so that a position keeps meaning the same card.
    EXPECT_EQ(platform::read_gpu_busy_percent(root_.path()), (std::vector<std::uint32_t>{42, 7}));
    EXPECT_TRUE(platform::read_gpu_busy_percent(root_.path() / "missing").empty());
}

TEST_F(PlatformReaders, InterfaceCountersLeaveOutTheLoopback) {
    // "loopy" has the loopback hardware type 772 and is left out, and "lo" is left out although it
    // has no type file here. After the colon, the first number is the bytes received and the ninth
    // the bytes sent. The per-thread path shows the network namespace of the reading thread.
    write_tree(root_.path(), {{"proc/thread-self/net/dev",
                               "Inter-|   Receive                            |  Transmit\n"
                               " face |bytes    packets errs drop fifo frame compressed multicast|bytes ...\n"
                               "    lo: 999 9 0 0 0 0 0 0 999 9 0 0 0 0 0 0\n"
                               "  eth0: 1000 10 0 0 0 0 0 0 2000 20 0 0 0 0 0 0\n"
                               "loopy: 5 1 0 0 0 0 0 0 6 1 0 0 0 0 0 0\n"},
                              {"sys/class/net/loopy/type", "772\n"},
                              {"sys/class/net/eth0/type", "1\n"}});
    auto counters = platform::read_interface_counters(root_.path());
    ASSERT_EQ(counters.size(), 1u);
    EXPECT_EQ(counters[0].name, "eth0");
    EXPECT_EQ(counters[0].received_bytes, 1000u);
    EXPECT_EQ(counters[0].transmitted_bytes, 2000u);
}

TEST_F(PlatformReaders, OsIdentityFromOsReleaseAndTheKernelRelease) {
    struct Case {
        std::vector<std::pair<std::string, std::string>> files;
        std::optional<std::string> name;
        std::optional<std::string> version;
    };
    // `NAME` is used even where `PRETTY_NAME` is present, which would repeat the version. Values
    // may be in double quotes, single quotes or none, and escaped quotes are undone. The second
    // case has no file in etc, so the one under usr/lib is read. The version joins `VERSION_ID`
    // and the kernel release in parentheses, and either may stand alone. With no files both parts
    // are nullopt.
    const Case cases[] = {
        {{{"etc/os-release",
           "PRETTY_NAME=\"Debian GNU/Linux 12 (bookworm)\"\nNAME=\"Debian GNU/Linux\"\n"
           "VERSION_ID=\"12\"\n"},
          {"proc/sys/kernel/osrelease", "6.1.0-18-amd64\n"}},
         "Debian GNU/Linux",
         "12 (6.1.0-18-amd64)"},
        {{{"usr/lib/os-release", "NAME='Arch Linux'\n# rolling: no VERSION_ID\n"},
          {"proc/sys/kernel/osrelease", "6.7.1-arch1\n"}},
         "Arch Linux",
         "(6.7.1-arch1)"},
        {{{"etc/os-release", "NAME=\"Say \\\"hi\\\"\"\nVERSION_ID=1\n"}}, "Say \"hi\"", "1"},
        {{}, std::nullopt, std::nullopt},
    };
    for (const Case& c : cases) {
        // A new folder for each case keeps the files of an earlier one from being found by a later
        // one that leaves them out, such as the empty last case.
        test_support::TempDir root;
        write_tree(root.path(), c.files);
        auto identity = platform::read_os_identity(root.path());
        EXPECT_EQ(identity.name, c.name);
        EXPECT_EQ(identity.version, c.version);
    }
}

TEST_F(PlatformReaders, DnsServersBehindALocalStubAreTheStubsUpstreamServers) {
    struct Case {
        std::vector<std::pair<std::string, std::string>> files;
        std::vector<std::string> servers;
    };
    const std::string stub = "# managed by systemd-resolved\nnameserver 127.0.0.53\noptions edns0\n";
    // The upstream files are consulted when the servers in etc/resolv.conf are all loopback
    // addresses. The systemd-resolved file comes first; in the third case it names a stub as well,
    // so the search moves on to the NetworkManager file. If no file offers a real server, the
    // original list is returned.
    const Case cases[] = {
        {{{"etc/resolv.conf", "nameserver 192.168.1.1\nnameserver 8.8.8.8\n"}}, {"192.168.1.1", "8.8.8.8"}},
        {{{"etc/resolv.conf", stub},
          {"run/systemd/resolve/resolv.conf", "nameserver 1.1.1.1\nnameserver 9.9.9.9\n"}},
         {"1.1.1.1", "9.9.9.9"}},
        {{{"etc/resolv.conf", "nameserver 127.0.1.1\n"},
          {"run/systemd/resolve/resolv.conf", "nameserver 127.0.0.53\n"},
          {"run/NetworkManager/no-stub-resolv.conf", "nameserver 223.5.5.5\n"}},
         {"223.5.5.5"}},
        {{{"etc/resolv.conf", "nameserver ::1\n"}}, {"::1"}},  // a stub with nothing behind it stays
        {{{"etc/resolv.conf", "nameserver 127.0.0.53\nnameserver 8.8.4.4\n"},
          {"run/systemd/resolve/resolv.conf", "nameserver 1.1.1.1\n"}},
         {"127.0.0.53", "8.8.4.4"}},  // not only a stub: taken as it is
        {{}, {}},
    };
    for (const Case& c : cases) {
        // The shared fixture folder is not used here, since an upstream file left by one case
        // would change the answer of the next.
        test_support::TempDir root;
        write_tree(root.path(), c.files);
        EXPECT_EQ(platform::read_dns_servers(root.path()), c.servers);
    }
}

TEST(PlatformReadersOnThisMachine, ReadTheRealProcAndSys) {
    // The root "/" sends the readers through the same code as the fixtures, now on live data.
    // Values change between runs, so the checks below are mostly bounds and relations.
    auto times = platform::read_cpu_times("/");
    ASSERT_TRUE(times) << times.error();
    EXPECT_GT(times->all.total, 0u);
    EXPECT_FALSE(times->cores.empty());
    EXPECT_EQ(platform::read_processor_brands("/").size(),
              static_cast<std::size_t>(::sysconf(_SC_NPROCESSORS_CONF)));
    auto memory = platform::read_memory_info("/");
    ASSERT_TRUE(memory);
    EXPECT_GT(memory->total_bytes, 0u);
    EXPECT_LE(memory->available_bytes, memory->total_bytes);

    platform::ProcessTable table;
    table.refresh("/");
    // The search compares the `pid` member with this process's own ID, which must be in the table
    // while the test runs. The ASSERT stops the test before an end iterator could be dereferenced.
    auto self = std::ranges::find(table.processes(), static_cast<std::uint32_t>(::getpid()),
                                  &platform::ProcessSample::pid);
    ASSERT_NE(self, table.processes().end());
    // This is the file name of the test executable, so renaming the build target means changing
    // this text too.
    EXPECT_EQ(self->name, "unit_host");
    EXPECT_GT(self->memory_bytes, 0u);

    // A machine may have no interface besides the loopback, in which case the loop checks nothing
    // and the test still passes.
    for (const auto& counter : platform::read_interface_counters("/")) EXPECT_NE(counter.name, "lo");
    // The kernel release alone is enough for a version, so this holds even on a distribution whose
    // os-release has no `VERSION_ID`.
    EXPECT_TRUE(platform::read_os_identity("/").version.has_value());
    EXPECT_TRUE(platform::read_disk_busy("/").has_value());
    // The list may be empty, for example in a container whose root is an overlay mount, so no
    // minimum number of disks is expected.
    for (const auto& disk : platform::read_local_disks("/")) {
        EXPECT_LE(disk.available_bytes, disk.total_bytes) << disk.mount_point;
        EXPECT_FALSE(disk.mount_point.starts_with("/proc")) << disk.mount_point;
    }
}

}  // namespace
