/*
 * Converts C++ values to and from JSON by picking a codec at compile time from the type.
 * Containers, pairs, optionals and records hand each part to that part's own codec, so one call on
 * an outer record walks the whole tree. A typed read first checks the kind of the input, words a
 * mismatch with expecting(), and passes the first failure up unchanged. Targets are filled as the
 * input is read, so after a failed read they may hold part of it. Records and enums take their
 * keys and names from declared descriptors.
 */
#pragma once
// Encoding and decoding of member types: a Codec<T> writes T as text and as a JSON value, and reads it
// from a TextReader (errors carry the position) or from a JSON value (errors carry none).
#include <array>
#include <cmath>
#include <concepts>
#include <cstdint>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/json/field_faults.hpp"
#include "core/json/record.hpp"
#include "core/json/text_reader.hpp"
#include "core/json/text_writer.hpp"
#include "core/json/value.hpp"
#include "core/result.hpp"
#include "core/text/excerpt.hpp"

namespace pathlyra::json {

// Declared but not defined, so a member type without a specialization stops the build instead of
// getting some default encoding.
template <class T>
struct Codec;

namespace detail {

// Counterpart of reader.invalid_type for values that are already parsed; both end in the codec's
// expecting() text.
inline std::string invalid_type(const Json& found, std::string_view expecting) {
    return "invalid type: " + describe_value(found) + ", expected " + std::string(expecting);
}

// These names reach error texts through Codec<Int>::expecting(), so a std::uint8_t member reports
// "expected u8".
template <class Int>
constexpr std::string_view integer_name() {
    if constexpr (std::is_same_v<Int, std::uint8_t>)
        return "u8";
    else if constexpr (std::is_same_v<Int, std::uint16_t>)
        return "u16";
    else if constexpr (std::is_same_v<Int, std::uint32_t>)
        return "u32";
    else if constexpr (std::is_same_v<Int, std::uint64_t>)
        return "u64";
    else if constexpr (std::is_same_v<Int, std::int8_t>)
        return "i8";
    else if constexpr (std::is_same_v<Int, std::int16_t>)
        return "i16";
    else if constexpr (std::is_same_v<Int, std::int32_t>)
        return "i32";
    else
        return "i64";
}

// std::in_range compares by mathematical value, without the usual sign conversions: -1 does not
// fit u64, and 200 does not fit i8.
template <class Int>
bool fits(std::int64_t value) {
    return std::in_range<Int>(value);
}
// The separate unsigned overload keeps values above INT64_MAX intact; passed as a signed 64-bit
// number they would turn negative before the comparison.
template <class Int>
bool fits(std::uint64_t value) {
    return std::in_range<Int>(value);
}

}  // namespace detail

template <>
struct Codec<std::string> {
    static std::string expecting() { return "a string"; }
    static void write(TextWriter& writer, const std::string& value) { writer.string(value); }
    static Json to_value(const std::string& value) { return value; }
    static Status read(TextReader& reader, std::string& out) {
        // Looking at the first character before reading lets a wrong kind of value be reported as
        // a type mismatch that names what was expected.
        if (reader.peek() != '"') return fail(reader.invalid_type(expecting()));
        return reader.read_string(out);
    }
    static Status read(const Json& value, std::string& out) {
        // The check has to come before get_ref, which throws on any other kind of value, while
        // callers expect a Status.
        if (!value.is_string()) return fail(detail::invalid_type(value, expecting()));
        out = value.get_ref<const std::string&>();
        return {};
    }
};

template <>
struct Codec<bool> {
    static std::string expecting() { return "a boolean"; }
    static void write(TextWriter& writer, bool value) { writer.boolean(value); }
    static Json to_value(bool value) { return value; }
    static Status read(TextReader& reader, bool& out) {
        int c = reader.peek();
        // The first letter only settles that a boolean was meant; the word itself is left to
        // read_bool.
        if (c != 't' && c != 'f') return fail(reader.invalid_type(expecting()));
        return reader.read_bool(out);
    }
    static Status read(const Json& value, bool& out) {
        if (!value.is_boolean()) return fail(detail::invalid_type(value, expecting()));
        out = value.get<bool>();
        return {};
    }
};

// bool has its own codec and char is kept from being treated as a number. std::int8_t and
// std::uint8_t are distinct from char and are accepted here.
template <class Int>
requires(std::integral<Int> && !std::same_as<Int, bool> && !std::same_as<Int, char>) struct Codec<Int> {
    static std::string expecting() { return std::string(detail::integer_name<Int>()); }
    static void write(TextWriter& writer, Int value) {
        // Chosen by signedness so that an unsigned value above INT64_MAX never passes through a
        // signed type.
        if constexpr (std::is_signed_v<Int>)
            writer.integer(value);
        else
            writer.unsigned_integer(value);
    }
    static Json to_value(Int value) { return value; }

    static Status read(TextReader& reader, Int& out) {
        int c = reader.peek();
        // A number starts with a minus sign or a digit, so a quoted "5" is refused as a type
        // mismatch and is not converted.
        if (c != '-' && !(c >= '0' && c <= '9')) return fail(reader.invalid_type(expecting()));
        NumberToken number;
        if (auto read = reader.read_number(number); !read) return read;
        // Negative numbers are taken as signed, others as unsigned 64-bit (plain values: gcc 12 misreads two
        // optionals here as maybe uninitialised).
        std::int64_t wide_signed = 0;
        std::uint64_t wide_unsigned = 0;
        // Stays false when the number does not fit the 64-bit type chosen by its sign, for example
        // -9223372036854775809, one below the smallest signed value.
        bool wide = false;
        if (number.negative) {
            if (auto value = number.as_signed()) wide_signed = *value, wide = true;
        } else if (auto value = number.as_unsigned()) {
            wide_unsigned = *value, wide = true;
        }
        // Two failures are worded apart. A fraction such as 1.5, or a whole number too large for
        // 64 bits, is an invalid type; 300 for a u8 passes this test and is refused by the range
        // check below as an invalid value.
        if (!number.integral || !wide) {
            // Beyond 64 bits an integer is only representable as a double, as any reader would take it.
            auto as_double = number.as_double();
            std::string found = number.integral && as_double
                                    ? "floating point `" + format_double_quoted(*as_double) + "`"
                                    : number.describe();
            return fail(reader.error("invalid type: " + found + ", expected " + expecting()));
        }
        // Only the variable that matches the sign was filled; the other still holds 0, which would
        // fit every type and hide an overflow.
        bool in_range = number.negative ? detail::fits<Int>(wide_signed) : detail::fits<Int>(wide_unsigned);
        if (!in_range) {
            return fail(reader.error("invalid value: " + number.describe() + ", expected " + expecting()));
        }
        // The range check has passed, so the narrowing cast keeps the value.
        out = number.negative ? static_cast<Int>(wide_signed) : static_cast<Int>(wide_unsigned);
        return {};
    }

    static Status read(const Json& value, Int& out) {
        // is_number_integer holds for signed and unsigned values alike, but not for one stored as
        // floating point, so a parsed 1.0 is refused even though it is whole.
        if (!value.is_number_integer()) return fail(detail::invalid_type(value, expecting()));
        // The value is fetched in the signedness it is stored with. Fetching 18446744073709551615
        // as signed would give -1, which would then wrongly fit an i8.
        bool in_range = value.is_number_unsigned() ? detail::fits<Int>(value.get<std::uint64_t>())
                                                   : detail::fits<Int>(value.get<std::int64_t>());
        if (!in_range) {
            return fail("invalid value: " + describe_value(value) + ", expected " + expecting());
        }
        out = value.is_number_unsigned() ? static_cast<Int>(value.get<std::uint64_t>())
                                         : static_cast<Int>(value.get<std::int64_t>());
        return {};
    }
};

template <std::floating_point Float>
struct Codec<Float> {
    static std::string expecting() { return std::is_same_v<Float, float> ? "f32" : "f64"; }
    static void write(TextWriter& writer, Float value) { writer.number(value); }
    // Single precision is widened to double here; non-finite numbers become null.
    static Json to_value(Float value) {
        if (!std::isfinite(value)) return nullptr;
        return static_cast<double>(value);
    }
    static Status read(TextReader& reader, Float& out) {
        int c = reader.peek();
        // Null is refused like any other kind that is not a number, so a member that may be null
        // has to be optional.
        if (c != '-' && !(c >= '0' && c <= '9')) return fail(reader.invalid_type(expecting()));
        NumberToken number;
        if (auto read = reader.read_number(number); !read) return read;
        auto value = number.as_double();
        if (!value) return fail(reader.error("number out of range"));
        out = static_cast<Float>(*value);
        return {};
    }
    static Status read(const Json& value, Float& out) {
        // Whole numbers are accepted as well: 3 becomes 3.0. Above 2^53 they are rounded to the
        // nearest double, so 9007199254740993 is stored as 9007199254740992.
        if (!value.is_number()) return fail(detail::invalid_type(value, expecting()));
        out = static_cast<Float>(value.get<double>());
        return {};
    }
};

template <>
struct Codec<Json> {
    static std::string expecting() { return "any valid JSON value"; }
    static void write(TextWriter& writer, const Json& value) { writer.value(value); }
    static Json to_value(const Json& value) { return value; }
    // Takes any kind of value, null included. Inside an optional, however, null is caught by the
    // optional's codec and gives an empty optional, not a Json null.
    static Status read(TextReader& reader, Json& out) { return reader.parse_value(out); }
    static Status read(const Json& value, Json& out) {
        out = value;
        return {};
    }
};

template <class T>
struct Codec<std::optional<T>> {
    // The inner type's wording is used as it is, so an error for an optional u8 says "expected u8"
    // and does not mention that null is allowed.
    static std::string expecting() { return Codec<T>::expecting(); }
    static void write(TextWriter& writer, const std::optional<T>& value) {
        if (value)
            Codec<T>::write(writer, *value);
        else
            writer.null();
    }
    static Json to_value(const std::optional<T>& value) {
        return value ? Codec<T>::to_value(*value) : Json(nullptr);
    }
    static Status read(TextReader& reader, std::optional<T>& out) {
        // No other JSON value starts with n, so one character is enough to tell null from a value
        // for the inner codec.
        if (reader.peek() == 'n') {
            out.reset();
            return reader.read_null();
        }
        // The inner codec needs an existing object to write into. A fresh one also drops the
        // earlier content, and it stays in place if the inner read then fails.
        out.emplace();
        return Codec<T>::read(reader, *out);
    }
    static Status read(const Json& value, std::optional<T>& out) {
        if (value.is_null()) {
            out.reset();
            return {};
        }
        out.emplace();
        return Codec<T>::read(value, *out);
    }
};

template <class T>
struct Codec<std::vector<T>> {
    static std::string expecting() { return "a sequence"; }
    static void write(TextWriter& writer, const std::vector<T>& list) {
        writer.begin_array();
        for (const auto& element : list) Codec<T>::write(writer, element);
        writer.end_array();
    }
    static Json to_value(const std::vector<T>& list) {
        Json array = Json::array();
        for (const auto& element : list) array.push_back(Codec<T>::to_value(element));
        return array;
    }
    static Status read(TextReader& reader, std::vector<T>& out) {
        if (reader.peek() != '[') return fail(reader.invalid_type(expecting()));
        if (auto begin = reader.begin_array(); !begin) return begin;
        out.clear();
        // The flag tells the reader whether this is the first element, before which no comma
        // belongs. The loop ends only through the returns inside it: on the end of the array or on
        // an error.
        for (bool first = true;; first = false) {
            auto more = reader.next_element(first);
            if (!more) return fail(more.error());
            if (!*more) return {};
            // A new element on each pass keeps anything from the previous one, which was moved
            // from, out of the next.
            T element{};
            if (auto read = Codec<T>::read(reader, element); !read) return read;
            out.push_back(std::move(element));
        }
    }
    static Status read(const Json& value, std::vector<T>& out) {
        if (!value.is_array()) return fail(detail::invalid_type(value, expecting()));
        // The list is replaced, not extended; an empty array leaves it empty.
        out.clear();
        out.reserve(value.size());
        for (const auto& item : value) {
            T element{};
            if (auto read = Codec<T>::read(item, element); !read) return read;
            out.push_back(std::move(element));
        }
        return {};
    }
};

template <class V>
struct Codec<std::map<std::string, V>> {
    static std::string expecting() { return "a map"; }
    static void write(TextWriter& writer, const std::map<std::string, V>& map) {
        writer.begin_object();
        for (const auto& [key, value] : map) {
            writer.key(key);
            Codec<V>::write(writer, value);
        }
        writer.end_object();
    }
    static Json to_value(const std::map<std::string, V>& map) {
        Json object = Json::object();
        for (const auto& [key, value] : map) object[key] = Codec<V>::to_value(value);
        return object;
    }
    static Status read(TextReader& reader, std::map<std::string, V>& out) {
        if (reader.peek() != '{') return fail(reader.invalid_type(expecting()));
        if (auto begin = reader.begin_object(); !begin) return begin;
        out.clear();
        // One buffer serves all keys. next_key overwrites it, so the map must receive a copy and
        // not the moved string.
        std::string key;
        for (bool first = true;; first = false) {
            auto more = reader.next_key(key, first);
            if (!more) return fail(more.error());
            if (!*more) return {};
            if (auto sep = reader.colon(); !sep) return sep;
            V value{};
            if (auto read = Codec<V>::read(reader, value); !read) return read;
            // A repeated key keeps its last value: {"a":1,"a":2} gives a = 2. Records differ here
            // and refuse a repeated member.
            out.insert_or_assign(key, std::move(value));
        }
    }
    static Status read(const Json& value, std::map<std::string, V>& out) {
        if (!value.is_object()) return fail(detail::invalid_type(value, expecting()));
        out.clear();
        for (const auto& [key, item] : value.items()) {
            V element{};
            if (auto read = Codec<V>::read(item, element); !read) return read;
            // Keys of a parsed object are already unique, so emplace cannot meet an existing
            // entry.
            out.emplace(key, std::move(element));
        }
        return {};
    }
};

// A pair is written as a two-element array, e.g. a capture device [name, description-or-null].
template <class A, class B>
struct Codec<std::pair<A, B>> {
    static std::string expecting() { return "a tuple of size 2"; }
    static void write(TextWriter& writer, const std::pair<A, B>& pair) {
        writer.begin_array();
        Codec<A>::write(writer, pair.first);
        Codec<B>::write(writer, pair.second);
        writer.end_array();
    }
    static Json to_value(const std::pair<A, B>& pair) {
        // Json::array is needed instead of plain braces: a braced list whose elements are all
        // two-element arrays starting with a string would be turned into an object.
        return Json::array({Codec<A>::to_value(pair.first), Codec<B>::to_value(pair.second)});
    }
    static Status read(TextReader& reader, std::pair<A, B>& out) {
        if (reader.peek() != '[') return fail(reader.invalid_type(expecting()));
        if (auto begin = reader.begin_array(); !begin) return begin;
        // The two halves have different types, so the index picks the codec. When the array ends
        // early, the index equals the number of elements read: ["a"] reports "invalid length 1,
        // expected a tuple of size 2".
        for (int index = 0; index < 2; ++index) {
            auto more = reader.next_element(index == 0);
            if (!more) return fail(more.error());
            if (!*more) {
                return fail(
                    reader.error("invalid length " + std::to_string(index) + ", expected " + expecting()));
            }
            auto read = index == 0 ? Codec<A>::read(reader, out.first) : Codec<B>::read(reader, out.second);
            if (!read) return read;
        }
        // A third request is needed to get past the end of the array. Without it the reader would
        // not have finished the pair, and an extra element would go unnoticed here.
        auto more = reader.next_element(false);
        if (!more) return fail(more.error());
        if (*more) return fail(reader.error_at_next("trailing characters"));
        return {};
    }
    static Status read(const Json& value, std::pair<A, B>& out) {
        if (!value.is_array()) return fail(detail::invalid_type(value, expecting()));
        // The size is known beforehand here, so three elements are reported as "invalid length 3",
        // whereas the text form finds "trailing characters".
        if (value.size() != 2) {
            return fail("invalid length " + std::to_string(value.size()) + ", expected " + expecting());
        }
        if (auto read = Codec<A>::read(value[0], out.first); !read) return read;
        return Codec<B>::read(value[1], out.second);
    }
};

template <DeclaredEnum E>
struct Codec<E> {
    static constexpr auto& descriptor = enum_descriptor_of<E>;

