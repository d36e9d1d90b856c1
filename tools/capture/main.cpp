// pathlyra-capture --device NAME [--snaplen N] [--timeout-ms N] [--filter TEXT] [--immediate]
// [--report-drops]
//   Streams the device's packets to standard output as a pcap savefile, flushed after every batch the
//   kernel hands over. Before the first byte, a failure is one line on standard error, "open: …",
//   "activate: …" or "filter: …", with exit code 10, 11 or 12. With --report-drops, a line "dropped N" on
//   standard error whenever the count of packets the kernel dropped for want of buffer space has grown.
//   Once the capture is open it gives up its capabilities, and it ends at once when the reader of its
//   output is gone, even while no packet comes.
// pathlyra-capture --check
//   Exit code 0 when this program may open raw packet sockets, else 3 with the reason on standard error.
#include <pcap/pcap.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>
#include <linux/if_ether.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "common/helper_process.hpp"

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
    return length > 0 ? std::string(buffer, static_cast<std::size_t>(length)) : std::string("pathlyra-capture");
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

}  // namespace

int main(int argc, char** argv) {
    std::string device;
    std::string filter;
    int snaplen = 160;
    int timeout_ms = 100;
    bool check = false;
    bool immediate = false;
    bool drops = false;
    for (int i = 1; i < argc; ++i) {
        std::string_view option = argv[i];
        auto value = [&]() -> const char* {
            if (i + 1 >= argc) {
                std::fprintf(stderr, "missing value after %s\n", argv[i]);
                std::exit(kExitUsage);
            }
            return argv[++i];
        };
        if (option == "--check") check = true;
        else if (option == "--device") device = value();
        else if (option == "--filter") filter = value();
        else if (option == "--snaplen") snaplen = std::atoi(value());
        else if (option == "--timeout-ms") timeout_ms = std::atoi(value());
        else if (option == "--immediate") immediate = true;
        else if (option == "--report-drops")
            drops = true;
        else {
            std::fprintf(stderr, "unknown option %s\n", argv[i]);
            return kExitUsage;
        }
    }
    if (check) return check_right();
    if (device.empty()) {
        std::fprintf(stderr,
                     "usage: pathlyra-capture --device NAME [--snaplen N] [--timeout-ms N] [--filter TEXT] "
                     "[--immediate] [--report-drops]\n");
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
        if (pcap_compile(handle, &program, filter.c_str(), 1, 0) != 0 || pcap_setfilter(handle, &program) != 0) {
            std::string text = std::string("libpcap error: ") + pcap_geterr(handle);
            pcap_freecode(&program);
            pcap_close(handle);
            return fail_line("filter", text, kExitFilter);
        }
        pcap_freecode(&program);
    }
    // The packet socket is open and filtered: nothing later needs the capture right.
    pathlyra::tools::drop_capabilities();
    pathlyra::tools::end_when_reader_gone();

    pcap_dumper_t* dumper = pcap_dump_fopen(handle, stdout);
    if (!dumper) return fail_line("open", std::string("libpcap error: ") + pcap_geterr(handle), kExitOpen);
    pcap_dump_flush(dumper);

    g_handle = handle;
    struct sigaction action{};
    action.sa_handler = on_signal;
    sigaction(SIGTERM, &action, nullptr);
    sigaction(SIGINT, &action, nullptr);
    signal(SIGPIPE, SIG_IGN);  // a reader that went away ends the loop through the failed flush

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
