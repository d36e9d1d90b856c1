// The script that carries an event into the page, run in JavaScriptCore: whatever bytes the name and
// payload hold, the page's dispatcher receives exactly them and nothing else runs.
#include <gtest/gtest.h>

#include <string>

#ifdef PATHLYRA_HAS_SHELL
#include <jsc/jsc.h>

#include "core/json/json.hpp"
#include "shell/web_window.hpp"
#endif

#ifdef PATHLYRA_HAS_SHELL
// The engine keeps small allocations of its own until the process ends.
extern "C" const char* __lsan_default_suppressions() {
    return "leak:libjavascriptcoregtk\n";
}
#endif

namespace {

#ifdef PATHLYRA_HAS_SHELL
// Runs the script against a dispatcher that records its arguments as JSON; answers the record and whether
// the script did anything beyond the call.
std::string run_in_page(const std::string& script) {
    // One engine for the whole run, never torn down: its teardown trips the sanitizer's type checks on
    // library code built without type information.
    static JSCContext* context = jsc_context_new();
    const char* prelude =
        "var window = this; var received = null; var escaped = false;"
        "window.__pathlyraDispatchEvent = function (name, payload) { received = JSON.stringify([name, "
        "payload]); };"
        "function alert() { escaped = true; }";
    g_object_unref(jsc_context_evaluate(context, prelude, -1));
    JSCValue* result = jsc_context_evaluate(context, script.c_str(), -1);
    g_object_unref(result);
    JSCException* exception = jsc_context_get_exception(context);
    std::string out = exception ? std::string("exception: ") + jsc_exception_get_message(exception) : "";
    JSCValue* received = jsc_context_evaluate(context, "String(received) + (escaped ? ' ESCAPED' : '')", -1);
    char* text = jsc_value_to_string(received);
    out += text;
    g_free(text);
    g_object_unref(received);
    jsc_context_clear_exception(context);
    return out;
}
#endif

TEST(EventScript, DeliversNameAndPayloadUnchanged) {
#ifndef PATHLYRA_HAS_SHELL
    GTEST_SKIP() << "the window is not part of this build (PATHLYRA_SHELL=OFF)";
#else
    struct Case {
        const char* name;
        const char* payload;
    };
    const Case cases[] = {
        {"speed_progress", R"({"phase":"download","mbps":93.5})"},
        {"ai-chat-chunk", R"({"delta":"引号\"与反斜杠\\ 与 </script><script>alert(1)</script>"})"},
        {"route_trace", "[1,\"\xe2\x80\xa8 line separators \xe2\x80\xa9\",null,true]"},
        {"x", "\"'); alert(1); ('\""},
        {"latency_ping", "null"},
    };
    for (const auto& c : cases) {
        auto expected = pathlyra::json::Json::array({std::string(c.name), *pathlyra::json::parse(c.payload)});
        auto received = pathlyra::json::parse(run_in_page(pathlyra::shell::event_script(c.name, c.payload)));
        ASSERT_TRUE(received.has_value()) << c.payload;
        EXPECT_EQ(*received, expected) << c.payload;
    }
#endif
}

TEST(EventScript, NameCannotBreakOut) {
#ifndef PATHLYRA_HAS_SHELL
    GTEST_SKIP() << "the window is not part of this build (PATHLYRA_SHELL=OFF)";
#else
    EXPECT_EQ(run_in_page(pathlyra::shell::event_script("a\"); alert(1); (\"", "1")),
              R"(["a\"); alert(1); (\"",1])");
#endif
}

}  // namespace
