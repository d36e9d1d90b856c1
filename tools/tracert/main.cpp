// pathlyra-tracert [-d] [-h hops] [-w ms] [--] target
// Traces the route to an IPv4 target with ICMP echo requests of rising TTL, three per hop, and prints the
// console lines of the classic Windows trace tool in UTF-8, one line at a time, in hop order. The probes
// of several hops are out at once (trace_window.hpp), so silent hops cost one wait together. It opens an
// unprivileged ICMP datagram socket where net.ipv4.ping_group_range lets this user's group do so, else a raw
// socket, which needs cap_net_raw on this program; it gives up every capability once the socket is open.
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
#include "trace_window.hpp"

namespace {

using pathlyra::tracert::address_text;
using pathlyra::tracert::Options;
using pathlyra::tracert::ReplyKind;
using pathlyra::tracert::TraceWindow;
using Clock = std::chrono::steady_clock;

constexpr std::size_t kPayloadBytes = 32;

struct Reply {
    ReplyKind kind;
    in_addr from;
    std::uint16_t sequence;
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

    int fd() const { return fd_; }

    // Sends one echo request with the given TTL; false when the local stack refuses it (no route).
    bool send(const sockaddr_in& target, std::uint32_t ttl, std::uint16_t sequence) {
        int hops = static_cast<int>(ttl);
        if (::setsockopt(fd_, IPPROTO_IP, IP_TTL, &hops, sizeof hops) != 0) return false;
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
        // An answer of an earlier probe that is queued but not yet read is reported once by the next send
        // of a datagram socket; the probe itself did not go out, so it is sent again.
        for (int attempt = 0; attempt < 3; ++attempt)
            if (::sendto(fd_, packet, sizeof packet, 0, reinterpret_cast<const sockaddr*>(&target),
                         sizeof target) >= 0)
                return true;
        return false;
    }

    // Every answer waiting on the socket, handed to `take` without blocking.
    template <typename Take>
    void drain(Take&& take) {
        if (!raw_)
            while (auto reply = read_error_queue()) take(*reply);
        auto raw = [this](const unsigned char* buffer, std::size_t size, in_addr from) {
            return raw_reply(buffer, size, from);
        };
        while (auto reply = raw_ ? read_next(raw) : read_next(echo_reply)) take(*reply);
    }

  private:
    Prober(int fd, bool raw) : fd_(fd), raw_(raw), id_(static_cast<std::uint16_t>(::getpid())) {}

    // Whether a failed read leaves the socket empty. A datagram socket reports an unread answer's error
    // once, on the next read, and reads on normally after that.
    static bool drained(int& errors_seen) {
        return errno == EAGAIN || errno == EWOULDBLOCK || ++errors_seen > 4;
    }

    // The next answer on the socket that `parse` takes, skipping the rest; none once the socket is empty.
    template <typename Parse>
    std::optional<Reply> read_next(Parse&& parse) {
        for (int errors = 0;;) {
            unsigned char buffer[1500];
            sockaddr_in from{};
            socklen_t length = sizeof from;
            ssize_t got = ::recvfrom(fd_, buffer, sizeof buffer, MSG_DONTWAIT,
                                     reinterpret_cast<sockaddr*>(&from), &length);
            if (got < 0) {
                if (drained(errors)) return std::nullopt;
                continue;
            }
            if (auto reply = parse(buffer, static_cast<std::size_t>(got), from.sin_addr)) return reply;
        }
    }

    // A datagram socket hands over the ICMP message alone.
    static std::optional<Reply> echo_reply(const unsigned char* buffer, std::size_t size, in_addr from) {
        if (size < 8 || buffer[0] != ICMP_ECHOREPLY) return std::nullopt;
        return Reply{ReplyKind::Echo, from, read16(buffer + 6)};
    }

    std::optional<Reply> read_error_queue() {
        for (;;) {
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
            // The queued data is the echo request the answer quotes; without its sequence it names no probe.
            if (got < 8 || data[0] != ICMP_ECHO) continue;
            std::uint16_t sequence = read16(data + 6);
            for (cmsghdr* c = CMSG_FIRSTHDR(&message); c; c = CMSG_NXTHDR(&message, c)) {
                if (c->cmsg_level != SOL_IP || c->cmsg_type != IP_RECVERR) continue;
                sock_extended_err error;
                std::memcpy(&error, CMSG_DATA(c), sizeof error);
                if (error.ee_origin != SO_EE_ORIGIN_ICMP) continue;
                sockaddr_in offender;
                std::memcpy(&offender, SO_EE_OFFENDER(reinterpret_cast<sock_extended_err*>(CMSG_DATA(c))),
                            sizeof offender);
                if (error.ee_type == ICMP_TIME_EXCEEDED)
                    return Reply{ReplyKind::TimeExceeded, offender.sin_addr, sequence};
                if (error.ee_type == ICMP_DEST_UNREACH)
                    return Reply{ReplyKind::Unreachable, offender.sin_addr, sequence};
            }
        }
    }

    std::optional<Reply> raw_reply(const unsigned char* buffer, std::size_t size, in_addr from) const {
        if (size < 20) return std::nullopt;
        std::size_t header = static_cast<std::size_t>(buffer[0] & 0x0f) * 4;
        if (header < 20 || size < header + 8) return std::nullopt;
        const unsigned char* icmp = buffer + header;
        if (icmp[0] == ICMP_ECHOREPLY) {
            if (read16(icmp + 4) != id_) return std::nullopt;
            return Reply{ReplyKind::Echo, from, read16(icmp + 6)};
        }
        if (icmp[0] != ICMP_TIME_EXCEEDED && icmp[0] != ICMP_DEST_UNREACH) return std::nullopt;
        // The answer quotes our request: its IP header, then at least the first 8 bytes of the ICMP header.
        const unsigned char* inner = icmp + 8;
        if (size < header + 8 + 20) return std::nullopt;
        std::size_t inner_header = static_cast<std::size_t>(inner[0] & 0x0f) * 4;
        if (inner_header < 20 || size < header + 8 + inner_header + 8) return std::nullopt;
        const unsigned char* quoted = inner + inner_header;
        if (quoted[0] != ICMP_ECHO || read16(quoted + 4) != id_) return std::nullopt;
        return Reply{icmp[0] == ICMP_TIME_EXCEEDED ? ReplyKind::TimeExceeded : ReplyKind::Unreachable, from,
                     read16(quoted + 6)};
    }

    int fd_;
    bool raw_;
    std::uint16_t id_;
};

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

    TraceWindow window(options->max_hops, std::chrono::milliseconds(options->wait_ms));
    for (;;) {
        // Answers already in count before the waits that end at this moment.
        auto now = Clock::now();
        prober->drain(
            [&](const Reply& reply) { window.answer(reply.sequence, reply.kind, reply.from, Clock::now()); });
        for (const auto& line : window.take_lines(now)) std::printf("%s\n", line.text.c_str());
        if (window.finished()) break;
        // A probe the local stack refuses counts as lost once its wait has passed.
        while (auto probe = window.next_probe(Clock::now()))
            prober->send(target, probe->ttl, probe->sequence);
        auto due = window.next_due();
        auto left = due ? std::chrono::ceil<std::chrono::milliseconds>(*due - Clock::now()).count() : 10;
        pollfd watched{prober->fd(), POLLIN, 0};
        if (left > 0) ::poll(&watched, 1, static_cast<int>(left));
    }
    if (window.reached()) std::printf("\nTrace complete.\n");
    return 0;
}
