/*
 * Runs the UDP socket class over real loopback traffic, with a raw socket of the test as the far
 * end. One test sends from the class and has the raw socket report payload, TTL and source port;
 * another sends the other way and polls until the datagram is there. The last one compares the
 * error texts for a port already taken and a TTL that is refused.
 */
#include "platform/udp_socket.hpp"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <optional>
#include <vector>

namespace {

using namespace pathlyra;
using namespace std::chrono_literals;

// A plain socket of the test's own on 127.0.0.1, to stand on the other end and look at what arrives.
struct Peer {
    int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    std::uint16_t port = 0;
    Peer() {
        // The zeroed address asks for port 0, so the kernel picks a free one at bind; getsockname
        // reads it back and therefore has to come after.
        sockaddr_in local{};
        local.sin_family = AF_INET;
        local.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof local;
        // Turns on the control message that carries the TTL of an arriving datagram. Without it
        // receive() would find none and leave ttl at -1.
        int on = 1;
        ::setsockopt(fd, IPPROTO_IP, IP_RECVTTL, &on, sizeof on);
        ::bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local);
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &length);
        port = ntohs(local.sin_port);
    }
    ~Peer() { ::close(fd); }

    // The bytes of the next datagram, the TTL it arrived with and its sender's port.
    struct Heard {
        std::vector<std::uint8_t> bytes;
        int ttl = -1;
        std::uint16_t from_port = 0;
    };
    // Blocks until a datagram comes, as the socket is in blocking mode with no time limit.
    Heard receive() {
        Heard heard;
        heard.bytes.resize(2048);
        sockaddr_in from{};
        iovec part{heard.bytes.data(), heard.bytes.size()};
        // CMSG_FIRSTHDR reads these bytes as a cmsghdr, so they need its alignment.
        alignas(cmsghdr) char control[64];
        msghdr message{};
        message.msg_name = &from;
        message.msg_namelen = sizeof from;
        message.msg_iov = &part;
        message.msg_iovlen = 1;
        message.msg_control = control;
        message.msg_controllen = sizeof control;
        ssize_t got = ::recvmsg(fd, &message, 0);
        // Cuts the buffer from 2048 to what arrived; a failed call leaves it empty.
        heard.bytes.resize(got < 0 ? 0 : static_cast<std::size_t>(got));
        for (cmsghdr* c = CMSG_FIRSTHDR(&message); c; c = CMSG_NXTHDR(&message, c))
            if (c->cmsg_level == IPPROTO_IP && c->cmsg_type == IP_TTL)
                std::memcpy(&heard.ttl, CMSG_DATA(c), sizeof(int));
        heard.from_port = ntohs(from.sin_port);
        return heard;
    }
    void send(std::uint16_t to_port, std::string_view bytes) {
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        to.sin_port = htons(to_port);
        ::sendto(fd, bytes.data(), bytes.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
    }
};

// The first port from 40000 up that nothing holds.
std::pair<platform::UdpSocket, std::uint16_t> bound_socket() {
    // The port is returned beside the socket because the tests send to it or compare it with what
    // the other end saw.
    for (std::uint16_t port = 40000;; ++port)
        if (auto socket = platform::UdpSocket::bind_ipv4(port)) return {std::move(*socket), port};
}

const IpAddress kLoopback = IpAddress::v4(127, 0, 0, 1);

TEST(UdpSocket, SendsWithTheTtlItWasGivenFromItsOwnPort) {
    auto [socket, port] = bound_socket();
    Peer peer;
    const std::vector<std::uint8_t> payload = {'P', 'L', 'Y', 'R', 0, 1};
    // Two values on one socket show that a later set_ttl replaces the earlier one. No router lies
    // between the ends, so the TTL arrives as it was sent.
    for (std::uint32_t ttl : {3u, 64u}) {
        ASSERT_TRUE(socket.set_ttl(ttl));
        socket.send_to(kLoopback, peer.port, payload);
        auto heard = peer.receive();
        EXPECT_EQ(heard.bytes, payload);
        EXPECT_EQ(heard.ttl, static_cast<int>(ttl));
        EXPECT_EQ(heard.from_port, port);
    }
}

TEST(UdpSocket, ReceivesWithoutBlockingAndNamesTheSender) {
    auto [socket, port] = bound_socket();
    std::array<std::uint8_t, 16> buffer{};
    EXPECT_FALSE(socket.try_receive(buffer));  // nothing waits: answers at once
    Peer peer;
    peer.send(port, "echo");
    // The loop tries first, then waits up to 1 s and tries again, so a wait that ends with nothing
    // to read only costs another round.
    std::optional<platform::UdpDatagram> got;
    while (!(got = socket.try_receive(buffer))) socket.wait_readable(1000ms);
    EXPECT_EQ(got->size, 4u);
    EXPECT_EQ(std::string(buffer.begin(), buffer.begin() + 4), "echo");
    EXPECT_EQ(got->from, kLoopback);
    EXPECT_EQ(got->from_port, peer.port);
    // The datagram was used up by the call that returned it.
    EXPECT_FALSE(socket.try_receive(buffer));
}

TEST(UdpSocket, FailuresCarryTheSystemsReason) {
    auto [socket, port] = bound_socket();
    // The first socket is still alive here and holds the port.
    auto second = platform::UdpSocket::bind_ipv4(port);
    ASSERT_FALSE(second);
    EXPECT_EQ(second.error(), std::strerror(EADDRINUSE));
    // Linux takes no IP_TTL of 0; the smallest is 1.
    auto zero = socket.set_ttl(0);
    ASSERT_FALSE(zero);
    EXPECT_EQ(zero.error(), std::strerror(EINVAL));
}

}  // namespace