    static std::string expecting() { return "enum " + std::string(descriptor.name); }
    static void write(TextWriter& writer, E value) { writer.string(descriptor.name_of(value)); }
    static Json to_value(E value) { return std::string(descriptor.name_of(value)); }
    static Status read(TextReader& reader, E& out) {
        if (reader.peek() != '"') return fail(reader.invalid_type(expecting()));
        std::string name;
        if (auto read = reader.read_string(name); !read) return read;
        // A name the descriptor does not know leaves out untouched and becomes an error that lists
        // the declared names.
        if (auto value = descriptor.value_of(name)) {
            out = *value;
            return {};
        }
        return fail(reader.error(unknown_variant(name)));
    }
    static Status read(const Json& value, E& out) {
        if (!value.is_string()) return fail(detail::invalid_type(value, expecting()));
        const auto& name = value.get_ref<const std::string&>();
        if (auto known = descriptor.value_of(name)) {
            out = *known;
            return {};
        }
        return fail(unknown_variant(name));
    }

  private:
    // "unknown variant `Smart`, expected one of `none`, `smart`, `force_all`" (or "`a` or `b`", "`a`").
    static std::string unknown_variant(const std::string& name) {
        // The wording depends on how many names are declared: one stands alone, two are joined by
        // "or", and more follow "one of" with commas, in the order of declaration.
        std::string out = "unknown variant `" + text::echo_prefix(name) + "`, expected ";
        const auto& values = descriptor.values;
        if (values.size() == 1) return out + "`" + std::string(values[0].name) + "`";
        if (values.size() == 2)
            return out + "`" + std::string(values[0].name) + "` or `" + std::string(values[1].name) + "`";
        out += "one of ";
        for (std::size_t i = 0; i < values.size(); ++i)
            out += (i > 0 ? ", `" : "`") + std::string(values[i].name) + "`";
        return out;
    }
};

// A record is written as an object but may be read from an object or from an array that lists its
// members in declared order. The descriptor drives both directions, so its order matters for the
// array form and for which missing member is reported first.
template <DeclaredRecord T>
struct Codec<T> {
    static constexpr auto& descriptor = descriptor_of<T>;
    // decltype yields a reference to a const type here, which has no members to name, so both are
    // stripped before size is read.
    static constexpr std::size_t member_count = std::remove_cvref_t<decltype(descriptor)>::size;

