/*
 * Delivers an event to the attached windows as JSON text and to the listeners of its name as a
 * parsed value. emit_text checks the name, copies the matching callbacks under the mutex and then
 * calls them on the emitting thread, windows first. Attaching, listening and unlistening change
 * the two maps under that same mutex.
 */
#include "core/event_bus.hpp"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <exception>
#include <vector>

namespace pathlyra {

bool EventBus::is_valid_name(std::string_view name) {
    std::int32_t length = static_cast<std::int32_t>(name.size());
    std::int32_t offset = 0;
    while (offset < length) {
        UChar32 code = 0;
        // U8_NEXT moves offset past one code point and sets code negative on malformed UTF-8,
        // which the next line refuses.
        U8_NEXT(reinterpret_cast<const uint8_t*>(name.data()), offset, length, code);
        if (code < 0) return false;
        if (code == '-' || code == '/' || code == ':' || code == '_') continue;
        if (!u_isalnum(code)) return false;
    }
    return true;
}

Status EventBus::emit_text(std::string_view name, std::string payload_text) {
    if (!is_valid_name(name)) return fail("invalid event name: " + std::string(name));
    // A callback removed after this copy is taken can still be called for the current event.
    std::vector<WindowSink> windows;
    std::vector<Listener> listeners;
    {
        std::lock_guard lock(mutex_);
        for (const auto& [id, sink] : windows_) windows.push_back(sink);
        for (const auto& [id, entry] : listeners_) {
            if (entry.first == name) listeners.push_back(entry.second);
        }
    }
    // Sinks run outside the lock: a listener may emit or unlisten in turn. One that throws must not stop
    // the measurement that emitted, nor the delivery to the others; its failure is the emission's error.
    Status delivered;
    auto deliver = [&delivered](const auto& send) {
        try {
            send();
        } catch (const std::exception& error) {
            // Only the first failure is kept; later ones leave it as it is.
            if (delivered) delivered = fail(std::string("event delivery failed: ") + error.what());
        } catch (...) {
            if (delivered) delivered = fail("event delivery failed");
        }
    };
    for (const auto& sink : windows) deliver([&] { sink(name, payload_text); });
    // The text is parsed once for all listeners, and not at all when only windows receive it.
    if (!listeners.empty()) {
        auto payload = json::parse(payload_text);
        if (!payload) return fail("event payload is not JSON: " + payload.error());
        for (const auto& listener : listeners) deliver([&] { listener(*payload); });
    }
    return delivered;
}

EventBus::ListenerId EventBus::attach_window(WindowSink sink) {
    std::lock_guard lock(mutex_);
    auto id = next_id_++;
    windows_.emplace(id, std::move(sink));
    return id;
}

EventBus::ListenerId EventBus::listen(std::string name, Listener listener) {
    std::lock_guard lock(mutex_);
    auto id = next_id_++;
    listeners_.emplace(id, std::make_pair(std::move(name), std::move(listener)));
    return id;
}

void EventBus::unlisten(ListenerId id) {
    std::lock_guard lock(mutex_);
    // Both maps draw ids from next_id_, so one id matches at most one entry; an unknown id changes
    // nothing.
    windows_.erase(id);
    listeners_.erase(id);
}

}  // namespace pathlyra
