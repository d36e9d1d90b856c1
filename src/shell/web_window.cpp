#include "shell/web_window.hpp"

#include <atomic>
#include <cstdio>
#include <optional>

#include "shell/app_scheme.hpp"
#include "shell/main_queue.hpp"
#include "shell/page_hooks_script.hpp"

namespace pathlyra::shell {
namespace {

constexpr const char* invoke_handler = "pathlyraInvoke";
constexpr const char* shell_handler = "pathlyraShell";

// One pending answer to the page. The page's promise settles exactly once: with the answer, or, should the
// answer never come, with an error when the last holder lets go.
class ReplySlot {
  public:
    ReplySlot(WebKitScriptMessageReply* reply, JSCContext* context)
        : reply_(webkit_script_message_reply_ref(reply)), context_(JSC_CONTEXT(g_object_ref(context))) {}
    ~ReplySlot() {
        if (sent_.exchange(true)) return;
        auto* reply = reply_;
        auto* context = context_;
        post_to_main([reply, context] { finish(reply, context, R"({"error":"no answer"})"); });
    }
    ReplySlot(const ReplySlot&) = delete;
    ReplySlot& operator=(const ReplySlot&) = delete;

    // Main thread only.
    void send(const std::string& envelope) {
        if (sent_.exchange(true)) return;
        finish(reply_, context_, envelope);
    }

  private:
    static void finish(WebKitScriptMessageReply* reply, JSCContext* context, const std::string& envelope) {
        JSCValue* value = jsc_value_new_string(context, envelope.c_str());
        webkit_script_message_reply_return_value(reply, value);
        g_object_unref(value);
        webkit_script_message_reply_unref(reply);
        g_object_unref(context);
    }

    WebKitScriptMessageReply* reply_;
    JSCContext* context_;
    std::atomic<bool> sent_{false};
};

std::string envelope(const command::CommandAnswer& answer) {
    return command::reply_envelope(answer);
}

std::string envelope(const Result<std::string>& answer) {
    if (answer) return R"({"ok":)" + *answer + "}";
    return R"({"error":)" + json::dump(json::Json(answer.error())) + "}";
}

// {name, args} from the page, as JSON; args may be absent (an empty object) or raw text in its place.
// The arguments go on as their text, so that a member given twice inside a record argument is seen.
struct PageMessage {
    std::string name{};
    json::Json args = json::Json::object();
    bool raw = false;
    std::optional<std::string> args_text{};

    command::InvokeArguments command_arguments() && {
        if (raw) return command::RawBytes{args.get<std::string>()};
        if (args_text) return command::ArgumentsText{std::move(*args_text)};
        return std::move(args);
    }

