#pragma once
// The queue from the capture thread (its one sender) to the snapshot poll (its one receiver at a time):
// bounded, first in first out, and a send never waits. A full queue drops the packet and counts it; a
// closed queue refuses every send.
#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "core/net/ip_address.hpp"

namespace pathlyra::live {

// The first captured bytes of a UDP payload, at most 16, kept without an allocation.
struct PayloadHead {
    std::array<std::uint8_t, 16> bytes{};
    std::uint8_t size = 0;
};

// One IPv4 or IPv6 packet carrying TCP or UDP, in host order.
struct CapturedPacket {
    std::uint64_t timestamp_us = 0;
    IpAddress src_ip;
    IpAddress dst_ip;
    std::uint16_t src_port = 0;
    std::uint16_t dst_port = 0;
    bool is_tcp = false;
    std::uint32_t wire_len = 0;
    std::uint16_t ip_len = 0;
    std::uint8_t ip_header_len = 0;
    std::optional<std::uint32_t> tcp_payload_len;
    std::optional<std::uint32_t> tcp_seq;
    std::optional<std::uint32_t> tcp_ack;
    std::optional<std::uint8_t> tcp_header_len;
    std::optional<std::uint8_t> tcp_flags;
    // UDP: the first captured payload bytes, at most 16.
    std::optional<PayloadHead> udp_payload_head;
};

class PacketQueue {
  public:
    // Room for this many packets: about ten seconds of a busy 1080p upload and its acknowledgements.
    static constexpr std::size_t kDefaultCapacity = 1 << 16;

    explicit PacketQueue(std::size_t capacity = kDefaultCapacity) : slots_(round_up(capacity)) {}

    // False when the receiver is closed or the queue is full (then counted as a drop).
    bool send(CapturedPacket packet) {
        if (closed_.load(std::memory_order_acquire)) return false;
        auto tail = tail_.load(std::memory_order_relaxed);
        if (tail - head_.load(std::memory_order_acquire) >= slots_.size()) {
            dropped_.fetch_add(1, std::memory_order_relaxed);
            return false;
        }
        slots_[tail & (slots_.size() - 1)] = std::move(packet);
        tail_.store(tail + 1, std::memory_order_release);
        return true;
    }
    // The next packet without waiting; none when the queue is empty.
    std::optional<CapturedPacket> try_receive() {
        auto head = head_.load(std::memory_order_relaxed);
        if (head == tail_.load(std::memory_order_acquire)) return std::nullopt;
        CapturedPacket packet = std::move(slots_[head & (slots_.size() - 1)]);
        head_.store(head + 1, std::memory_order_release);
        return packet;
    }
    void close() { closed_.store(true, std::memory_order_release); }
    bool closed() const { return closed_.load(std::memory_order_acquire); }
    // Packets refused because the queue was full.
    std::uint64_t dropped() const { return dropped_.load(std::memory_order_relaxed); }

  private:
    static std::size_t round_up(std::size_t capacity) {
        std::size_t size = 1;
        while (size < capacity) size <<= 1;
        return size;
    }
    std::vector<CapturedPacket> slots_;
    alignas(64) std::atomic<std::uint64_t> head_{0};
    alignas(64) std::atomic<std::uint64_t> tail_{0};
    std::atomic<bool> closed_{false};
    std::atomic<std::uint64_t> dropped_{0};
};

}  // namespace pathlyra::live