    static std::string expecting() { return "struct " + std::string(descriptor.name); }
    static std::string expecting_length() {
        return expecting() + " with " + std::to_string(member_count) + " elements";
    }
    // Some records are declared to state their member count in type errors. With three members the
    // text is "struct Name with 3 elements", otherwise just "struct Name".
    static std::string type_error_expecting() {
        return descriptor.counted_in_type_errors ? expecting_length() : expecting();
    }

    static void write(TextWriter& writer, const T& record) {
        writer.begin_object();
        // The callback returns true to go on to the next field; false would end the walk early, as
        // find_field does on a match.
        for_each_field(descriptor, [&](const auto& field) {
            using Member = typename std::remove_cvref_t<decltype(field)>::value_type;
            const auto& member = record.*(field.member);
            // Testing a member for absence compiles only for types that allow it, so the check is
            // limited to optionals at compile time.
            if constexpr (is_optional_v<Member>) {
                // An absent optional without this flag is still written, as null; with it the key
                // is left out altogether. The same rule holds in to_value, so both forms show the
                // same keys.
                if (field.omit_when_absent && !member) return true;
            }
            writer.key(field.key);
            Codec<Member>::write(writer, member);
            return true;
        });
        writer.end_object();
    }

    static Json to_value(const T& record) {
        Json object = Json::object();
        for_each_field(descriptor, [&](const auto& field) {
            using Member = typename std::remove_cvref_t<decltype(field)>::value_type;
            const auto& member = record.*(field.member);
            if constexpr (is_optional_v<Member>) {
                if (field.omit_when_absent && !member) return true;
            }
            object[std::string(field.key)] = Codec<Member>::to_value(member);
            return true;
        });
        return object;
    }

