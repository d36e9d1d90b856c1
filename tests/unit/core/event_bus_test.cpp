#include "core/event_bus.hpp"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

namespace {

using pathlyra::EventBus;

TEST(EventBusNames, LettersAndDigitsOfAnyScriptAndFourMarks) {
    struct Case {
        std::string name;
        bool valid;
    };
    const Case cases[] = {
        {"speed_progress", true},
        {"ai-diagnosis-progress", true},
        {"route:probe/phase_2", true},
        {"测速进度", true},
        {"café-événement", true},
        {"Ωμέγα٣", true},  // Greek letters and an Arabic-Indic digit
        {"speed progress", false},
        {"speed.progress", false},
        {"speed\tprogress", false},
        {"emoji😀", false},
        {"全角：冒号", false},  // a full-width colon is punctuation, not ":"
        {std::string("bad\xff", 4), false},
        {std::string("nul\0x", 5), false},
    };
    for (const auto& c : cases) EXPECT_EQ(EventBus::is_valid_name(c.name), c.valid) << c.name;
}

TEST(EventBus, RefusedNameSendsNothing) {
    EventBus bus;
    int delivered = 0;
    bus.attach_window([&](std::string_view, const std::string&) { ++delivered; });
    bus.listen("bad name", [&](const pathlyra::json::Json&) { ++delivered; });
    auto sent = bus.emit_text("bad name", "1");
    ASSERT_FALSE(sent.has_value());
    EXPECT_EQ(sent.error(), "invalid event name: bad name");
    EXPECT_EQ(delivered, 0);
}

TEST(EventBus, WindowsGetEveryEventListenersTheirNameAndLateComersNothing) {
    EventBus bus;
    std::vector<std::string> window;
    std::vector<pathlyra::json::Json> pings;
    ASSERT_TRUE(bus.emit_text("latency_ping", R"({"seq":0})"));  // nobody listens: lost
    bus.attach_window([&](std::string_view name, const std::string& payload) {
        window.push_back(std::string(name) + " " + payload);
    });
    bus.listen("latency_ping", [&](const pathlyra::json::Json& payload) { pings.push_back(payload); });
    ASSERT_TRUE(bus.emit_text("latency_ping", R"({"seq":1})"));
    ASSERT_TRUE(bus.emit_text("speed_progress", R"({"phase":"download"})"));
    EXPECT_EQ(window, (std::vector<std::string>{R"(latency_ping {"seq":1})",
                                                R"(speed_progress {"phase":"download"})"}));
    ASSERT_EQ(pings.size(), 1u);
    EXPECT_EQ(pings[0]["seq"], 1);
}

TEST(EventBus, ListenerMayUnlistenItselfAndEmitInsideDelivery) {
    EventBus bus;
    int first_calls = 0;
    int nested_calls = 0;
    EventBus::ListenerId first = 0;
    first = bus.listen("route_probe", [&](const pathlyra::json::Json&) {
        ++first_calls;
        bus.unlisten(first);
        ASSERT_TRUE(bus.emit_text("route_trace", "null"));
    });
    bus.listen("route_trace", [&](const pathlyra::json::Json&) { ++nested_calls; });
    ASSERT_TRUE(bus.emit_text("route_probe", "{}"));
    ASSERT_TRUE(bus.emit_text("route_probe", "{}"));
    EXPECT_EQ(first_calls, 1);
    EXPECT_EQ(nested_calls, 1);
}

TEST(EventBus, ThrowingSinkOrListenerNeitherReachesTheEmitterNorStopsTheOthers) {
    EventBus bus;
    std::vector<std::string> delivered;
    bus.attach_window([](std::string_view, const std::string&) { throw std::runtime_error("window gone"); });
    bus.attach_window(
        [&](std::string_view name, const std::string&) { delivered.push_back(std::string(name)); });
    bus.listen("route_probe", [](const pathlyra::json::Json&) { throw 42; });
    bus.listen("route_probe", [&](const pathlyra::json::Json&) { delivered.push_back("listener"); });

    pathlyra::Status sent;
    EXPECT_NO_THROW(sent = bus.emit_text("route_probe", R"({"phase":"done"})"));
    ASSERT_FALSE(sent.has_value());
    EXPECT_EQ(sent.error(), "event delivery failed: window gone");
    EXPECT_EQ(delivered, (std::vector<std::string>{"route_probe", "listener"}));
}

}  // namespace
