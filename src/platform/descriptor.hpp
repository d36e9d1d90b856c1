#pragma once
// The one owner of a system file descriptor in the platform layer.
#include <utility>

namespace pathlyra::platform {

// A file descriptor closed with its owner.
struct OwnedFd {
    int fd = -1;
    OwnedFd() = default;
    explicit OwnedFd(int value) : fd(value) {}
    OwnedFd(OwnedFd&& other) noexcept : fd(std::exchange(other.fd, -1)) {}
    OwnedFd& operator=(OwnedFd&& other) noexcept {
        reset();
        fd = std::exchange(other.fd, -1);
        return *this;
    }
    OwnedFd(const OwnedFd&) = delete;
    OwnedFd& operator=(const OwnedFd&) = delete;
    ~OwnedFd() { reset(); }
    void reset();
    int release() { return std::exchange(fd, -1); }
    // Closes now, so that a failing close is seen: the system's error number, or 0.
    int close();
};

}  // namespace pathlyra::platform