    static Status read(TextReader& reader, T& out) {
        int c = reader.peek();
        // The opening character selects the form; everything else is a type mismatch.
        if (c == '{') return read_object(reader, out);
        if (c == '[') return read_positional(reader, out);
        return fail(reader.invalid_type(type_error_expecting()));
    }

    static Status read(const Json& value, T& out) {
        if (value.is_object()) return read_object(value, out);
        if (value.is_array()) return read_positional(value, out);
        return fail(detail::invalid_type(value, type_error_expecting()));
    }

  private:
    // Gives the position of the first field that accepts the key, or nothing for an unknown key.
    // That position indexes the seen array and is what declared_key and read_member expect.
    static std::optional<std::size_t> find_field(std::string_view key) {
        std::optional<std::size_t> found;
        std::size_t index = 0;
        for_each_field(descriptor, [&](const auto& field) {
            if (field.matches(key)) {
                found = index;
                return false;
            }
            ++index;
            return true;
        });
        return found;
    }

    // Duplicate errors use this name, so they show the field's declared key whatever spelling the
    // input used to match it.
    static std::string_view declared_key(std::size_t index) {
        std::string_view key;
        visit_field(descriptor, index, [&](const auto& field) { key = field.key; });
        return key;
    }

    // Source is the text reader or a parsed value, and overload resolution picks the matching read
    // of the member's codec. This lets both input forms share the step from index to member.
    template <class Source>
    static Status read_member(Source& source, T& out, std::size_t index) {
        Status status;
        // The index is known only at run time and the member's type only at compile time;
        // visit_field joins the two by calling the lambda with the typed field.
        visit_field(descriptor, index, [&](const auto& field) {
            using Member = typename std::remove_cvref_t<decltype(field)>::value_type;
            status = Codec<Member>::read(source, out.*(field.member));
        });
        return status;
    }

