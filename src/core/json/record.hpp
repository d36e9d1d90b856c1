#pragma once
// Record declarations: one declaration per record type gives its readers (object and positional array
// forms, second keys, required / optional / empty-when-missing members) and its writers on both paths.
//
//   struct PlanTask { std::string type; std::string reason; Json params; std::uint32_t estimatedSeconds; };
//   constexpr auto json_record(std::type_identity<PlanTask>) {
//       using namespace pathlyra::json;
//       return record<PlanTask>("PlanTask", field("type", &PlanTask::type), ...,
//                               field("estimatedSeconds",
//                               &PlanTask::estimatedSeconds).also("estimated_seconds"));
//   }
//
// The declaration is found by argument-dependent lookup, so it lives beside the struct in its namespace.
#include <array>
#include <cstddef>
#include <optional>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>

namespace pathlyra::json {

enum class Presence {
    Required,          // missing: "missing field `key`"
    Optional,          // std::optional member: missing or null reads as absent
    EmptyWhenMissing,  // missing reads as the empty value; null is still a wrong type
};

template <class T>
inline constexpr bool is_optional_v = false;
template <class T>
inline constexpr bool is_optional_v<std::optional<T>> = true;

template <class Owner, class T>
struct Field {
    using owner_type = Owner;
    using value_type = T;

    std::string_view key;
    T Owner::*member;
    std::string_view second_key{};
    Presence presence = Presence::Required;
    bool omit_when_absent = false;

    // A second key accepted when reading; giving both keys is a duplicate.
    constexpr Field also(std::string_view alternative) const {
        Field copy = *this;
        copy.second_key = alternative;
        return copy;
    }
    constexpr Field empty_when_missing() const {
        Field copy = *this;
        copy.presence = Presence::EmptyWhenMissing;
        return copy;
    }
    // An absent optional member is left out of written objects instead of being written as null.
    constexpr Field omitted_when_absent() const {
        static_assert(is_optional_v<T>, "only optional members can be omitted");
        Field copy = *this;
        copy.omit_when_absent = true;
        return copy;
    }

    constexpr bool matches(std::string_view name) const {
        return name == key || (!second_key.empty() && name == second_key);
    }
};

template <class Owner, class T>
constexpr Field<Owner, T> field(std::string_view key, T Owner::*member) {
    return Field<Owner, T>{
        key, member, {}, is_optional_v<T> ? Presence::Optional : Presence::Required, false};
}

template <class T, class... Fields>
struct RecordDescriptor {
    std::string_view name;
    std::tuple<Fields...> fields;
    static constexpr std::size_t size = sizeof...(Fields);
    // A value of the wrong kind is refused as expecting "struct Name with N elements" (not "struct Name").
    bool counted_in_type_errors = false;

    constexpr RecordDescriptor with_count_in_type_errors() const {
        RecordDescriptor copy = *this;
        copy.counted_in_type_errors = true;
        return copy;
    }
};

template <class T, class... Fields>
constexpr RecordDescriptor<T, Fields...> record(std::string_view name, Fields... fields) {
    static_assert((std::is_same_v<typename Fields::owner_type, T> && ...), "a field of another record");
    return RecordDescriptor<T, Fields...>{name, std::tuple<Fields...>{fields...}};
}

template <class T>
concept DeclaredRecord = requires {
    json_record(std::type_identity<T>{});
};

template <DeclaredRecord T>
inline constexpr auto descriptor_of = json_record(std::type_identity<T>{});

// Enumerations travel as one of their names, declared beside the enum like a record:
//
//   constexpr auto json_enum(std::type_identity<ProbePolicy>) {
//       using enum ProbePolicy;
//       return pathlyra::json::enumeration<ProbePolicy>("ProbePolicy", {{none, "none"}, {smart, "smart"}});
//   }
template <class E>
struct EnumName {
    E value;
    std::string_view name;
};

template <class E, std::size_t N>
struct EnumDescriptor {
    std::string_view name;
    std::array<EnumName<E>, N> values;

    constexpr std::string_view name_of(E value) const {
        for (const auto& entry : values)
            if (entry.value == value) return entry.name;
        return {};
    }
    constexpr std::optional<E> value_of(std::string_view text) const {
        for (const auto& entry : values)
            if (entry.name == text) return entry.value;
        return std::nullopt;
    }
};

template <class E, std::size_t N>
constexpr EnumDescriptor<E, N> enumeration(std::string_view name, const EnumName<E> (&values)[N]) {
    EnumDescriptor<E, N> descriptor{name, {}};
    for (std::size_t i = 0; i < N; ++i) descriptor.values[i] = values[i];
    return descriptor;
}

template <class E>
concept DeclaredEnum = std::is_enum_v<E> && requires {
    json_enum(std::type_identity<E>{});
};

template <DeclaredEnum E>
inline constexpr auto enum_descriptor_of = json_enum(std::type_identity<E>{});

// Calls visit(field) for each field in order until visit returns false; returns whether all passed.
template <class Descriptor, class Visit>
constexpr bool for_each_field(const Descriptor& descriptor, Visit&& visit) {
    return std::apply([&](const auto&... fields) { return (visit(fields) && ...); }, descriptor.fields);
}

// Calls visit(field) for the field at a run-time index.
template <class Descriptor, class Visit>
constexpr void visit_field(const Descriptor& descriptor, std::size_t index, Visit&& visit) {
    std::size_t position = 0;
    std::apply(
        [&](const auto&... fields) { (void)((position++ == index ? (visit(fields), true) : false) || ...); },
        descriptor.fields);
}

}  // namespace pathlyra::json
