/*
 * Admits large argument texts under a shared byte budget and reduces an invocation's arguments to
 * the members a command asked for. The command's runner holds a Share while an Arguments is built
 * and decoded, then releases it, which lets the next reader in. A parsed value is used in place,
 * whereas a text is walked once and its wanted members are collected, with any fault recorded for
 * the caller to report.
 */
#include "command/arguments.hpp"

#include <malloc.h>

#include <algorithm>

#include "command/dispatch_texts.hpp"
#include "core/json/text_reader.hpp"
#include "core/text/excerpt.hpp"

namespace pathlyra::command {

void ArgumentBudget::Share::release() {
    if (!budget_) return;
    budget_->give_back(bytes_);
    // Cleared so that the destructor after an explicit release does not subtract the same bytes
    // twice.
    budget_ = nullptr;
}

ArgumentBudget::Share ArgumentBudget::take(std::size_t bytes) {
    // A request above the capacity would never fit and would block every later ticket, so it is
    // cut to the whole budget.
    bytes = std::min(bytes, capacity_);
    std::unique_lock lock(mutex_);
    const std::uint64_t ticket = next_ticket_++;
    // With 10 of 16 MiB used, a request for 8 waits, and a later one for 1 waits behind it
    // although it would fit.
    changed_.wait(lock, [&] { return serving_ == ticket && used_ + bytes <= capacity_; });
    used_ += bytes;
    ++serving_;
    lock.unlock();
    // Only the holder of the next ticket can go on, so waking a single waiter might wake the wrong
    // one.
    changed_.notify_all();
    return Share(this, bytes);
}

void ArgumentBudget::give_back(std::size_t bytes) {
    {
        std::lock_guard lock(mutex_);
        used_ -= bytes;
    }
    changed_.notify_all();
}

std::size_t ArgumentBudget::in_use() const {
    std::lock_guard lock(mutex_);
    return used_;
}

std::size_t ArgumentBudget::waiting() const {
    std::lock_guard lock(mutex_);
    return static_cast<std::size_t>(next_ticket_ - serving_);
}

ArgumentBudget& shared_argument_budget() {
    static ArgumentBudget budget(kMaxArgumentTextBytes);
    return budget;
}

void release_freed_memory() {
#ifdef __GLIBC__
    ::malloc_trim(0);
#endif
}

std::size_t argument_text_bytes(const InvokeArguments& given) {
    if (const auto* text = std::get_if<ArgumentsText>(&given)) return text->text.size();
    if (const auto* raw = std::get_if<RawBytes>(&given)) return raw->bytes.size();
    return 0;
}

namespace {

// Reads the text's wanted members in one pass, within the value budget of its size.
void read_text(Arguments& arguments, std::string_view text, const std::vector<std::string>& keys) {
    json::TextReader reader(text);
    reader.limit_values(argument_value_budget(text.size()));
    auto stop = [&](std::string fault) {
        arguments.too_many_values = reader.values_exhausted();
        arguments.fault = std::move(fault);
    };
    if (reader.peek() != '{') {
        // Another JSON value, or none at all: checked for its fault, never kept.
        Status read = reader.skip_value();
        if (read) read = reader.finish();
        return stop(read ? std::string(kNotAnObjectFault) : read.error());
    }
    arguments.parsed = json::Json::object();
    std::optional<std::string> fault_key;
    Status walked = json::walk_object(
        reader,
        [&](const std::string& key) -> Status {
            if (std::find(keys.begin(), keys.end(), key) == keys.end()) return reader.skip_value();
            const std::size_t start = reader.offset();
            json::Json value;
            if (auto read = reader.parse_value(value); !read) return read;
            // The second occurrence erased the stored text, so without this check a third would be
            // kept as if it were the first.
            if (arguments.repeated_keys.contains(key)) return {};
            if (arguments.member_texts.contains(key)) {
                arguments.repeated_keys.insert(key);
                arguments.member_texts.erase(key);
                arguments.parsed.erase(key);
                return {};
            }
            // This is a view into the given text, which must outlive the Arguments.
            arguments.member_texts.emplace(key, text.substr(start, reader.offset() - start));
            arguments.parsed[key] = std::move(value);
            return {};
        },
        fault_key);
    if (!walked) {
        if (fault_key) arguments.fault_key = text::echo_prefix(*fault_key);
        return stop(walked.error());
    }
    if (auto end = reader.finish(); !end) return stop(end.error());
    // Set only after the whole text was read, so a fault leaves it null.
    arguments.object = &arguments.parsed;
}

}  // namespace

Arguments::Arguments(const InvokeArguments& given, const std::vector<std::string>& keys) {
    // A command without arguments reads none.
    if (keys.empty()) return;
    if (const auto* value = std::get_if<json::Json>(&given)) {
        object = value;
    } else if (const auto* text = std::get_if<ArgumentsText>(&given)) {
        read_text(*this, text->text, keys);
        // A fault can follow members already stored, as in {"a":1,"b":} where a was kept before b
        // failed.
        if (!fault.empty()) {
            parsed = json::Json();
            member_texts.clear();
            repeated_keys.clear();
        }
    }
    if (!object && fault.empty())
        fault = kRawBytesFault;
    else if (object && !object->is_object())
        fault = kNotAnObjectFault, object = nullptr;
}

}  // namespace pathlyra::command
