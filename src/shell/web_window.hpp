#pragma once
// The window labelled "main": a GTK window holding a web view that shows the embedded interface, with the
// bridge that carries command invocations to the core and events back into the page.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "app/app_config.hpp"
#include "command/dispatcher.hpp"
#include "core/event_bus.hpp"
#include "shell/shell_calls.hpp"

namespace pathlyra::shell {

struct WebWindowOptions {
    // Website data (local storage and the rest) lives here and survives restarts.
    std::string data_dir;
    std::string cache_dir;
    // Scripts run in the page before its own (the start-up check sets its flag this way).
    std::vector<std::string> extra_scripts;
};

class WebWindow {
  public:
    // The configuration must outlive the window.
    WebWindow(const app::AppConfiguration& config, const WebWindowOptions& options);
    ~WebWindow();
    WebWindow(const WebWindow&) = delete;
    WebWindow& operator=(const WebWindow&) = delete;

    const std::string& label() const { return label_; }
    GtkWindow* gtk_window() const { return window_; }
    WebKitWebView* web_view() const { return view_; }
    ShellCalls& shell_calls() { return *shell_calls_; }

    // Invocations from the page go to the invoker (the dispatcher); events of the bus are pushed into the
    // page.
    using Arguments = command::InvokeArguments;
    using Responder = command::Responder;
    using Invoker = std::function<void(std::string_view name, Arguments arguments, Responder respond)>;
    void connect(Invoker invoker, EventBus& events);
    void load_interface();

    // Runs script in the page; safe from any thread.
    void evaluate(std::string script);

  private:
    static gboolean on_invoke(WebKitUserContentManager*, JSCValue* message, WebKitScriptMessageReply* reply,
                              gpointer self);
    static gboolean on_shell_call(WebKitUserContentManager*, JSCValue* message,
                                  WebKitScriptMessageReply* reply, gpointer self);
    static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                                     WebKitPolicyDecisionType type, gpointer self);

    std::string label_;
    GtkWindow* window_ = nullptr;
    WebKitWebView* view_ = nullptr;
    WebKitUserContentManager* content_ = nullptr;
    std::unique_ptr<ShellCalls> shell_calls_;
    Invoker invoker_;
    EventBus* events_ = nullptr;
    EventBus::ListenerId sink_id_ = 0;
    // Cleared when the window goes, so that late events and answers from the pool find no view.
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

// The script that hands one event to the page's dispatcher.
std::string event_script(std::string_view name, std::string_view payload_text);

}  // namespace pathlyra::shell
