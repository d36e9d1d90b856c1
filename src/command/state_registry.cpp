/*
 * Keeps one shared state per C++ type, found by type or by unqualified name. A map holds the
 * states and a list holds names in order of registration; one mutex guards both, and they are
 * always changed together.
 */
#include "command/state_registry.hpp"

#include <cxxabi.h>

#include <algorithm>
#include <cstdlib>

namespace pathlyra::command {

// `pathlyra::RunSlot` becomes `RunSlot`. If demangling fails, the raw type name is used. The
// demangled buffer comes from malloc, hence std::free as the deleter.
std::string unqualified_type_name(const std::type_info& type) {
    int status = 0;
    std::unique_ptr<char, decltype(&std::free)> demangled(
        abi::__cxa_demangle(type.name(), nullptr, nullptr, &status), &std::free);
    std::string name = status == 0 && demangled ? demangled.get() : type.name();
    auto colon = name.rfind("::");
    return colon == std::string::npos ? name : name.substr(colon + 2);
}

void StateRegistry::add_erased(std::type_index type, std::string name, std::shared_ptr<void> state) {
    std::lock_guard lock(mutex_);
    bool named =
        std::any_of(order_.begin(), order_.end(), [&](const auto& entry) { return entry.first == name; });
    // Both checks come before either insertion, so a refused state leaves the registry unchanged.
    // Two types of one unqualified name in different namespaces also clash.
    if (states_.contains(type) || named) throw std::logic_error("state registered twice: " + name);
    states_.emplace(type, std::move(state));
    order_.emplace_back(std::move(name), type);
}

std::shared_ptr<void> StateRegistry::find_erased(std::type_index type) const {
    std::lock_guard lock(mutex_);
    auto it = states_.find(type);
    // The caller gets shared ownership, so a state in use survives clear().
    return it == states_.end() ? nullptr : it->second;
}

bool StateRegistry::contains_name(std::string_view unqualified_name) const {
    std::lock_guard lock(mutex_);
    return std::any_of(order_.begin(), order_.end(),
                       [&](const auto& entry) { return entry.first == unqualified_name; });
}

std::vector<std::string> StateRegistry::names_in_order() const {
    std::lock_guard lock(mutex_);
    std::vector<std::string> names;
    for (const auto& entry : order_) names.push_back(entry.first);
    return names;
}

void StateRegistry::clear() {
    std::vector<std::shared_ptr<void>> dropped;
    {
        std::lock_guard lock(mutex_);
        // The copies keep the states alive while the containers are emptied, so a lookup made
        // during destruction finds null.
        for (auto it = order_.rbegin(); it != order_.rend(); ++it) dropped.push_back(states_[it->second]);
        states_.clear();
        order_.clear();
    }
    // Destroyed outside the lock, newest first: a state's destructor may look up another one.
    while (!dropped.empty()) dropped.erase(dropped.begin());
}

}  // namespace pathlyra::command
