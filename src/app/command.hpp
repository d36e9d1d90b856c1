#pragma once
// What a command body sees: its parameters, already taken and checked by the dispatcher in the table's
// order, and the application handle through which it emits events. A body answers JSON text (the direct
// text path) or an error text.
#include <any>
#include <functional>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <typeindex>
#include <vector>

#include "core/event_bus.hpp"
#include "core/json/json.hpp"
#include "core/result.hpp"
#include "core/task_pool.hpp"

namespace pathlyra::app {

// A success value written as JSON text.
struct JsonText {
    std::string text;
};

inline JsonText null_answer() {
    return JsonText{"null"};
}
template <class T>
JsonText answer(const T& value) {
    return JsonText{json::to_text(value)};
}

class StateRegistry;

// The application handle: events, and the managed states for background work started by a body.
class AppHandle {
  public:
    AppHandle(EventBus& events, StateRegistry& states, TaskPool* tasks = nullptr)
        : events_(&events), states_(&states), tasks_(tasks) {}
    EventBus& events() const { return *events_; }
    StateRegistry& states() const { return *states_; }
    // The pool for background work a body starts (the process-wide one unless another was given).
    TaskPool& tasks() const { return tasks_ ? *tasks_ : shared_task_pool(); }

  private:
    EventBus* events_;
    StateRegistry* states_;
    TaskPool* tasks_;
};

namespace detail {
// "pathlyra::store::DataStoreState" -> "DataStoreState": the name the command table refers to a state by.
std::string unqualified_type_name(const std::type_info& type);
}  // namespace detail

// Managed states looked up by type. Registered once each at start-up and kept until the process ends.
// The command table names states by their unqualified type name, so that name must be unique too.
class StateRegistry {
  public:
    template <class S>
    void add(std::shared_ptr<S> state) {
        auto name = detail::unqualified_type_name(typeid(S));
        if (states_.contains(std::type_index(typeid(S))) || names_.contains(name)) {
            throw std::logic_error("state registered twice: " + name);
        }
        states_.emplace(std::type_index(typeid(S)), std::move(state));
        names_.emplace(name, order_.size());
        order_.push_back(name);
    }
    template <class S>
    std::shared_ptr<S> find() const {
        auto it = states_.find(std::type_index(typeid(S)));
        if (it == states_.end()) return nullptr;
        return std::static_pointer_cast<S>(it->second);
    }
    bool contains(std::type_index type) const { return states_.contains(type); }
    bool contains_name(std::string_view unqualified_name) const { return names_.contains(unqualified_name); }
    // Unqualified type names in the order of registration.
    const std::vector<std::string>& names_in_order() const { return order_; }

  private:
    std::map<std::type_index, std::shared_ptr<void>> states_;
    std::map<std::string, std::size_t, std::less<>> names_;
    std::vector<std::string> order_;
};

class CommandCall {
  public:
    CommandCall(AppHandle handle, json::Json arguments) : handle_(handle), arguments_(std::move(arguments)) {}

    const AppHandle& handle() const { return handle_; }

    // A managed state of the command's table row; the dispatcher has checked it is registered.
    template <class S>
    S& state() const {
        auto found = handle_.states().find<S>();
        if (!found) throw std::logic_error(std::string("state not registered: ") + typeid(S).name());
        return *found;
    }

    // An argument of the command's table row, decoded to T. The dispatcher has checked the key and the
    // JSON type; a body asking for another type is a programming error (thrown, answered as text).
    // Optional arguments are read as std::optional<T>: missing and null are absent.
    template <class T>
    T arg(std::string_view key) const {
        auto it = arguments_.find(key);
        const json::Json& value = it == arguments_.end() ? null_value() : *it;
        auto decoded = json::from_value<T>(value);
        if (!decoded) throw std::logic_error("argument " + std::string(key) + ": " + decoded.error());
        return std::move(*decoded);
    }

    const json::Json& arguments() const { return arguments_; }

  private:
    static const json::Json& null_value() {
        static const json::Json null;
        return null;
    }
    AppHandle handle_;
    json::Json arguments_;
};

using CommandBody = std::function<Result<JsonText>(CommandCall&)>;

// Decodes a record argument so that the dispatcher checks it in parameter order, before the body runs.
using RecordCheck = std::function<Status(const json::Json&)>;

template <class T>
RecordCheck check_record() {
    return [](const json::Json& value) -> Status {
        auto decoded = json::from_value<T>(value);
        if (!decoded) return fail(decoded.error());
        return {};
    };
}

}  // namespace pathlyra::app
