#pragma once
// A bounded broadcast channel: every receiver sees every value sent after it subscribed. Sending never
// waits; a receiver that falls more than `capacity` values behind loses the oldest and is told it lagged
// on its next receive. A value sent while nobody listens is dropped. The channel closes for its
// receivers when the last sender is gone (or when a sender closes it outright).
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <variant>

namespace pathlyra {

template <class T>
class BroadcastChannel {
    struct Shared {
        std::mutex mutex;
        std::condition_variable changed;
        std::deque<T> values;
        std::uint64_t first_sequence = 0;  // sequence number of values.front()
        std::size_t capacity = 0;
        std::size_t senders = 0;
        std::size_t receivers = 0;
        bool closed = false;
    };

  public:
    struct Lagged {
        std::uint64_t missed = 0;
    };
    struct Closed {};
    struct Empty {};
    using Received = std::variant<T, Lagged, Closed, Empty>;

    class Receiver {
      public:
        Receiver(const Receiver&) = delete;
        Receiver& operator=(const Receiver&) = delete;
        Receiver(Receiver&& other) noexcept : shared_(std::move(other.shared_)), next_(other.next_) {}
        ~Receiver() {
            if (!shared_) return;
            std::lock_guard lock(shared_->mutex);
            --shared_->receivers;
        }

        // The next value, a lag notice, Closed, or Empty when nothing came before `deadline`.
        Received receive_until(std::chrono::steady_clock::time_point deadline) {
            std::unique_lock lock(shared_->mutex);
            for (;;) {
                if (next_ < shared_->first_sequence) {
                    Lagged lag{shared_->first_sequence - next_};
                    next_ = shared_->first_sequence;
                    return lag;
                }
                std::uint64_t end = shared_->first_sequence + shared_->values.size();
                if (next_ < end)
                    return shared_->values[static_cast<std::size_t>(next_++ - shared_->first_sequence)];
                if (shared_->closed || shared_->senders == 0) return Closed{};
                if (shared_->changed.wait_until(lock, deadline) == std::cv_status::timeout &&
                    next_ == shared_->first_sequence + shared_->values.size() && !shared_->closed &&
                    shared_->senders != 0)
                    return Empty{};
            }
        }
        Received try_receive() { return receive_until(std::chrono::steady_clock::time_point::min()); }

      private:
        friend class BroadcastChannel;
        explicit Receiver(std::shared_ptr<Shared> shared) : shared_(std::move(shared)) {
            next_ = shared_->first_sequence + shared_->values.size();
            ++shared_->receivers;
        }
        std::shared_ptr<Shared> shared_;
        std::uint64_t next_ = 0;
    };

    class Sender {
      public:
        Sender(const Sender& other) : shared_(other.shared_) {
            std::lock_guard lock(shared_->mutex);
            ++shared_->senders;
        }
        Sender& operator=(const Sender&) = delete;
        Sender(Sender&& other) noexcept : shared_(std::move(other.shared_)) {}
        ~Sender() {
            if (!shared_) return;
            {
                std::lock_guard lock(shared_->mutex);
                --shared_->senders;
            }
            shared_->changed.notify_all();
        }

        // False when nobody listened and the value was dropped.
        bool send(T value) {
            {
                std::lock_guard lock(shared_->mutex);
                if (shared_->receivers == 0 || shared_->closed) return false;
                shared_->values.push_back(std::move(value));
                if (shared_->values.size() > shared_->capacity) {
                    shared_->values.pop_front();
                    ++shared_->first_sequence;
                }
            }
            shared_->changed.notify_all();
            return true;
        }
        // Closes the channel for every receiver now, whatever other senders remain.
        void close() {
            {
                std::lock_guard lock(shared_->mutex);
                shared_->closed = true;
            }
            shared_->changed.notify_all();
        }
        Receiver subscribe() const {
            std::lock_guard lock(shared_->mutex);
            return Receiver(shared_);
        }

      private:
        friend class BroadcastChannel;
        explicit Sender(std::shared_ptr<Shared> shared) : shared_(std::move(shared)) { ++shared_->senders; }
        std::shared_ptr<Shared> shared_;
    };

    static Sender create(std::size_t capacity) {
        auto shared = std::make_shared<Shared>();
        shared->capacity = capacity == 0 ? 1 : capacity;
        return Sender(std::move(shared));
    }
};

}  // namespace pathlyra
