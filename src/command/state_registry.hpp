#pragma once
// Managed states looked up by type. Each is added once by the subsystem that owns it (the history store's
// only once the store has opened) and kept until the core shuts down. Error texts name a state by its
// unqualified type name, so that name must be unique too.
#include <map>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <string_view>
#include <tuple>
#include <typeindex>
#include <typeinfo>
#include <vector>

#include "core/result.hpp"

namespace pathlyra::command {

// "pathlyra::store::DataStoreState" -> "DataStoreState".
std::string unqualified_type_name(const std::type_info& type);

class StateRegistry {
  public:
    template <class S>
    void add(std::shared_ptr<S> state) {
        add_erased(std::type_index(typeid(S)), unqualified_type_name(typeid(S)), std::move(state));
    }
    template <class S>
    std::shared_ptr<S> find() const {
        return std::static_pointer_cast<S>(find_erased(std::type_index(typeid(S))));
    }
    // The state, or "state Name is not registered" for a caller outside a command (a tool, a skill) that
    // cannot be refused before it runs, as a command is.
    template <class S>
    Result<std::shared_ptr<S>> require() const {
        if (auto found = find<S>()) return found;
        return fail("state " + unqualified_type_name(typeid(S)) + " is not registered");
    }
    // Every one of the states, or the text of the first one missing.
    template <class... S>
    Result<std::tuple<std::shared_ptr<S>...>> require_all() const {
        std::tuple<std::shared_ptr<S>...> found;
        std::string missing;
        auto take = [&]<class T>(std::shared_ptr<T>& slot) {
            if (!missing.empty()) return;
            if (auto state = require<T>())
                slot = *std::move(state);
            else
                missing = std::move(state.error());
        };
        std::apply([&](auto&... slot) { (take(slot), ...); }, found);
        if (!missing.empty()) return fail(std::move(missing));
        return found;
    }
    bool contains(std::type_index type) const { return find_erased(type) != nullptr; }
    bool contains_name(std::string_view unqualified_name) const;
    // Unqualified type names in the order of registration.
    std::vector<std::string> names_in_order() const;
    // Drops every state, newest first (the core's last step of shutting down).
    void clear();

  private:
    void add_erased(std::type_index type, std::string name, std::shared_ptr<void> state);
    std::shared_ptr<void> find_erased(std::type_index type) const;

    mutable std::mutex mutex_;
    std::map<std::type_index, std::shared_ptr<void>> states_;
    std::vector<std::pair<std::string, std::type_index>> order_;
};

}  // namespace pathlyra::command
