#pragma once
// Shared mutable state behind a mutex whose guard marks the lock poisoned when a section is left by an
// exception, so that later users learn that another task failed while holding it.
#include <exception>
#include <expected>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>

namespace pathlyra {

inline constexpr std::string_view kPoisonedLockText = "poisoned lock: another task failed inside";

template <class T>
class Guarded {
  public:
    class Guard {
      public:
        Guard(Guard&& other) noexcept
            : lock_(std::move(other.lock_)),
              owner_(std::exchange(other.owner_, nullptr)),
              exceptions_(other.exceptions_) {}
        Guard& operator=(Guard&&) = delete;
        ~Guard() {
            if (owner_ && std::uncaught_exceptions() > exceptions_) owner_->poisoned_ = true;
        }
        T& operator*() const { return owner_->value_; }
        T* operator->() const { return &owner_->value_; }

      private:
        friend class Guarded;
        explicit Guard(Guarded& owner)
            : lock_(owner.mutex_), owner_(&owner), exceptions_(std::uncaught_exceptions()) {}
        std::unique_lock<std::mutex> lock_;
        Guarded* owner_;
        int exceptions_;
    };

    Guarded() = default;
    template <class... Args>
    explicit Guarded(std::in_place_t, Args&&... args) : value_(std::forward<Args>(args)...) {}

    // The guard, or the poisoned-lock text when an earlier holder left by an exception.
    std::expected<Guard, std::string> lock() {
        Guard guard(*this);
        if (poisoned_) return std::unexpected(std::string(kPoisonedLockText));
        return guard;
    }

    // For states whose owners recover from a poisoned lock (they decide what the data is worth).
    Guard lock_ignoring_poison() { return Guard(*this); }

    bool poisoned() const {
        std::lock_guard lock(mutex_);
        return poisoned_;
    }

  private:
    mutable std::mutex mutex_;
    T value_{};
    bool poisoned_ = false;
};

}  // namespace pathlyra