    // After the members: the first required member that did not occur fails the read; the others are
    // absent or empty.
    static std::optional<std::string> settle_missing(T& out, const std::array<bool, member_count>& seen) {
        std::optional<std::string> missing;
        std::size_t index = 0;
        for_each_field(descriptor, [&](const auto& field) {
            // The index advances for every field, seen or not, and so stays in step with the
            // positions that find_field gave out.
            if (!seen[index++]) {
                using Member = typename std::remove_cvref_t<decltype(field)>::value_type;
                if (field.presence == Presence::Required) {
                    missing = "missing field `" + std::string(field.key) + "`";
                    return false;
                }
                // Clears what the caller's object held before. This also overrides a default from
                // the struct itself: an int member declared with = 5 becomes 0 when it may be
                // missing and is.
                out.*(field.member) = Member{};
            }
            return true;
        });
        return missing;
    }

    static Status read_object(TextReader& reader, T& out) {
        if (auto begin = reader.begin_object(); !begin) return begin;
        // Starts with every entry false; an entry turns true only after its member has been read
        // successfully.
        std::array<bool, member_count> seen{};
        std::string key;
        for (bool first = true;; first = false) {
            auto more = reader.next_key(key, first);
            if (!more) return fail(more.error());
            if (!*more) break;
            auto index = find_field(key);
            // Checked before the value is read, so a second occurrence fails at once and cannot
            // overwrite the first. Unknown keys have no index and may repeat.
            if (index && seen[*index]) {
                return fail(reader.error(duplicate_field_text(declared_key(*index))));
            }
            if (auto sep = reader.colon(); !sep) return sep;
            if (!index) {
                // An unknown member is ignored, but its value still has to be consumed, nested
                // content included, or the next key would be looked for inside it.
                if (auto skip = reader.skip_value(); !skip) return skip;
                continue;
            }
            if (auto read = read_member(reader, out, *index); !read) return read;
            seen[*index] = true;
        }
        // Runs only once the object has ended, since members may come in any order.
        if (auto missing = settle_missing(out, seen)) return fail(reader.error(*missing));
        return {};
    }

