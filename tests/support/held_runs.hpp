#pragma once
// Runs that last long on loopback, for tests that end a front end while one goes: a latency test of 50
// pings by a stand-in ping that waits, a trace by a stand-in tool that waits, a route probe whose port takes
// the probes without answering, a speed test against a server that accepts and never answers, and a live
// capture on the loopback device. Every process of the front end carries a marker in its environment, so what
// it leaves behind is found.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "core/json/json.hpp"
#include "core/json/text_writer.hpp"
#include "support/temp_dir.hpp"

namespace pathlyra::test_support {

struct HeldRunKind {
    std::string name;
    std::string command;
    json::Json args;
    // A process of the run whose command line holds this shows it going (empty: the servers tell).
    std::string process;
};

struct MarkedProcess {
    pid_t pid;
    std::string command;
};

class HeldRuns {
  public:
    HeldRuns()
        : marker_("PATHLYRA_HELD_RUN=" + std::to_string(::getpid()) + "-" +
                  std::to_string(std::random_device()())) {
        tcp_ = listener(SOCK_STREAM, tcp_port_);
        udp_ = listener(SOCK_DGRAM, udp_port_);
        serving_ = std::thread([this] { serve(); });
        // The trace tool's and ping's stand-ins wait as the tools do for an answer that does not come
        // (loopback answers too fast to catch a run under way); the capture helper is the built one.
        for (const auto& [name, script] :
             {std::pair<std::string, std::string>{"pathlyra-tracert", "sleep 61\n"},
              {"ping", "sleep 62\n"}}) {
            std::ofstream(tools_.path() / name) << "#!/bin/sh\n" << script;
            std::filesystem::permissions(tools_.path() / name, std::filesystem::perms::owner_all);
        }
        std::filesystem::create_symlink(std::filesystem::path(PATHLYRA_PROGRAM_DIR) / "pathlyra-capture",
                                        tools_.path() / "pathlyra-capture");
    }
    ~HeldRuns() {
        stopping_ = true;
        serving_.join();
        for (int fd : held_) ::close(fd);
        ::close(tcp_);
        ::close(udp_);
    }

    std::vector<HeldRunKind> kinds() const {
        const std::string speed_url = "http://127.0.0.1:" + std::to_string(tcp_port_) + "/file";
        return {
            {"latency",
             "start_latency_test",
             {{"sites", json::Json::array({{{"name", "本机"}, {"url", "127.0.0.1"}}})},
              {"requestCount", 50},
              {"timeoutSecs", 30}},
             "sleep 62"},
            {"trace",
             "start_route_trace",
             {{"target", "127.0.0.1"}, {"maxHops", 30}, {"timeoutMs", 1000}},
             "sleep 61"},
            {"probe",
             "start_route_probe",
             {{"target", "127.0.0.1"}, {"destPort", udp_port_}},
             "pathlyra-capture"},
            {"speed", "start_speed_test", {{"downloadUrl", speed_url}, {"uploadUrl", speed_url}}, ""},
            {"capture", "start_live_capture", {{"interface", "lo"}}, "pathlyra-capture"},
        };
    }

    // The folder of helper tools the front end is started with, and the PATH it runs with (ping is looked
    // up there).
    std::filesystem::path tool_folder() const { return tools_.path(); }
    std::string path_variable() const {
        const char* path = std::getenv("PATH");
        return tools_.path().string() + ":" + (path ? path : "/usr/bin:/bin");
    }
    // "NAME=VALUE", put into the front end's environment.
    const std::string& marker() const { return marker_; }
    // What the front end's environment gets: the marker, and PATH.
    std::map<std::string, std::string> environment() const {
        return {{marker_.substr(0, marker_.find('=')), marker_.substr(marker_.find('=') + 1)},
                {"PATH", path_variable()}};
    }

    // Every live process that carries the marker.
    std::vector<MarkedProcess> marked() const {
        std::vector<MarkedProcess> found;
        std::error_code error;
        for (std::filesystem::directory_iterator entry("/proc", error), end; !error && entry != end;
             entry.increment(error)) {
            const std::string name = entry->path().filename().string();
            if (!std::all_of(name.begin(), name.end(), ::isdigit)) continue;
            std::string stat = read_file(entry->path() / "stat");
            auto close = stat.rfind(')');
            if (close == std::string::npos || close + 2 >= stat.size() || stat[close + 2] == 'Z') continue;
            std::istringstream entries(read_file(entry->path() / "environ"));
            bool ours = false;
            for (std::string item; !ours && std::getline(entries, item, '\0');) ours = item == marker_;
            if (!ours) continue;
            std::string command = read_file(entry->path() / "cmdline");
            std::replace(command.begin(), command.end(), '\0', ' ');
            found.push_back({static_cast<pid_t>(std::stoi(name)), command});
        }
        return found;
    }
    bool running(const std::string& needle) const {
        auto all = marked();
        return std::any_of(all.begin(), all.end(), [&](const MarkedProcess& p) {
            return p.command.find(needle) != std::string::npos;
        });
    }

    // Waits until the run of `kind` is under way: its process runs, and what it sends has arrived.
    bool wait_going(const HeldRunKind& kind, std::chrono::seconds limit) const {
        auto deadline = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < deadline) {
            bool going = kind.process.empty() || running(kind.process);
            if (kind.name == "probe") going = going && datagrams_ > 0;
            if (kind.name == "speed") going = accepted_ > 0;
            if (going) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return false;
    }

    // The helpers and children of the run still alive: the processes a stop must end with the front end.
    std::vector<MarkedProcess> run_leftovers() const {
        std::vector<MarkedProcess> left;
        for (const auto& process : marked())
            for (const char* name : {"pathlyra-tracert", "sleep 6", "pathlyra-capture"})
                if (process.command.find(name) != std::string::npos) {
                    left.push_back(process);
                    break;
                }
        return left;
    }

  private:
    static int listener(int type, int& port) {
        int fd = ::socket(AF_INET, type | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
        if (type == SOCK_STREAM) ::listen(fd, 64);
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
        port = ntohs(address.sin_port);
        return fd;
    }

    // Accepts and holds every connection without a word; takes every datagram without an answer.
    void serve() {
        while (!stopping_) {
            pollfd watched[2]{{tcp_, POLLIN, 0}, {udp_, POLLIN, 0}};
            if (::poll(watched, 2, 50) <= 0) continue;
            if (watched[0].revents & POLLIN) {
                int fd = ::accept4(tcp_, nullptr, nullptr, SOCK_CLOEXEC);
                if (fd >= 0) {
                    held_.push_back(fd);
                    ++accepted_;
                }
            }
            if (watched[1].revents & POLLIN) {
                char buffer[2048];
                if (::recv(udp_, buffer, sizeof buffer, MSG_DONTWAIT) >= 0) ++datagrams_;
            }
        }
    }

    TempDir tools_;
    std::string marker_;
    int tcp_ = -1, udp_ = -1;
    int tcp_port_ = 0, udp_port_ = 0;
    std::atomic<bool> stopping_{false};
    std::atomic<int> accepted_{0}, datagrams_{0};
    std::vector<int> held_;
    std::thread serving_;
};

}  // namespace pathlyra::test_support
