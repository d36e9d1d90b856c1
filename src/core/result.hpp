#pragma once
// "Value or error text": the return type of every fallible operation of the core.
#include <expected>
#include <string>

namespace pathlyra {

template <class T>
using Result = std::expected<T, std::string>;
using Status = std::expected<void, std::string>;

inline std::unexpected<std::string> fail(std::string text) {
    return std::unexpected(std::move(text));
}

}  // namespace pathlyra
