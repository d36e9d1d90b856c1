#pragma once
// The lookup by name the assistant's tools and the diagnosis skills share: objects keyed by the exact bytes
// of their name(). The iteration order is the map's own; a caller that shows a list sorts it.
#include <memory>
#include <string>
#include <string_view>
#include <type_traits>
#include <unordered_map>
#include <utility>

namespace pathlyra::ai {

template <class Object>
using NamedRegistry = std::unordered_map<std::string, std::unique_ptr<Object>>;

// Inserts the object under a copy of its name; an object already under that name is replaced and dropped
// at once, the entry keeping its key.
template <class Object>
void register_by_name(NamedRegistry<Object>& registry, std::type_identity_t<std::unique_ptr<Object>> object) {
    std::string key = object->name();
    auto found = registry.find(key);
    if (found == registry.end())
        registry.emplace(std::move(key), std::move(object));
    else
        found->second = std::move(object);
}

// Byte for byte, case-sensitive, no trimming; null when nothing has the name.
template <class Object>
const Object* find_by_name(const NamedRegistry<Object>& registry, std::string_view name) {
    auto found = registry.find(std::string(name));
    return found == registry.end() ? nullptr : found->second.get();
}

}  // namespace pathlyra::ai
