#pragma once
// A netlink socket for one question at a time (rtnetlink, generic netlink), every wait bounded by a
// deadline, and the walking of the attributes of its answers.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/descriptor.hpp"

namespace pathlyra::platform::netlink {

using Bytes = std::vector<std::byte>;

// One message of an answer: its type and what follows its header.
struct Message {
    std::uint16_t type = 0;
    Bytes payload;
};

struct Attribute {
    std::uint16_t type = 0;  // nesting and byte-order flags removed
    std::span<const std::byte> payload;
};

// The attributes packed in `data` (rtattr and nlattr share one layout), in order; a truncated one ends
// the walk.
std::vector<Attribute> attributes_of(std::span<const std::byte> data);

template <class T>
std::optional<T> read_as(std::span<const std::byte> payload) {
    if (payload.size() < sizeof(T)) return std::nullopt;
    T value;
    std::memcpy(&value, payload.data(), sizeof(T));
    return value;
}
// A string attribute up to its terminating NUL.
std::string string_of(std::span<const std::byte> payload);

// A request: a header of `type` and `flags`, a fixed part, then attributes.
class RequestBuilder {
  public:
    RequestBuilder(std::uint16_t type, std::uint16_t flags);
    template <class T>
    RequestBuilder& fixed(const T& part) {
        append(&part, sizeof part);
        return *this;
    }
    RequestBuilder& attribute(std::uint16_t type, const void* data, std::size_t size);
    RequestBuilder& string_attribute(std::uint16_t type, std::string_view text);
    // The finished message with its length filled in.
    Bytes finish() const;

  private:
    void append(const void* data, std::size_t size);
    Bytes bytes_;
};

class Socket {
  public:
    // errno of the failure.
    static std::expected<Socket, int> open(int protocol);
    Socket(Socket&& other) noexcept = default;
    Socket& operator=(Socket&&) = delete;

    // Sends one request and gathers its answer: every message of a dump until its end, or the one reply.
    // The error is the errno the kernel answered, or ETIMEDOUT when `deadline` passed first.
    std::expected<std::vector<Message>, int> ask(Bytes request,
                                                 std::chrono::steady_clock::time_point deadline);

  private:
    explicit Socket(int fd) : fd_(fd) {}
    OwnedFd fd_;
    std::uint32_t sequence_ = 0;
};

}  // namespace pathlyra::platform::netlink
