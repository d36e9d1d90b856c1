#pragma once
// Typed command declarations. A subsystem's command file declares each command next to its body:
//
//   add(registry, "start_latency_test", Mode::async, handle(), state<DataStoreState>("dataStore"),
//       arg<std::vector<LatencySite>>("sites"), arg<std::optional<std::string>>("scene"),
//       &start_latency_test);
//
// The body takes the declared parameters in order (const Handle&, S&, T...) and answers Result<R> (R is
// written as JSON text; a ValueForm<T> in the value form) or Status (answered as null), or Kinded<R> /
// KindedStatus, whose error answers with its kind (core/error.hpp); the compiler checks it against the
// declaration.
// Arguments decode through the JSON codecs in declaration order and the first failure answers.
// Include this only in command files: it brings the whole codec.
#include <algorithm>
#include <cstddef>
#include <expected>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "command/arguments.hpp"
#include "command/dispatch_texts.hpp"
#include "command/registry.hpp"
#include "core/json/field_faults.hpp"
#include "core/json/json.hpp"
#include "core/text/excerpt.hpp"

namespace pathlyra::command {

struct HandleParam {};
template <class S>
struct StateParam {
    std::string_view name;
};
template <class T>
struct ArgParam {
    std::string_view key;
    std::size_t max_bytes = kSmallArgumentBytes;
};

inline HandleParam handle() {
    return {};
}
template <class S>
StateParam<S> state(std::string_view name) {
    return {name};
}
// An argument read from the arguments object under `key`. The command's argument text is at most the
// largest `max_bytes` of its arguments (none: kNoArgumentsBytes); only an argument that carries a report
// names a larger one (kReportArgumentBytes).
template <class T>
ArgParam<T> arg(std::string_view key, std::size_t max_bytes = kSmallArgumentBytes) {
    return {key, max_bytes};
}

// The contract's name of an argument type and its TypeScript type (records declared as interfaces).
template <class T>
struct TypeNames;

namespace detail {

template <class T>
inline constexpr bool is_optional = false;
template <class T>
inline constexpr bool is_optional<std::optional<T>> = true;

template <class T>
std::string ts_field_list(Registry& registry);

}  // namespace detail

template <class T>
requires std::same_as<T, std::string>
struct TypeNames<T> {
    static std::string contract() { return "string"; }
    static std::string ts(Registry&) { return "string"; }
};
template <>
struct TypeNames<bool> {
    static std::string contract() { return "bool"; }
    static std::string ts(Registry&) { return "boolean"; }
};
template <class Int>
requires(std::integral<Int> && !std::same_as<Int, bool> && !std::same_as<Int, char>) struct TypeNames<Int> {
    static std::string contract() { return std::string(json::detail::integer_name<Int>()); }
    static std::string ts(Registry&) { return "number"; }
};
template <std::floating_point F>
struct TypeNames<F> {
    static std::string contract() { return sizeof(F) == 4 ? "f32" : "f64"; }
    static std::string ts(Registry&) { return "number"; }
};
template <>
struct TypeNames<json::Json> {
    static std::string contract() { return "json"; }
    static std::string ts(Registry&) { return "unknown"; }
};
template <class T>
struct TypeNames<std::optional<T>> {
    static std::string contract() { return TypeNames<T>::contract() + "?"; }
    static std::string ts(Registry& registry) { return TypeNames<T>::ts(registry) + " | null"; }
};
template <class T>
struct TypeNames<std::vector<T>> {
    static std::string contract() { return TypeNames<T>::contract() + "[]"; }
    static std::string ts(Registry& registry) {
        std::string inner = TypeNames<T>::ts(registry);
        return inner.find(' ') == std::string::npos ? inner + "[]" : "(" + inner + ")[]";
    }
};
template <class V>
struct TypeNames<std::map<std::string, V>> {
    static std::string contract() { return "map<string," + TypeNames<V>::contract() + ">"; }
    static std::string ts(Registry& registry) { return "Record<string, " + TypeNames<V>::ts(registry) + ">"; }
};
template <class A, class B>
struct TypeNames<std::pair<A, B>> {
    static std::string contract() {
        return "(" + TypeNames<A>::contract() + "," + TypeNames<B>::contract() + ")";
    }
    static std::string ts(Registry& registry) {
        return "[" + TypeNames<A>::ts(registry) + ", " + TypeNames<B>::ts(registry) + "]";
    }
};
template <json::DeclaredEnum E>
struct TypeNames<E> {
    static std::string contract() { return std::string(json::enum_descriptor_of<E>.name); }
    // A union of the names' string literals.
    static std::string ts(Registry&) {
        std::string names;
        for (const auto& entry : json::enum_descriptor_of<E>.values)
            names += (names.empty() ? "\"" : " | \"") + std::string(entry.name) + "\"";
        return names;
    }
};
template <json::DeclaredRecord T>
struct TypeNames<T> {
    static std::string contract() { return std::string(json::descriptor_of<T>.name); }
    static std::string ts(Registry& registry) {
        std::string name(json::descriptor_of<T>.name);
        // Reserved before its fields are walked, so that a record holding itself ends.
        if (registry.reserve_ts_declaration(name))
            registry.set_ts_declaration(name, detail::ts_field_list<T>(registry));
        return name;
    }
};

namespace detail {

template <class T>
std::string ts_field_list(Registry& registry) {
    std::string body;
    json::for_each_field(json::descriptor_of<T>, [&](const auto& field) {
        using V = typename std::decay_t<decltype(field)>::value_type;
        std::string type;
        if constexpr (is_optional<V>)
            type = TypeNames<typename V::value_type>::ts(registry) + " | null";
        else
            type = TypeNames<V>::ts(registry);
        bool may_miss = field.presence != json::Presence::Required;
        body += "  " + std::string(field.key) + (may_miss ? "?: " : ": ") + type + ";\n";
        return true;
    });
    return body;
}

template <class T>
inline constexpr bool is_shaped = false;
template <class S>
inline constexpr bool is_shaped<ShapedJson<S>> = true;

// Any JSON value, the type the shapes build on.
inline constexpr std::string_view kJsonValueTs =
    "string | number | boolean | null | JsonValue[] | { [key: string]: JsonValue }";

template <class T>
inline constexpr bool is_value_form = false;
template <class T>
inline constexpr bool is_value_form<ValueForm<T>> = true;

// What a body answers: Result<R> or Status, or Kinded<R> or KindedStatus when an error may carry a kind.
template <class Answer>
struct AnswerTraits;
template <class R, class E>
struct AnswerTraits<std::expected<R, E>> {
    static CommandAnswer to_answer(std::expected<R, E>&& result) {
        if (!result) return fail(std::move(result.error()));
        if constexpr (std::is_same_v<R, JsonText>) {
            if (result->text.empty()) return null_answer();
            return std::move(*result);
        } else if constexpr (is_value_form<R>) {
            return JsonText{json::dump(json::to_value(result->value))};
        } else if constexpr (is_shaped<R>) {
            return JsonText{json::dump(result->value)};
        } else {
            return JsonText{json::to_text(*result)};
        }
    }
    static std::string ts(Registry& registry) {
        if constexpr (is_shaped<R>) {
            registry.set_ts_alias("JsonValue", std::string(kJsonValueTs));
            registry.set_ts_alias(std::string(R::shape_type::name), std::string(R::shape_type::ts));
            return std::string(R::shape_type::name);
        } else if constexpr (std::is_same_v<R, JsonText>) {
            return "unknown";
        } else if constexpr (is_value_form<R>) {
            return TypeNames<decltype(R::value)>::ts(registry);
        } else {
            return TypeNames<R>::ts(registry);
        }
    }
};
template <class E>
struct AnswerTraits<std::expected<void, E>> {
    static CommandAnswer to_answer(std::expected<void, E>&& result) {
        if (!result) return fail(std::move(result.error()));
        return null_answer();
    }
    static std::string ts(Registry&) { return "null"; }
};

// Takes one parameter; after the first failure the others are skipped.
struct Taking {
    std::string_view command;
    const Handle& handle;
    const Arguments& arguments;
    std::optional<std::string> error;
};

inline const Handle* take(Taking&, const HandleParam&) {
    return nullptr;
}

template <class S>
std::shared_ptr<S> take(Taking& taking, const StateParam<S>& param) {
    if (taking.error) return nullptr;
    auto found = taking.handle.states().template find<S>();
    if (!found)
        taking.error =
            state_not_registered_text(taking.command, unqualified_type_name(typeid(S)), param.name);
    return found;
}

// A member given twice inside an argument's text: the value the window's JSON kept is its last one, so the
// argument is read once more from its text, where the record readers see both.
template <class T>
std::optional<std::string> duplicate_member(const Arguments& arguments, std::string_view key,
                                            const json::Json& value) {
    if (!value.is_object() && !value.is_array()) return std::nullopt;
    auto text = arguments.member_texts.find(key);
    if (text == arguments.member_texts.end()) return std::nullopt;
    auto read = json::from_text<T>(text->second);
    if (read || !read.error().starts_with(json::kDuplicateFieldPrefix)) return std::nullopt;
    std::string fault = read.error();
    if (auto at = fault.rfind(" at line "); at != std::string::npos) fault.resize(at);
    return fault;
}

template <class T>
std::optional<T> take(Taking& taking, const ArgParam<T>& param) {
    if (taking.error) return std::nullopt;
    const json::Json* object = taking.arguments.object;
    if (!object) {
        taking.error =
            invalid_argument_text(taking.command, taking.arguments.fault_key.value_or(std::string(param.key)),
                                  taking.arguments.fault);
        return std::nullopt;
    }
    if (taking.arguments.repeated_keys.contains(param.key)) {
        taking.error =
            invalid_argument_text(taking.command, param.key, json::duplicate_field_text(param.key));
        return std::nullopt;
    }
    auto it = object->find(param.key);
    if (it == object->end()) {
        if constexpr (is_optional<T>) return T{};
        taking.error = missing_key_text(taking.command, param.key);
        return std::nullopt;
    }
    if constexpr (std::is_same_v<T, json::Json>) {
        // A free value keeps what its members say last, as the window's JSON does: it is not read again.
        // A value read from the text is the argument's alone (a key is taken once): it is moved, not copied,
        // so that a large payload is held once.
        if (object == &taking.arguments.parsed) return std::move(const_cast<json::Json&>(*it));
        return *it;
    } else {
        auto decoded = json::from_value<T>(*it);
        if (!decoded) {
            taking.error = invalid_argument_text(taking.command, param.key, decoded.error());
            return std::nullopt;
        }
        if (auto duplicate = duplicate_member<T>(taking.arguments, param.key, *it)) {
            taking.error = invalid_argument_text(taking.command, param.key, *duplicate);
            return std::nullopt;
        }
        return std::move(*decoded);
    }
}

// What the body receives for a taken parameter.
inline const Handle& hand_over(const Handle& handle, const Handle*) {
    return handle;
}
template <class S>
S& hand_over(const Handle&, const std::shared_ptr<S>& state) {
    return *state;
}
template <class T>
T&& hand_over(const Handle&, std::optional<T>& argument) {
    return std::move(*argument);
}

template <class P>
ParamInfo describe(Registry&, const HandleParam&) {
    return ParamInfo{ParamInfo::Kind::handle, "handle", {}, {}, false};
}
template <class P, class S>
ParamInfo describe(Registry&, const StateParam<S>& param) {
    return ParamInfo{
        ParamInfo::Kind::state, std::string(param.name), unqualified_type_name(typeid(S)), {}, false};
}
template <class P, class T>
ParamInfo describe(Registry& registry, const ArgParam<T>& param) {
    return ParamInfo{ParamInfo::Kind::argument, std::string(param.key), TypeNames<T>::contract(),
                     TypeNames<T>::ts(registry), is_optional<T>};
}

// The argument keys a command takes and the most text its arguments may be.
template <class P>
void note_argument(std::vector<std::string>&, std::size_t&, const P&) {}
template <class T>
void note_argument(std::vector<std::string>& keys, std::size_t& limit, const ArgParam<T>& param) {
    keys.emplace_back(param.key);
    limit = std::max(limit, param.max_bytes);
}

// A share of the argument budget for a text too large to read at once; none for a small one.
inline ArgumentBudget::Share budget_share(const InvokeArguments& arguments) {
    const auto* text = std::get_if<ArgumentsText>(&arguments);
    if (!text || text->text.size() <= kUnmeteredArgumentBytes) return {};
    return shared_argument_budget().take(text->text.size());
}

template <class Body, class... Params, std::size_t... I>
void add_command(Registry& registry, std::string_view name, Mode mode, Body body,
                 std::tuple<Params...> params, std::index_sequence<I...>) {
    using Taken = std::tuple<decltype(take(std::declval<Taking&>(), std::declval<const Params&>()))...>;
    using Answer = std::decay_t<decltype(std::invoke(
        std::declval<Body&>(),
        hand_over(std::declval<const Handle&>(), std::get<I>(std::declval<Taken&>()))...))>;
    CommandEntry entry;
    entry.name = std::string(name);
    entry.mode = mode;
    (entry.params.push_back(describe<Params>(registry, std::get<I>(params))), ...);
    entry.ts_answer = AnswerTraits<Answer>::ts(registry);
    std::vector<std::string> keys;
    std::size_t limit = 0;
    (note_argument(keys, limit, std::get<I>(params)), ...);
    entry.takes_arguments = !keys.empty();
    entry.argument_limit = keys.empty() ? kNoArgumentsBytes : limit;
    entry.run = [name = entry.name, body = std::move(body), params, keys = std::move(keys)](
                    const Handle& handle, const InvokeArguments& arguments) -> CommandAnswer {
        auto refuse = [](std::string text) {
            CommandAnswer refused = fail(std::move(text));
            refused.kind = std::string(kBadArgumentsKind);
            return refused;
        };
        ArgumentBudget::Share share = budget_share(arguments);
        // Last to go: after the values read from a large text are dropped, their memory is handed back.
        struct ReleaseAfter {
            bool large;
            ~ReleaseAfter() {
                if (large) release_freed_memory();
            }
        } release_after{share.bytes() > 0};
        Arguments taken_from(arguments, keys);
        if (taken_from.too_many_values)
            return refuse(too_many_values_text(name, argument_text_bytes(arguments)));
        Taking taking{name, handle, taken_from, std::nullopt};
        // Braced initialisation takes the parameters in declaration order; after the first failure the
        // others are skipped.
        Taken taken{take(taking, std::get<I>(params))...};
        // What was read is the body's now: the values it was decoded from go before the body runs.
        taken_from.parsed = json::Json();
        share.release();
        if (taking.error) return refuse(std::move(*taking.error));
        return AnswerTraits<Answer>::to_answer(std::invoke(body, hand_over(handle, std::get<I>(taken))...));
    };
    registry.add_command(std::move(entry));
}

}  // namespace detail

// add(registry, name, mode, parameters..., body).
template <class... Items>
void add(Registry& registry, std::string_view name, Mode mode, Items&&... items) {
    static_assert(sizeof...(Items) >= 1, "a command needs a body");
    auto all = std::forward_as_tuple(std::forward<Items>(items)...);
    constexpr std::size_t count = sizeof...(Items) - 1;
    auto body = std::get<count>(all);
    auto params = [&]<std::size_t... I>(std::index_sequence<I...>) {
        return std::make_tuple(std::get<I>(all)...);
    }
    (std::make_index_sequence<count>{});
    detail::add_command(registry, name, mode, std::move(body), std::move(params),
                        std::make_index_sequence<count>{});
}

// An event the core emits, with its payload type, for the interface's typed listeners.
template <class Payload>
void add_event(Registry& registry, std::string_view name) {
    registry.add_event(EventEntry{std::string(name), TypeNames<Payload>::ts(registry)});
}

}  // namespace pathlyra::command
