#pragma once
// An invocation's arguments as a command's parameters are taken from them, and the one budget within which
// large argument texts are read.
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "command/registry.hpp"
#include "core/json/value.hpp"

namespace pathlyra::command {

// Bytes of argument text being read at once, shared by every invocation: a reader waits, in arrival order,
// until its bytes fit.
class ArgumentBudget {
  public:
    explicit ArgumentBudget(std::size_t capacity) : capacity_(capacity) {}
    ArgumentBudget(const ArgumentBudget&) = delete;
    ArgumentBudget& operator=(const ArgumentBudget&) = delete;

    // Bytes held until it is released or dropped.
    class Share {
      public:
        Share() = default;
        Share(Share&& other) noexcept : budget_(other.budget_), bytes_(other.bytes_) {
            other.budget_ = nullptr;
        }
        Share& operator=(Share&&) = delete;
        ~Share() { release(); }
        void release();
        std::size_t bytes() const { return budget_ ? bytes_ : 0; }

      private:
        friend class ArgumentBudget;
        Share(ArgumentBudget* budget, std::size_t bytes) : budget_(budget), bytes_(bytes) {}
        ArgumentBudget* budget_ = nullptr;
        std::size_t bytes_ = 0;
    };

    // Waits until `bytes` (at most the whole budget) are free and every earlier reader was let in.
    Share take(std::size_t bytes);
    std::size_t in_use() const;
    // Readers waiting for their bytes.
    std::size_t waiting() const;

  private:
    void give_back(std::size_t bytes);

    const std::size_t capacity_;
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::size_t used_ = 0;
    std::uint64_t next_ticket_ = 0;
    std::uint64_t serving_ = 0;
};

// The budget every argument text above kUnmeteredArgumentBytes is read within.
ArgumentBudget& shared_argument_budget();

// Hands the memory a large argument's values left free back to the system. The pool's threads each
// allocate from an arena of their own, which would otherwise keep what each of them once read.
void release_freed_memory();

// The bytes of text the arguments came with: an argument text or raw bytes; none for a parsed value.
std::size_t argument_text_bytes(const InvokeArguments& given);

// The arguments of a command that takes the argument `keys`. Given as text, only the members of those keys
// are read into values; every other member is checked and skipped, building nothing.
struct Arguments {
    json::Json parsed;                   // the wanted members, when they came as text; a json::Json
                                         // argument is moved out of it
    const json::Json* object = nullptr;  // null when they are not a JSON object at all
    std::string fault;                   // why not: raw bytes, another JSON value, or the text's own fault
    // The member whose value holds the text's fault, named in the error in place of the first parameter.
    std::optional<std::string> fault_key;
    // The text holds more values than its size carries: the whole invocation is refused.
    bool too_many_values = false;
    // The exact text of each wanted member, when the arguments came as text; a key given twice is left out.
    std::map<std::string, std::string_view, std::less<>> member_texts;
    // Wanted keys the text gives more than once: such an argument is refused, as a record's field is, rather
    // than read as whichever value the window's JSON kept.
    std::set<std::string, std::less<>> repeated_keys;

    Arguments(const InvokeArguments& given, const std::vector<std::string>& keys);
    Arguments(const Arguments&) = delete;  // `object` may point into `parsed`
    Arguments& operator=(const Arguments&) = delete;
};

}  // namespace pathlyra::command
