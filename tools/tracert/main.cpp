// pathlyra-tracert [-d] [-h hops] [-w ms] [--] target
// Traces the route to an IPv4 target with ICMP echo requests of rising TTL, three per hop, and prints the
// console lines of the classic Windows trace tool in UTF-8, one line at a time. It opens an unprivileged
// ICMP datagram socket where net.ipv4.ping_group_range lets this user's group do so, else a raw socket,
// which needs cap_net_raw on this program; it gives up every capability once the socket is open.
#include <arpa/inet.h>
#include <linux/errqueue.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/ip.h>
#include <netinet/ip_icmp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "common/helper_process.hpp"
#include "options.hpp"

namespace {

using pathlyra::tracert::Options;
using Clock = std::chrono::steady_clock;

constexpr int kProbesPerHop = 3;
constexpr std::size_t kPayloadBytes = 32;

enum class ReplyKind { Echo, TimeExceeded, Unreachable };

struct Reply {
    ReplyKind kind;
    in_addr from;
    double rtt_ms;
};

// Exit codes: 1 a target that does not resolve, 2 a usage error, 3 no right to send ICMP.
constexpr int kExitUsage = 2;
constexpr int kExitNoIcmpRight = 3;

int usage() {
    std::fputs("usage: pathlyra-tracert [-d] [-h maximum_hops] [-w timeout_ms] [--] target_name\n", stderr);
    return kExitUsage;
}

std::string self_path() {
    char buffer[4096];
    ssize_t length = ::readlink("/proc/self/exe", buffer, sizeof buffer - 1);
    return length > 0 ? std::string(buffer, static_cast<std::size_t>(length))
                      : std::string("pathlyra-tracert");
}

std::string ping_group_range() {
    std::ifstream file("/proc/sys/net/ipv4/ping_group_range");
    std::string low, high;
    if (!(file >> low >> high)) return "unreadable";
    return low + " " + high;
}

std::uint16_t checksum(const unsigned char* bytes, std::size_t size) {
    std::uint32_t sum = 0;
    for (std::size_t i = 0; i + 1 < size; i += 2)
        sum += static_cast<std::uint32_t>(bytes[i] << 8 | bytes[i + 1]);
    if (size % 2) sum += static_cast<std::uint32_t>(bytes[size - 1] << 8);
    while (sum >> 16) sum = (sum & 0xffff) + (sum >> 16);
    return htons(static_cast<std::uint16_t>(~sum));
}

std::uint16_t read16(const unsigned char* at) {
    return static_cast<std::uint16_t>(at[0] << 8 | at[1]);
}

class Prober {
  public:
    // The socket, or none after the reason was printed.
    static std::optional<Prober> open() {
        int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, IPPROTO_ICMP);
        if (fd >= 0) {
            int on = 1;
            // Time-exceeded and unreachable answers of a datagram socket arrive on its error queue.
            if (::setsockopt(fd, SOL_IP, IP_RECVERR, &on, sizeof on) == 0) return Prober(fd, false);
            ::close(fd);
        }
        int datagram_error = errno;
        fd = ::socket(AF_INET, SOCK_RAW | SOCK_CLOEXEC, IPPROTO_ICMP);
        if (fd >= 0) return Prober(fd, true);
        int raw_error = errno;
        // One line: the core shows it to the staff member after its own words for the missing right.
        std::fprintf(
            stderr,
            "本用户的组不在 net.ipv4.ping_group_range（当前 \"%s\"，%s）内，本工具也没有 cap_net_raw（%s）。"
            "请运行 sudo sysctl -w net.ipv4.ping_group_range=\"0 2147483647\"，"
            "或 sudo setcap cap_net_raw+ep %s\n",
            ping_group_range().c_str(), std::strerror(datagram_error), std::strerror(raw_error),
            self_path().c_str());
        return std::nullopt;
    }

    Prober(Prober&& other) noexcept : fd_(other.fd_), raw_(other.raw_), id_(other.id_) { other.fd_ = -1; }
    ~Prober() {
        if (fd_ >= 0) ::close(fd_);
    }

