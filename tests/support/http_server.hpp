#pragma once
// A cpp-httplib server on a free loopback port, served from its own thread for the life of the object.
#include <httplib.h>

#include <chrono>
#include <string>
#include <thread>

namespace pathlyra::test_support {

template <class ServerType = httplib::Server>
class LoopbackServer {
  public:
    template <class... Args>
    explicit LoopbackServer(Args&&... args) : server(std::forward<Args>(args)...) {}
    ~LoopbackServer() { stop(); }

    // Binds now (to `fixed_port`, or to a free one) so that the port is known; serves from its own thread.
    void start(const std::string& host = "127.0.0.1", int fixed_port = 0) {
        host_ = host;
        port = fixed_port > 0 && server.bind_to_port(host, fixed_port) ? fixed_port
                                                                       : server.bind_to_any_port(host);
        thread_ = std::thread([this] { server.listen_after_bind(); });
        while (!server.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    void stop() {
        if (thread_.joinable()) {
            server.stop();
            thread_.join();
        }
    }
    std::string url(const std::string& path, const std::string& scheme = "http") const {
        return scheme + "://" + host_ + ":" + std::to_string(port) + path;
    }

    ServerType server;
    int port = 0;

  private:
    std::string host_;
    std::thread thread_;
};

}  // namespace pathlyra::test_support
