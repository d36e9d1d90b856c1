#pragma once
// A payload that takes one of several record shapes: its interface type is the union of theirs.
#include <string>
#include <variant>

#include "command/declare.hpp"

namespace pathlyra::command {

template <class... Shapes>
struct TypeNames<std::variant<Shapes...>> {
    static std::string contract() {
        std::string names;
        ((names += (names.empty() ? "" : "|") + TypeNames<Shapes>::contract()), ...);
        return names;
    }
    static std::string ts(Registry& registry) {
        std::string names;
        ((names += (names.empty() ? "" : " | ") + TypeNames<Shapes>::ts(registry)), ...);
        return names;
    }
};

}  // namespace pathlyra::command