    // One echo request with the given TTL and its answer, or none within the wait.
    std::optional<Reply> probe(const sockaddr_in& target, int ttl, std::uint16_t sequence, int wait_ms) {
        if (::setsockopt(fd_, IPPROTO_IP, IP_TTL, &ttl, sizeof ttl) != 0) return std::nullopt;
        unsigned char packet[8 + kPayloadBytes]{};
        packet[0] = ICMP_ECHO;
        packet[4] = static_cast<unsigned char>(id_ >> 8);
        packet[5] = static_cast<unsigned char>(id_);
        packet[6] = static_cast<unsigned char>(sequence >> 8);
        packet[7] = static_cast<unsigned char>(sequence);
        for (std::size_t i = 0; i < kPayloadBytes; ++i)
            packet[8 + i] = static_cast<unsigned char>('a' + i % 23);
        if (raw_) {
            std::uint16_t sum = checksum(packet, sizeof packet);
            std::memcpy(packet + 2, &sum, 2);
        }
        auto sent = Clock::now();
        if (::sendto(fd_, packet, sizeof packet, 0, reinterpret_cast<const sockaddr*>(&target),
                     sizeof target) < 0) {
            // A send the local stack refuses (no route) counts as a lost probe, after its wait.
            wait_quietly(sent, wait_ms);
            return std::nullopt;
        }
        auto deadline = sent + std::chrono::milliseconds(wait_ms);
        for (;;) {
            auto now = Clock::now();
            if (now >= deadline) return std::nullopt;
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now).count() + 1;
            pollfd watched{fd_, POLLIN, 0};
            int ready = ::poll(&watched, 1, static_cast<int>(left));
            if (ready < 0 && errno != EINTR) return std::nullopt;
            if (ready <= 0) continue;
            std::optional<Reply> reply;
            if (watched.revents & POLLERR)
                reply = read_error_queue(sequence);
            else if (watched.revents & POLLIN)
                reply = raw_ ? read_raw(sequence) : read_echo(sequence);
            if (reply) {
                reply->rtt_ms = std::chrono::duration<double, std::milli>(Clock::now() - sent).count();
                return reply;
            }
        }
    }

  private:
    Prober(int fd, bool raw) : fd_(fd), raw_(raw), id_(static_cast<std::uint16_t>(::getpid())) {}

    static void wait_quietly(Clock::time_point from, int wait_ms) {
        auto until = from + std::chrono::milliseconds(wait_ms);
        while (Clock::now() < until) ::usleep(10000);
    }

    std::optional<Reply> read_echo(std::uint16_t sequence) {
        unsigned char buffer[512];
        sockaddr_in from{};
        socklen_t length = sizeof from;
        ssize_t got =
            ::recvfrom(fd_, buffer, sizeof buffer, MSG_DONTWAIT, reinterpret_cast<sockaddr*>(&from), &length);
        if (got < 8 || buffer[0] != ICMP_ECHOREPLY || read16(buffer + 6) != sequence) return std::nullopt;
        return Reply{ReplyKind::Echo, from.sin_addr, 0};
    }

    std::optional<Reply> read_error_queue(std::uint16_t sequence) {
        unsigned char data[512];
        unsigned char control[512];
        sockaddr_in target{};
        iovec io{data, sizeof data};
        msghdr message{};
        message.msg_name = &target;
        message.msg_namelen = sizeof target;
        message.msg_iov = &io;
        message.msg_iovlen = 1;
        message.msg_control = control;
        message.msg_controllen = sizeof control;
        ssize_t got = ::recvmsg(fd_, &message, MSG_ERRQUEUE | MSG_DONTWAIT);
        if (got < 0) return std::nullopt;
        // The queued data is the echo request the answer quotes; a short quote is taken as ours.
        if (got >= 8 && (data[0] != ICMP_ECHO || read16(data + 6) != sequence)) return std::nullopt;
        for (cmsghdr* c = CMSG_FIRSTHDR(&message); c; c = CMSG_NXTHDR(&message, c)) {
            if (c->cmsg_level != SOL_IP || c->cmsg_type != IP_RECVERR) continue;
            sock_extended_err error;
            std::memcpy(&error, CMSG_DATA(c), sizeof error);
            if (error.ee_origin != SO_EE_ORIGIN_ICMP) continue;
            sockaddr_in offender;
            std::memcpy(&offender, SO_EE_OFFENDER(reinterpret_cast<sock_extended_err*>(CMSG_DATA(c))),
                        sizeof offender);
            if (error.ee_type == ICMP_TIME_EXCEEDED)
                return Reply{ReplyKind::TimeExceeded, offender.sin_addr, 0};
            if (error.ee_type == ICMP_DEST_UNREACH)
                return Reply{ReplyKind::Unreachable, offender.sin_addr, 0};
        }
        return std::nullopt;
    }

    std::optional<Reply> read_raw(std::uint16_t sequence) {
        unsigned char buffer[1500];
        sockaddr_in from{};
        socklen_t length = sizeof from;
        ssize_t got =
            ::recvfrom(fd_, buffer, sizeof buffer, MSG_DONTWAIT, reinterpret_cast<sockaddr*>(&from), &length);
        if (got < 20) return std::nullopt;
        auto size = static_cast<std::size_t>(got);
        std::size_t header = static_cast<std::size_t>(buffer[0] & 0x0f) * 4;
        if (header < 20 || size < header + 8) return std::nullopt;
        const unsigned char* icmp = buffer + header;
        if (icmp[0] == ICMP_ECHOREPLY) {
            if (read16(icmp + 4) != id_ || read16(icmp + 6) != sequence) return std::nullopt;
            return Reply{ReplyKind::Echo, from.sin_addr, 0};
        }
        if (icmp[0] != ICMP_TIME_EXCEEDED && icmp[0] != ICMP_DEST_UNREACH) return std::nullopt;
        // The answer quotes our request: its IP header, then at least the first 8 bytes of the ICMP header.
        const unsigned char* inner = icmp + 8;
        if (size < header + 8 + 20) return std::nullopt;
        std::size_t inner_header = static_cast<std::size_t>(inner[0] & 0x0f) * 4;
        if (inner_header < 20 || size < header + 8 + inner_header + 8) return std::nullopt;
        const unsigned char* quoted = inner + inner_header;
        if (quoted[0] != ICMP_ECHO || read16(quoted + 4) != id_ || read16(quoted + 6) != sequence)
            return std::nullopt;
        return Reply{icmp[0] == ICMP_TIME_EXCEEDED ? ReplyKind::TimeExceeded : ReplyKind::Unreachable,
                     from.sin_addr, 0};
    }

    int fd_;
    bool raw_;
    std::uint16_t id_;
};

