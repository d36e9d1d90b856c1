#pragma once
// A loopback server that answers with bytes a test writes itself, as no HTTP library would send them: heads
// of any size, or a head cut by a reset. Each connection carries one request: its head is read, the answer
// for its target is written, and then whatever the client still sends (a body nobody reads) is read until
// the client closes; an answer that ends in a reset closes at once, discarding the rest.
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace pathlyra::test_support {

class RawHttpServer {
  public:
    struct Answer {
        std::string bytes;
        bool reset = false;  // end with a reset instead of waiting for the client to close
    };
    // Called with the request's target ("/path?query") on the connection's own thread.
    using Responder = std::function<Answer(const std::string& target)>;

    explicit RawHttpServer(Responder responder) : responder_(std::move(responder)) {
        listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        ::bind(listener_, reinterpret_cast<sockaddr*>(&address), length);
        ::listen(listener_, 16);
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length);
        port = ntohs(address.sin_port);
        acceptor_ = std::thread([this] { accept_all(); });
    }
    ~RawHttpServer() {
        ::shutdown(listener_, SHUT_RDWR);
        acceptor_.join();
        {
            std::lock_guard lock(mutex_);
            stopping_ = true;
            for (int connection : open_) ::shutdown(connection, SHUT_RDWR);
        }
        for (auto& thread : threads_) thread.join();
        ::close(listener_);
    }

    std::string url(const std::string& path) const {
        return "http://127.0.0.1:" + std::to_string(port) + path;
    }

    int port = 0;

  private:
    void accept_all() {
        for (;;) {
            int connection = ::accept(listener_, nullptr, nullptr);
            if (connection < 0) return;
            std::lock_guard lock(mutex_);
            if (stopping_) {
                ::close(connection);
                return;
            }
            open_.push_back(connection);
            threads_.emplace_back([this, connection] { serve(connection); });
        }
    }

    void serve(int connection) {
        std::string received;
        char buffer[65536];
        while (received.find("\r\n\r\n") == std::string::npos) {
            ssize_t got = ::recv(connection, buffer, sizeof buffer, 0);
            if (got <= 0) return finish(connection);
            received.append(buffer, static_cast<std::size_t>(got));
        }
        auto start = received.find(' ') + 1;
        Answer answer = responder_(received.substr(start, received.find(' ', start) - start));
        for (std::size_t sent = 0; sent < answer.bytes.size();) {
            ssize_t put =
                ::send(connection, answer.bytes.data() + sent, answer.bytes.size() - sent, MSG_NOSIGNAL);
            if (put <= 0) break;
            sent += static_cast<std::size_t>(put);
        }
        if (answer.reset) {
            linger abort{1, 0};
            ::setsockopt(connection, SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
        } else {
            while (::recv(connection, buffer, sizeof buffer, 0) > 0) {
            }
        }
        finish(connection);
    }

    void finish(int connection) {
        std::lock_guard lock(mutex_);
        std::erase(open_, connection);
        ::close(connection);
    }

    Responder responder_;
    int listener_ = -1;
    std::thread acceptor_;
    std::mutex mutex_;
    bool stopping_ = false;
    std::vector<int> open_;
    std::vector<std::thread> threads_;
};

}  // namespace pathlyra::test_support
