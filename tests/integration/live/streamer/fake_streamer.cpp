// fake_streamer HOST TCP_PORT UDP_PORT SECONDS
// Connects a TCP socket and a UDP socket to HOST, prints "ready", waits for a line on standard input, then
// for SECONDS sends a 1000-byte TCP chunk and a 1000-byte RTP packet every 10 ms (skipping every 50th RTP
// sequence number), and exits. Both sockets take an ephemeral local port, as a real client's do.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

int connect_to(const char* host, int port, int type, int local_port = 0) {
    int fd = ::socket(AF_INET, type, 0);
    if (local_port) {
        sockaddr_in local{};
        local.sin_family = AF_INET;
        local.sin_port = htons(static_cast<std::uint16_t>(local_port));
        if (::bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0) std::perror("bind");
    }
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    ::inet_pton(AF_INET, host, &address.sin_addr);
    if (fd < 0 || ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        std::perror("connect");
        std::exit(1);
    }
    return fd;
}

int main(int argc, char** argv) {
    if (argc != 5) return 2;
    int tcp = connect_to(argv[1], std::atoi(argv[2]), SOCK_STREAM);
    int udp = connect_to(argv[1], std::atoi(argv[3]), SOCK_DGRAM);
    const int seconds = std::atoi(argv[4]);
    std::printf("ready\n");
    std::fflush(stdout);
    char line[16];
    if (!std::fgets(line, sizeof line, stdin)) return 3;
    std::string chunk(1000, 'v');
    unsigned char rtp[1000] = {0x80, 96};
    std::uint16_t seq = 0;
    auto next = std::chrono::steady_clock::now();
    auto end = next + std::chrono::seconds(seconds);
    while (std::chrono::steady_clock::now() < end) {
        ::send(tcp, chunk.data(), chunk.size(), 0);
        if (++seq % 50 == 0) ++seq;  // a lost packet
        rtp[2] = static_cast<unsigned char>(seq >> 8);
        rtp[3] = static_cast<unsigned char>(seq);
        ::send(udp, rtp, sizeof rtp, 0);
        next += std::chrono::milliseconds(10);
        std::this_thread::sleep_until(next);
    }
    ::shutdown(tcp, SHUT_WR);
    ::close(udp);
    return 0;
}