std::string time_column(const std::optional<Reply>& reply) {
    char text[32];
    if (!reply) return "     *   ";
    if (reply->rtt_ms < 1.0) return "    <1 ms";
    std::snprintf(text, sizeof text, "%6lld ms", static_cast<long long>(reply->rtt_ms));
    return text;
}

std::string address_text(in_addr address) {
    char text[INET_ADDRSTRLEN];
    return ::inet_ntop(AF_INET, &address, text, sizeof text) ? text : "?";
}

}  // namespace

int main(int argc, char** argv) {
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    std::vector<std::string_view> arguments(argv + 1, argv + argc);
    auto options = pathlyra::tracert::parse_options(arguments);
    if (!options) return usage();
    pathlyra::tools::end_when_reader_gone();

    auto prober = Prober::open();
    pathlyra::tools::drop_capabilities();
    if (!prober) return kExitNoIcmpRight;

    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_RAW;
    addrinfo* found = nullptr;
    if (::getaddrinfo(options->target.c_str(), nullptr, &hints, &found) != 0 || !found) {
        std::printf("Unable to resolve target system name %s.\n", options->target.c_str());
        return 1;
    }
    sockaddr_in target{};
    std::memcpy(&target, found->ai_addr, sizeof target);
    ::freeaddrinfo(found);
    std::string target_address = address_text(target.sin_addr);

    if (target_address == options->target)
        std::printf("\nTracing route to %s over a maximum of %u hops\n\n", target_address.c_str(),
                    options->max_hops);
    else
        std::printf("\nTracing route to %s [%s]\nover a maximum of %u hops:\n\n", options->target.c_str(),
                    target_address.c_str(), options->max_hops);

    std::uint16_t sequence = 0;
    bool reached = false;
    for (std::uint32_t ttl = 1; ttl <= options->max_hops && !reached; ++ttl) {
        std::string line;
        char hop[16];
        std::snprintf(hop, sizeof hop, "%3u", ttl);
        line += hop;
        std::optional<in_addr> answered_by;
        bool unreachable = false;
        for (int k = 0; k < kProbesPerHop; ++k) {
            auto reply =
                prober->probe(target, static_cast<int>(ttl), ++sequence, static_cast<int>(options->wait_ms));
            if (reply) {
                answered_by = reply->from;
                reached = reached || reply->kind == ReplyKind::Echo;
                unreachable = unreachable || reply->kind == ReplyKind::Unreachable;
            }
            if (reply && reply->kind == ReplyKind::Unreachable) break;
            line += time_column(reply);
        }
        if (unreachable) {
            std::printf("%s  %s  reports: Destination host unreachable.\n", hop,
                        address_text(*answered_by).c_str());
            break;
        }
        line += answered_by ? "  " + address_text(*answered_by) : std::string("  Request timed out.");
        std::printf("%s\n", line.c_str());
    }
    if (reached) std::printf("\nTrace complete.\n");
    return 0;
}