    static Status read_positional(TextReader& reader, T& out) {
        if (auto begin = reader.begin_array(); !begin) return begin;
        // Every member must be present here, optional ones too, because position is all that
        // identifies them; settle_missing plays no part. Two elements for three members give
        // "invalid length 2", while an absent optional can be given as null.
        for (std::size_t index = 0; index < member_count; ++index) {
            auto more = reader.next_element(index == 0);
            if (!more) return fail(more.error());
            if (!*more) {
                return fail(reader.error("invalid length " + std::to_string(index) + ", expected " +
                                         expecting_length()));
            }
            if (auto read = read_member(reader, out, index); !read) return read;
        }
        // For a record without members this is the first request to the array, so the flag must be
        // true; otherwise the loop has already taken the first element.
        auto more = reader.next_element(member_count == 0);
        if (!more) return fail(more.error());
        if (*more) return fail(reader.error_at_next("trailing characters"));
        return {};
    }

    static Status read_object(const Json& value, T& out) {
        std::array<bool, member_count> seen{};
        for (const auto& [key, item] : value.items()) {
            auto index = find_field(key);
            // Nothing needs skipping for an unknown key, as the value is already parsed.
            if (!index) continue;
            // Keys of a parsed object are unique, so this happens only when two different keys
            // match the same field.
            if (seen[*index]) return fail(duplicate_field_text(declared_key(*index)));
            if (auto read = read_member(item, out, *index); !read) return read;
            seen[*index] = true;
        }
        if (auto missing = settle_missing(out, seen)) return fail(*missing);
        return {};
    }

    static Status read_positional(const Json& value, T& out) {
        std::size_t count = value.size();
        for (std::size_t index = 0; index < member_count; ++index) {
            // The length is tested member by member and not up front, so a bad value in an early
            // element is reported before the shortage, in the same order as when reading text.
            if (index >= count) {
                return fail("invalid length " + std::to_string(count) + ", expected " + expecting_length());
            }
            if (auto read = read_member(value[index], out, index); !read) return read;
        }
        // Extra elements are refused only after all members were read, so out is already filled
        // when this error is returned.
        if (count > member_count) {
            return fail("invalid length " + std::to_string(count) + ", expected fewer elements in array");
        }
        return {};
    }
};

}  // namespace pathlyra::json