    // The window's own calls take their arguments as a value; only commands read them from the text.
    Result<json::Json> shell_call_arguments() && {
        if (!args_text) return std::move(args);
        auto parsed = json::parse(*args_text);
        if (!parsed) return fail("malformed message");
        return std::move(*parsed);
    }
};

// The message is its arguments in a short frame ({"name": …, "args": …}).
constexpr std::size_t kMessageFrameBytes = 1024;

Result<PageMessage> read_message(JSCValue* message) {
    gchar* json_text = jsc_value_to_json(message, 0);
    std::string text = json_text ? json_text : "";
    g_free(json_text);
    if (text.size() > command::kMaxArgumentTextBytes + kMessageFrameBytes)
        return fail(std::string(command::kArgumentsTooLargeText));
    // The members are only looked at here: the arguments are read once, by the command that takes them.
    json::ObjectScan scan = json::scan_object(text);
    std::optional<std::string> name;
    std::optional<std::string_view> args;
    for (const auto& [key, member] : scan.members) {
        if (key == "name") {
            auto value = json::parse(member);
            name = value && value->is_string() ? std::optional(value->get<std::string>()) : std::nullopt;
        } else if (key == "args") {
            args = member;
        }
    }
    if (scan.fault) {
        // A value the page's own JSON allows but ours does not (a lone surrogate, a number out of range):
        // its arguments go on as text, so that the answer names the fault and the argument that holds it.
        if (!name || scan.fault_key != "args") return fail("malformed message");
        PageMessage out{*name};
        out.args_text = std::string(scan.fault_value);
        return out;
    }
    if (!name) return fail("malformed message");
    PageMessage out{*name};
    if (!args) return out;
    if (args->starts_with('"')) {
        auto raw = json::parse(*args);
        if (!raw) return fail("malformed message");
        out.raw = true;
        out.args = std::move(*raw);
        return out;
    }
    out.args_text = std::string(*args);
    return out;
}

// The page's message; a malformed one is answered at once and gives nothing.
std::optional<PageMessage> receive(JSCValue* message, ReplySlot& slot) {
    auto read = read_message(message);
    if (read) return std::move(*read);
    slot.send(envelope(Result<std::string>(fail(read.error()))));
    return std::nullopt;
}

// The answer may come from a pool thread; the page is answered on the main thread.
template <class Answer>
std::function<void(Answer)> answer_on_main(std::shared_ptr<ReplySlot> slot) {
    return [slot](Answer answer) { post_to_main([slot, text = envelope(answer)] { slot->send(text); }); };
}

void post_script(std::shared_ptr<bool> alive, WebKitWebView* view, std::string script) {
    post_to_main([alive = std::move(alive), view, script = std::move(script)] {
        if (*alive)
            webkit_web_view_evaluate_javascript(view, script.c_str(), -1, nullptr, nullptr, nullptr, nullptr,
                                                nullptr);
    });
}

void add_script(WebKitUserContentManager* content, const char* source) {
    WebKitUserScript* script =
        webkit_user_script_new(source, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(content, script);
    webkit_user_script_unref(script);
}

}  // namespace

std::string event_script(std::string_view name, std::string_view payload_text) {
    // Both go in as string literals and the payload is parsed in the page, so no text can become code.
    return "window.__pathlyraDispatchEvent && window.__pathlyraDispatchEvent(" +
           json::dump(json::Json(std::string(name))) + ", JSON.parse(" +
           json::dump(json::Json(std::string(payload_text))) + "));";
}

WebWindow::WebWindow(const app::AppConfiguration& config, const WebWindowOptions& options)
    : label_(config.window.label) {
    const app::WindowConfig& record = config.window;
    WebKitWebsiteDataManager* data =
        webkit_website_data_manager_new("base-data-directory", options.data_dir.c_str(),
                                        "base-cache-directory", options.cache_dir.c_str(), nullptr);
    WebKitWebContext* context = webkit_web_context_new_with_website_data_manager(data);
    g_object_unref(data);
    register_app_scheme(context);

    content_ = webkit_user_content_manager_new();
    add_script(content_, page_hooks_script);
    for (const auto& script : options.extra_scripts) add_script(content_, script.c_str());
    g_signal_connect(content_, (std::string("script-message-with-reply-received::") + invoke_handler).c_str(),
                     G_CALLBACK(on_invoke), this);
    g_signal_connect(content_, (std::string("script-message-with-reply-received::") + shell_handler).c_str(),
                     G_CALLBACK(on_shell_call), this);
    webkit_user_content_manager_register_script_message_handler_with_reply(content_, invoke_handler, nullptr);
    webkit_user_content_manager_register_script_message_handler_with_reply(content_, shell_handler, nullptr);

    view_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager",
                                         content_, nullptr));
    g_object_unref(context);
    g_signal_connect(view_, "decide-policy", G_CALLBACK(on_decide_policy), this);
    // A view destroyed with its window (closed, or ended by a signal) takes no more scripts, though events
    // of runs that are ending still arrive until the loop has stopped.
    g_signal_connect_data(
        view_, "destroy",
        G_CALLBACK(+[](GtkWidget*, gpointer alive) { **static_cast<std::shared_ptr<bool>*>(alive) = false; }),
        new std::shared_ptr<bool>(alive_),
        [](gpointer alive, GClosure*) { delete static_cast<std::shared_ptr<bool>*>(alive); },
        GConnectFlags(0));

