// pathlyra-capture --device NAME [--snaplen N] [--timeout-ms N] [--filter TEXT] [--immediate]
// [--report-drops] [--records]
//   Streams the device's packets to standard output as a pcap savefile, flushed after every batch the
//   kernel hands over. Before the first byte, a failure is one line on standard error, "open: …",
//   "activate: …" or "filter: …", with exit code 10, 11 or 12. With --report-drops, a line "dropped N" on
//   standard error whenever the count of packets the kernel dropped for want of buffer space has grown.
//   With --records, the stream is instead one record of 64 bytes for each TCP or UDP packet (what live
//   capture reads of it, decoded here), in blocks that carry the kernel's drop count and the capture time up
//   to which every packet has been sent, written at most every 20 ms (and, while no packet comes, an empty
//   block once per read timeout); a link type the decoder does not read fails as "activate: …".
//   Once the capture is open it gives up its capabilities, and it ends at once when the reader of its
//   output is gone, even while no packet comes.
// pathlyra-capture --check
//   Exit code 0 when this program may open raw packet sockets, else 3 with the reason on standard error.
#include <fcntl.h>
#include <linux/if_ether.h>
#include <pcap/pcap.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "common/helper_process.hpp"
#include "platform/packet_records.hpp"

namespace {

constexpr int kExitUsage = 2;
constexpr int kExitNoRight = 3;
constexpr int kExitOpen = 10;
constexpr int kExitActivate = 11;
constexpr int kExitFilter = 12;

volatile sig_atomic_t g_stop = 0;
pcap_t* g_handle = nullptr;

void on_signal(int) {
    g_stop = 1;
    if (g_handle) pcap_breakloop(g_handle);
}

std::string self_path() {
    char buffer[4096];
    ssize_t length = ::readlink("/proc/self/exe", buffer, sizeof buffer - 1);
    return length > 0 ? std::string(buffer, static_cast<std::size_t>(length))
                      : std::string("pathlyra-capture");
}

std::string missing_right_hint() {
    return "pathlyra-capture lacks cap_net_raw (grant it with: setcap cap_net_raw+ep " + self_path() + ")";
}

int check_right() {
    int fd = ::socket(AF_PACKET, SOCK_RAW | SOCK_CLOEXEC, 0);
    if (fd >= 0) {
        ::close(fd);
        return 0;
    }
    if (errno == EPERM || errno == EACCES) {
        std::fprintf(stderr, "%s\n", missing_right_hint().c_str());
    } else {
        std::fprintf(stderr, "cannot open a packet socket: %s\n", std::strerror(errno));
    }
    return kExitNoRight;
}

int fail_line(const char* stage, const std::string& text, int code) {
    std::fprintf(stderr, "%s: %s\n", stage, text.c_str());
    return code;
}

void write_packet(u_char* user, const pcap_pkthdr* header, const u_char* bytes) {
    pcap_dump(user, header, bytes);
}

// Tells the kernel's drops when their count has grown since the last report.
void report_drops(pcap_t* handle, unsigned& reported) {
    pcap_stat stats{};
    if (pcap_stats(handle, &stats) != 0 || stats.ps_drop == reported) return;
    reported = stats.ps_drop;
    std::fprintf(stderr, "dropped %u\n", reported);
}

// Whether all of `bytes` went out; false once the reader is gone or a stop interrupted a full pipe.
bool write_all(std::span<const std::byte> bytes) {
    while (!bytes.empty()) {
        ssize_t wrote = ::write(STDOUT_FILENO, bytes.data(), bytes.size());
        if (wrote < 0) {
            if (errno == EINTR && !g_stop) continue;
            return false;
        }
        bytes = bytes.subspan(static_cast<std::size_t>(wrote));
    }
    return true;
}

struct RecordCapture {
    pathlyra::platform::LinkType link;
    pathlyra::platform::RecordBlockWriter writer;
    std::uint64_t dropped = 0;
};

void add_record(u_char* user, const pcap_pkthdr* header, const u_char* bytes) {
    auto& capture = *reinterpret_cast<RecordCapture*>(user);
    if (auto record = pathlyra::platform::record_of_frame(capture.link, {bytes, header->caplen}, header->len,
                                                          header->ts.tv_sec, header->ts.tv_usec))
        capture.writer.add(*record, capture.dropped);
}

// Records wait for more at most this long after the last write, so that a flood leaves in a few large writes
// (fewer system calls and wake-ups on both ends) while a slow stream still goes out with each kernel batch.
constexpr auto kWriteHold = std::chrono::milliseconds(20);
constexpr std::size_t kWriteEnough = 512 * 1024;
// The kernel hands a batch over at the latest one read timeout after its first packet, give or take a clock
// tick and a late timer.
constexpr std::uint64_t kBatchLateUs = 20000;

std::uint64_t wall_now_us() {
    timespec now{};
    ::clock_gettime(CLOCK_REALTIME, &now);
    return std::uint64_t(now.tv_sec) * 1000000 + std::uint64_t(now.tv_nsec) / 1000;
}

// Streams records until a stop, a capture error or the reader's end; the exit code.
// Its own wait watches the reader too (no watcher thread to wake besides), and ends with kExitReaderGone.
int stream_records(pcap_t* handle, pathlyra::platform::LinkType link, int timeout_ms) {
    const pid_t parent = ::getppid();
    // A roomier pipe takes a whole kernel batch in one write; where the system refuses, the default serves.
    ::fcntl(STDOUT_FILENO, F_SETPIPE_SZ, 1 << 20);
    if (!write_all(pathlyra::platform::record_stream_header(static_cast<std::int32_t>(link)))) return 0;
    // Reads that never wait, and a wait of our own, so that held records never sit out a whole read timeout.
    char error[PCAP_ERRBUF_SIZE] = {};
    if (pcap_setnonblock(handle, 1, error) != 0) {
        std::fprintf(stderr, "capture: libpcap error: %s\n", error);
        return 1;
    }
    const int fd = pcap_get_selectable_fd(handle);
    // How far behind a read every packet is in: a batch still open in the kernel is not yet to be read.
    const std::uint64_t batch_lag_us =
        timeout_ms > 0 ? std::uint64_t(timeout_ms) * 1000 + kBatchLateUs : std::uint64_t(0);
    RecordCapture capture{link, {}, 0};
    auto last_write = std::chrono::steady_clock::now();
    while (!g_stop) {
        const std::uint64_t read_at_us = wall_now_us();
        int count = pcap_dispatch(handle, -1, add_record, reinterpret_cast<u_char*>(&capture));
        if (count < 0 && count != PCAP_ERROR_BREAK) {
            std::fprintf(stderr, "capture: libpcap error: %s\n", pcap_geterr(handle));
            return 1;
        }
        pcap_stat stats{};
        const std::uint64_t before = capture.dropped;
        if (pcap_stats(handle, &stats) == 0) capture.dropped = std::max<std::uint64_t>(before, stats.ps_drop);
        const bool new_drops = capture.dropped != before;
        // A read that went to the end has every packet captured until a batch's lag before it; with nothing
        // else to send, an empty block tells the reader so, and its clock moves on while no packet comes.
        const bool drained = count >= 0 && batch_lag_us > 0 && read_at_us > batch_lag_us;
        const bool nothing_held = capture.writer.bytes().empty();
        capture.writer.finish(capture.dropped, new_drops || (drained && nothing_held),
                              drained ? read_at_us - batch_lag_us : 0);
        const auto now = std::chrono::steady_clock::now();
        const bool held = !capture.writer.bytes().empty();
        if (held && (count == PCAP_ERROR_BREAK || new_drops ||
                     capture.writer.bytes().size() >= kWriteEnough || now - last_write >= kWriteHold)) {
            if (!write_all(capture.writer.bytes())) break;
            capture.writer.clear();
            last_write = now;
        }
        if (count == PCAP_ERROR_BREAK) break;
        const bool waiting = !capture.writer.bytes().empty();
        const auto hold_left =
            std::chrono::duration_cast<std::chrono::milliseconds>(last_write + kWriteHold - now).count() + 1;
        const int idle_ms = timeout_ms > 0 ? std::min(timeout_ms, pathlyra::tools::kReaderCheckMs)
                                           : pathlyra::tools::kReaderCheckMs;
        pollfd watch[2] = {{fd, POLLIN, 0}, {STDOUT_FILENO, 0, 0}};
        if (::poll(watch, 2, waiting ? static_cast<int>(std::max<long long>(hold_left, 0)) : idle_ms) >= 0 &&
            pathlyra::tools::reader_gone(watch[1].revents, parent))
            return pathlyra::tools::kExitReaderGone;
    }
    if (!capture.writer.bytes().empty()) (void)write_all(capture.writer.bytes());
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    std::string device;
    std::string filter;
    int snaplen = 160;
    int timeout_ms = 100;
    bool check = false;
    bool immediate = false;
    bool drops = false;
    bool records = false;
    for (int i = 1; i < argc; ++i) {
        std::string_view option = argv[i];
        auto value = [&]() -> const char* {
            if (i + 1 >= argc) {
                std::fprintf(stderr, "missing value after %s\n", argv[i]);
                std::exit(kExitUsage);
            }
            return argv[++i];
        };
        if (option == "--check")
            check = true;
        else if (option == "--device")
            device = value();
        else if (option == "--filter")
            filter = value();
        else if (option == "--snaplen")
            snaplen = std::atoi(value());
        else if (option == "--timeout-ms")
            timeout_ms = std::atoi(value());
        else if (option == "--immediate")
            immediate = true;
        else if (option == "--report-drops")
            drops = true;
        else if (option == "--records")
            records = true;
        else {
            std::fprintf(stderr, "unknown option %s\n", argv[i]);
            return kExitUsage;
        }
    }
    if (check) return check_right();
    if (device.empty()) {
        std::fprintf(stderr,
                     "usage: pathlyra-capture --device NAME [--snaplen N] [--timeout-ms N] [--filter TEXT] "
                     "[--immediate] [--report-drops] [--records]\n");
        return kExitUsage;
    }

    char error[PCAP_ERRBUF_SIZE] = {};
    pcap_t* handle = pcap_create(device.c_str(), error);
    if (!handle) return fail_line("open", std::string("libpcap error: ") + error, kExitOpen);
    pcap_set_snaplen(handle, snaplen);
    pcap_set_timeout(handle, timeout_ms);
    if (immediate) pcap_set_immediate_mode(handle, 1);
    int activated = pcap_activate(handle);
    // A positive answer is a warning: the capture runs.
    if (activated < 0) {
        std::string text = std::string("libpcap error: ") + pcap_geterr(handle);
        if (activated == PCAP_ERROR_PERM_DENIED) text += " (" + missing_right_hint() + ")";
        pcap_close(handle);
        return fail_line("activate", text, kExitActivate);
    }
    if (!filter.empty()) {
        bpf_program program{};
        if (pcap_compile(handle, &program, filter.c_str(), 1, 0) != 0 ||
            pcap_setfilter(handle, &program) != 0) {
            std::string text = std::string("libpcap error: ") + pcap_geterr(handle);
            pcap_freecode(&program);
            pcap_close(handle);
            return fail_line("filter", text, kExitFilter);
        }
        pcap_freecode(&program);
    }
    std::optional<pathlyra::platform::LinkType> link;
    if (records) {
        auto supported = pathlyra::platform::supported_link_type(pcap_datalink(handle));
        if (!supported) {
            pcap_close(handle);
            return fail_line("activate", supported.error(), kExitActivate);
        }
        link = *supported;
    }
    // The packet socket is open and filtered: nothing later needs the capture right.
    pathlyra::tools::drop_capabilities();
    if (!records) pathlyra::tools::end_when_reader_gone();
    g_handle = handle;
    struct sigaction action {};
    action.sa_handler = on_signal;
    sigaction(SIGTERM, &action, nullptr);
    sigaction(SIGINT, &action, nullptr);
    signal(SIGPIPE, SIG_IGN);  // a reader that went away ends the loop through the failed write
    if (link) {
        int result = stream_records(handle, *link, timeout_ms);
        g_handle = nullptr;
        pcap_close(handle);
        return result;
    }

    pcap_dumper_t* dumper = pcap_dump_fopen(handle, stdout);
    if (!dumper) return fail_line("open", std::string("libpcap error: ") + pcap_geterr(handle), kExitOpen);
    pcap_dump_flush(dumper);

    int result = 0;
    unsigned reported = 0;
    while (!g_stop) {
        int count = pcap_dispatch(handle, -1, write_packet, reinterpret_cast<u_char*>(dumper));
        if (count < 0) {
            if (count == PCAP_ERROR_BREAK) break;
            std::fprintf(stderr, "capture: libpcap error: %s\n", pcap_geterr(handle));
            result = 1;
            break;
        }
        if (count > 0 && pcap_dump_flush(dumper) != 0) break;
        if (drops) report_drops(handle, reported);
    }
    pcap_dump_flush(dumper);
    if (drops) report_drops(handle, reported);
    g_handle = nullptr;
    pcap_close(handle);
    return result;
}
