#pragma once
// Events from the core to every window of the interface and to listeners inside the core. Emission checks
// the name, hands the payload text to every sink and returns without waiting; nothing is buffered for
// listeners that come later.
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <string_view>

#include "core/json/json.hpp"
#include "core/result.hpp"

namespace pathlyra {

class EventBus {
  public:
    using ListenerId = std::uint64_t;
    // A window (or the test bridge's event stream): every event as its name and payload JSON text.
    using WindowSink = std::function<void(std::string_view name, const std::string& payload_text)>;
    // A listener inside the core: the events of one name, payload as a JSON value.
    using Listener = std::function<void(const json::Json& payload)>;

    // Letters and digits of any script and "-", "/", ":", "_"; nothing else.
    static bool is_valid_name(std::string_view name);

    // The payload is JSON text already written (records on the direct text path).
    Status emit_text(std::string_view name, std::string payload_text);
    template <class T>
    Status emit(std::string_view name, const T& payload) {
        return emit_text(name, json::to_text(payload));
    }

    ListenerId attach_window(WindowSink sink);
    ListenerId listen(std::string name, Listener listener);
    void unlisten(ListenerId id);

  private:
    std::mutex mutex_;
    ListenerId next_id_ = 1;
    std::map<ListenerId, WindowSink> windows_;
    std::map<ListenerId, std::pair<std::string, Listener>> listeners_;
};

}  // namespace pathlyra