    window_ = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
    gtk_widget_set_name(GTK_WIDGET(window_), label_.c_str());
    gtk_window_set_role(window_, label_.c_str());
    gtk_window_set_title(window_, record.title.c_str());
    gtk_window_set_default_size(window_, record.width, record.height);
    GdkGeometry hints{};
    hints.min_width = record.min_width;
    hints.min_height = record.min_height;
    gtk_window_set_geometry_hints(window_, nullptr, &hints, GDK_HINT_MIN_SIZE);
    gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view_));
    shell_calls_ = std::make_unique<ShellCalls>(window_, config);
}

WebWindow::~WebWindow() {
    *alive_ = false;
    if (events_) events_->unlisten(sink_id_);
}

void WebWindow::connect(Invoker invoker, EventBus& events) {
    invoker_ = std::move(invoker);
    events_ = &events;
    // A sink may still be running on a pool thread while the window goes, so it holds no pointer to it.
    sink_id_ = events.attach_window(
        [alive = alive_, view = view_](std::string_view name, const std::string& payload) {
            try {
                post_script(alive, view, event_script(name, payload));
            } catch (const std::exception& error) {
                std::fprintf(stderr, "pathlyra: event %.*s not delivered: %s\n", int(name.size()),
                             name.data(), error.what());
            }
        });
}

void WebWindow::load_interface() {
    webkit_web_view_load_uri(view_, std::string(app_start_url).c_str());
}

void WebWindow::evaluate(std::string script) {
    post_script(alive_, view_, std::move(script));
}

gboolean WebWindow::on_invoke(WebKitUserContentManager*, JSCValue* message, WebKitScriptMessageReply* reply,
                              gpointer data) {
    auto* self = static_cast<WebWindow*>(data);
    auto slot = std::make_shared<ReplySlot>(reply, jsc_value_get_context(message));
    auto read = receive(message, *slot);
    if (!read) return TRUE;
    std::string name = read->name;
    self->invoker_(name, std::move(*read).command_arguments(), answer_on_main<command::CommandAnswer>(slot));
    return TRUE;
}

gboolean WebWindow::on_shell_call(WebKitUserContentManager*, JSCValue* message,
                                  WebKitScriptMessageReply* reply, gpointer data) {
    auto* self = static_cast<WebWindow*>(data);
    auto slot = std::make_shared<ReplySlot>(reply, jsc_value_get_context(message));
    auto read = receive(message, *slot);
    if (!read) return TRUE;
    auto respond = answer_on_main<Result<std::string>>(slot);
    std::string name = read->name;
    auto args = std::move(*read).shell_call_arguments();
    if (!args) {
        respond(fail(args.error()));
        return TRUE;
    }
    self->shell_calls_->handle(name, *args, std::move(respond));
    return TRUE;
}

// Only the application's own pages load in the view. A link clicked towards an address the system may
// open goes to the default handler instead; everything else is refused.
gboolean WebWindow::on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                                     WebKitPolicyDecisionType type, gpointer data) {
    if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION &&
        type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
        return FALSE;
    }
    auto* self = static_cast<WebWindow*>(data);
    WebKitNavigationAction* action =
        webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    const gchar* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    std::string_view url = uri ? uri : "";
    if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && (is_app_url(url) || url == "about:blank")) {
        webkit_policy_decision_use(decision);
        return TRUE;
    }
    if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION &&
        webkit_navigation_action_get_navigation_type(action) == WEBKIT_NAVIGATION_TYPE_LINK_CLICKED) {
        // The opener itself refuses a scheme outside the configuration.
        self->shell_calls_->handle("open_url", json::Json{{"url", std::string(url)}},
                                   [](Result<std::string>) {});
    }
    webkit_policy_decision_ignore(decision);
    return TRUE;
}

}  // namespace pathlyra::shell
